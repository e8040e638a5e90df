#pragma once

// Hand-written export folders under data/, copied to a throw-away place before a test changes them,
// and a guest-migration installer that stops at a chosen step. Nothing in the program writes a
// guest-migration journal; the installer here follows the journaled-install order with the
// program's own transaction steps, so the start-up inspection can be driven through every step.
#include "migration/legacyexport.h"
#include "migration/legacyunit.h"
#include "migration/transactionfiles.h"
#include "storage/sha256hex.h"
#include "programrun.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <cstdio>

namespace MigrationFixture {

inline QString dataPath(const QString &name)
{
    return QStringLiteral(MIPO_TEST_DATA_DIR "/") + name;
}

// Copies data/<name> into <parent>/<name>; returns the copy's path.
inline QString copyExport(const QString &name, const QString &parent)
{
    const QString target = parent + QLatin1Char('/') + name;
    QDir().mkpath(target);
    for (const QString &file : QDir(dataPath(name)).entryList(QDir::Files))
        QFile::copy(dataPath(name) + QLatin1Char('/') + file, target + QLatin1Char('/') + file);
    return target;
}

// The refusal text of a call, or "" when it went through.
template <typename Call>
QString failureOf(Call call)
{
    try {
        call();
    } catch (const PetMigration::Invalid &invalid) {
        return QString::fromUtf8(invalid.what());
    }
    return QString();
}

inline QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(TestFiles::read(path)).object();
}

inline void writeObject(const QString &path, const QJsonObject &object)
{
    TestFiles::write(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Rewrites one JSON file of an export through an editing function.
template <typename Edit>
void edit(const QString &path, Edit change)
{
    QJsonObject object = readObject(path);
    change(object);
    writeObject(path, object);
}

// Sets a value at a path of keys ("preferences/petScale").
inline QJsonObject withValue(QJsonObject object, const QString &keyPath, const QJsonValue &value)
{
    const QStringList keys = keyPath.split(QLatin1Char('/'));
    if (keys.size() == 1) {
        if (value.isUndefined())
            object.remove(keys.first());
        else
            object.insert(keys.first(), value);
        return object;
    }
    object.insert(keys.first(), withValue(object.value(keys.first()).toObject(), keys.mid(1).join(QLatin1Char('/')), value));
    return object;
}

// The steps of a guest-migration install, in order; an install stopped "after" a step leaves what
// that step made and nothing of the later ones.
enum class Step { JournalPrepared, StageBuilt, JournalStaged, StageRenamed, JournalInstalled };

inline QByteArray journalBytes(const PetMigration::LegacyExport &legacy, const QString &target, const QString &state,
                               bool targetWasEmpty)
{
    const QJsonObject files = PetMigration::fileMapHashes(legacy.files);
    const QJsonObject journal {
        {QStringLiteral("schema"), QStringLiteral("mipo-profile-transaction/v1")},
        {QStringLiteral("state"), state},
        {QStringLiteral("target"), target},
        {QStringLiteral("source"), legacy.source},
        {QStringLiteral("sourceHashes"), legacy.info.value(QStringLiteral("sourceHashes"))},
        {QStringLiteral("files"), files},
        {QStringLiteral("planDigest"), sha256Hex(PetMigration::indentedJson(files))},
        {QStringLiteral("quarantined"), legacy.info.value(QStringLiteral("quarantined"))},
        {QStringLiteral("targetWasEmptyDirectory"), targetWasEmpty},
    };
    return PetMigration::indentedJson(journal);
}

// Installs the export's tree at target (absent or empty), stopping after the given step.
inline bool installGuestMigration(const PetMigration::LegacyExport &legacy, const QString &targetPath, Step stopAfter)
{
    using namespace PetMigration;
    const QString target = requireTargetParent(targetPath);
    const bool targetWasEmpty = QFileInfo(target).isDir();
    if (!isEmptyOrAbsentDirectory(target))
        return false;
    const QString journal = transactionSiblingPath(target, ProfileLayout::kMigrationJournalSuffix);
    const QString stage = transactionSiblingPath(target, ProfileLayout::kMigrationStageSuffix);

    QByteArray written = journalBytes(legacy, target, QStringLiteral("prepared"), targetWasEmpty);
    createFileAtomically(journal, written);
    if (stopAfter == Step::JournalPrepared)
        return true;

    createIsolatedDirectory(stage);
    for (auto it = legacy.files.begin(); it != legacy.files.end(); ++it) {
        const QString folder = it.key().section(QLatin1Char('/'), 0, -2);
        if (!folder.isEmpty() && !QFileInfo::exists(stage + QLatin1Char('/') + folder))
            createIsolatedDirectory(stage + QLatin1Char('/') + folder);
        createFileAtomically(stage + QLatin1Char('/') + it.key(), it.value());
    }
    if (!verifyStageTree(stage, PetMigration::fileMapHashes(legacy.files)))
        return false;
    if (stopAfter == Step::StageBuilt)
        return true;

    const QByteArray staged = journalBytes(legacy, target, QStringLiteral("staged"), targetWasEmpty);
    updateReceiptCas(journal, written, staged);
    written = staged;
    if (stopAfter == Step::JournalStaged)
        return true;

    if (targetWasEmpty && !QDir().rmdir(target))
        return false;
    if (std::rename(QFile::encodeName(stage).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    if (stopAfter == Step::StageRenamed)
        return true;

    updateReceiptCas(journal, written, journalBytes(legacy, target, QStringLiteral("installed"), targetWasEmpty));
    return true;
}

// The program's real start-up (the shell harness of tests/app, built for the tests that define
// MIPO_STARTUP_HARNESS) on a data root of its own, under the X server the test runs in.
class StartupHarness
{
public:
    using Run = ProgramRun::Run;

    QString dataHome() const { return m_home.path() + QStringLiteral("/data"); }
    QString dataRoot() const { return dataHome() + QStringLiteral("/Ostranel/MipoQt/qt-release-pet-mipo-v1"); }
    QString home() const { return m_home.path(); }

#ifdef MIPO_STARTUP_HARNESS
    // press: the harness script (MIPO_HARNESS_PRESS); empty starts and waits for the program to end.
    Run start(const QString &press = QString()) const
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/runtime"));
        QProcessEnvironment env = ProgramRun::environment(dataHome(), m_home.path() + QStringLiteral("/runtime"));
        if (!press.isEmpty())
            env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), press);
        return ProgramRun::run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, env);
    }
#endif

private:
    QTemporaryDir m_home;
};

} // namespace MigrationFixture

Q_DECLARE_METATYPE(MigrationFixture::Step)
