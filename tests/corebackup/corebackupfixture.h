#pragma once

#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QMetaEnum>
#include <QtCore/QTemporaryDir>

#include <functional>

// Where the role files lie; a test of another folder names this one's data folder.
#ifndef MIPO_COREBACKUP_DATA_DIR
#define MIPO_COREBACKUP_DATA_DIR MIPO_TEST_DATA_DIR
#endif

// The four role files of one pet, from tests/corebackup/data, laid out in a profile directory.
namespace CoreBackupFixture {

inline const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString kOwner =
    QStringLiteral("social:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef:pet_1");

inline QByteArray dataFile(const QString &name)
{
    QFile file(QStringLiteral(MIPO_COREBACKUP_DATA_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject dataObject(const QString &role)
{
    return QJsonDocument::fromJson(dataFile(role + QStringLiteral(".json"))).object();
}

// Creates the parent folders, then writes the file.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestFiles::write(path, bytes);
}

// A role document owned by owner (empty: the guest files exactly as in data/).
inline QByteArray roleBytes(const QString &role, const QString &owner)
{
    if (owner.isEmpty())
        return dataFile(role + QStringLiteral(".json"));
    QJsonObject document = dataObject(role);
    const auto ownScope = [&owner](QJsonValue scope) {
        QJsonArray array = scope.toArray();
        array[1] = owner;
        return array;
    };
    if (role == u"business")
        document.insert(QStringLiteral("owner"), ownScope(document.value(u"owner")));
    else if (role == u"tools")
        document.insert(QStringLiteral("owner"), owner);
    else if (role == u"journey")
        document.insert(QStringLiteral("scope"), ownScope(document.value(u"scope")));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Where a test stops an export or a restore as a crash would: before a new file is opened (OpenSave) and
// renamed into place (Commit), once it is there (AfterRename), and around every folder made, journal
// update, stage, removal and publication.
inline bool isStopPoint(StateFile::Step step)
{
    using Step = StateFile::Step;
    switch (step) {
    case Step::OpenSave:
    case Step::Commit:
    case Step::AfterRename:
    case Step::BeforeMakeDirectory:
    case Step::AfterMakeDirectory:
    case Step::BeforeJournalUpdate:
    case Step::AfterJournalUpdate:
    case Step::StageWritten:
    case Step::BeforeRemoveDirectory:
    case Step::AfterRemoveDirectory:
    case Step::BeforePublish:
    case Step::AfterPublish:
        return true;
    default:
        return false;
    }
}

inline QString stepName(StateFile::Step step)
{
    return QString::fromLatin1(QMetaEnum::fromType<StateFile::Step>().valueToKey(int(step)));
}

inline CoreBackupSource source(const QString &root, const QString &owner = QString())
{
    CoreBackupSource source;
    source.hostRoot = root;
    source.scopeRoot = root;
    source.scopeProfileID = kProfile;
    source.ownerID = owner;
    source.petID = kPet;
    source.journeyProfileID = kProfile;
    return source;
}

// Writes the given roles (all four by default) into root at their role paths.
inline CoreBackupSource writeProfile(const QString &root, const QString &owner = QString(),
                                     const QStringList &roles = CoreBackup::roles())
{
    const CoreBackupSource scope = source(root, owner);
    const QMap<QString, QString> paths = rolePath(scope);
    for (const QString &role : roles)
        writeFile(root + u'/' + paths.value(role), roleBytes(role, owner));
    return scope;
}

// Sets (or with an undefined value removes) the member at a dotted path such as "development.joy"
// or "icons.0.id"; numbers in the path index arrays.
inline QJsonValue withMember(const QJsonValue &node, QStringList path, const QJsonValue &value)
{
    const QString key = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = key.toInt();
        if (path.isEmpty()) {
            if (value.isUndefined())
                array.removeAt(index);
            else if (index == array.size())
                array.append(value);
            else
                array[index] = value;
        } else {
            array[index] = withMember(array.at(index), path, value);
        }
        return array;
    }
    QJsonObject object = node.toObject();
    if (path.isEmpty()) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
    } else {
        object.insert(key, withMember(object.value(key), path, value));
    }
    return object;
}

// A JSON text as a value: "<remove>" is undefined, anything else is parsed as the one element of an array.
inline QJsonValue jsonValue(const QString &text)
{
    if (text == u"<remove>")
        return QJsonValue(QJsonValue::Undefined);
    return QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]").array().at(0);
}

inline QJsonObject mutated(const QJsonObject &document, const QString &path, const QString &value)
{
    if (path.isEmpty())
        return document;
    return withMember(document, path.split(u'.'), jsonValue(value)).toObject();
}

// The pet's files owned by (owner, pet) in root: the guest's preferences, the other roles the owner's.
inline CoreBackupSource writeOwnedProfile(const QString &root, const QString &owner, const QString &pet)
{
    CoreBackupSource scope = source(root, owner);
    scope.petID = pet;
    const QMap<QString, QString> paths = rolePath(scope);
    writeFile(root + QStringLiteral("/preferences-v1.json"), roleBytes(QStringLiteral("preferences"), QString()));
    for (const QString &role : {QStringLiteral("business"), QStringLiteral("tools"), QStringLiteral("journey")}) {
        QJsonObject document = QJsonDocument::fromJson(roleBytes(role, owner)).object();
        const QString scopeKey = role == u"business" ? QStringLiteral("owner") : QStringLiteral("scope");
        if (role == u"tools")
            document.insert(QStringLiteral("pet"), pet);
        else
            document.insert(scopeKey, withMember(document.value(scopeKey), {QStringLiteral("2")}, pet));
        writeFile(root + u'/' + paths.value(role), QJsonDocument(document).toJson());
    }
    return scope;
}

// The scope's package written to file and read back as a restore's preview reads it; null (with the
// text as a warning) when either step fails.
inline std::unique_ptr<CoreBackupPackage> exportedPackage(const CoreBackupSource &scope, const QString &file)
{
    QString error;
    const auto built = createCoreBackup(scope, &error);
    std::unique_ptr<CoreBackupPackage> package;
    if (built && built->writePackage(file, built->digest(), &error))
        package = inspectPackage(file, &error);
    if (!package)
        qWarning("%s", qPrintable(error));
    return package;
}

// Rewrites a restored copy's journal and information file as edit leaves them (files moved in the
// tree by edit itself), with the journal's digest of the information file made to match: what edit
// changed is all that differs from a copy the restore wrote.
inline void rewriteRestore(const QString &target,
                           const std::function<void(QJsonObject &journal, QJsonObject &info)> &edit)
{
    const QString journalPath = CoreRestore::journalPath(target);
    const QString infoPath = target + QStringLiteral("/backup-info.json");
    QJsonObject journal = QJsonDocument::fromJson(TestFiles::read(journalPath)).object();
    QJsonObject info = QJsonDocument::fromJson(TestFiles::read(infoPath)).object();
    edit(journal, info);
    const QByteArray infoBytes = QJsonDocument(info).toJson(QJsonDocument::Indented);
    TestFiles::write(infoPath, infoBytes);
    QJsonObject files = journal.value(u"files").toObject();
    files.insert(QStringLiteral("backup-info.json"), sha256Hex(infoBytes));
    journal.insert(QStringLiteral("files"), files);
    TestFiles::write(journalPath, QJsonDocument(journal).toJson(QJsonDocument::Indented));
}

// Moves a file of a restored tree and its entry in the journal's files.
inline void moveRestoredFile(const QString &target, QJsonObject &journal, const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(target + u'/' + to).absolutePath());
    QFile::rename(target + u'/' + from, target + u'/' + to);
    QJsonObject files = journal.value(u"files").toObject();
    files.insert(to, files.take(from));
    journal.insert(QStringLiteral("files"), files);
}

} // namespace CoreBackupFixture
