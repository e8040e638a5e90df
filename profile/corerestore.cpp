#include "profile/corerestore.h"

#include "profile/corebackupfaults.h"
#include "profile/corebackuppackage.h"
#include "profile/pathoccupied.h"
#include "profile/profilewriterlock.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr int kTreeEntryLimit = 20;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

bool isEmptyDirectory(const QString &path)
{
    if (!pathOccupied(path))
        return true;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

bool accountMatchesPackage(bool accountScope, bool quarantined,
                           const OwnerProofPtr &account,
                           const CoreBackupPackage &package)
{
    if (!accountScope || quarantined)
        return true;
    return account && account->holds()
        && account->accountKey == package.source.ownerID && account->petId == package.source.petID;
}

void createOwnerOnlyDirectory(const QString &path)
{
    checkCleanAbsolutePath(path);
    CoreBackupFaults::reach("before mkdir", path);
    if (pathOccupied(path) || !QDir().mkdir(path))
        refuse("Directory already exists or unavailable");
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        refuse("Directory permissions failed");
    CoreBackupFaults::reach("after mkdir", path);
}

// Every prefix before a '/', of every path.
QSet<QString> parentDirectorySet(const QJsonObject &files)
{
    QSet<QString> directories;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QString path = it.key();
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/')) {
            path.truncate(slash);
            directories.insert(path);
        }
    }
    return directories;
}

void writeStageTree(const QString &stage, const QMap<QString, QByteArray> &plan)
{
    createOwnerOnlyDirectory(stage);
    QStringList directories = parentDirectorySet(fileMapHashes(plan)).values();
    std::sort(directories.begin(), directories.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &directory : directories)
        createOwnerOnlyDirectory(stage + u'/' + directory);
    for (auto it = plan.constBegin(); it != plan.constEnd(); ++it)
        writeNewFileAtomically(stage + u'/' + it.key(), it.value());
}

QJsonObject verifyTargetTree(const QString &directory, QSet<QString> *directories)
{
    checkCleanAbsolutePath(directory);
    const QFileInfo info(directory);
    if (info.isSymLink() || !info.isDir())
        refuse("Target tree missing");
    QJsonObject files;
    int entries = 0;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(directory);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry = it.fileInfo();
        if (++entries > kTreeEntryLimit || entry.isSymLink())
            refuse("Target link/junction or oversized tree");
        const QString relative = base.relativeFilePath(path);
        if (entry.isDir())
            directories->insert(relative);
        else
            files.insert(relative, sha256Hex(readFileBounded(path, CoreBackup::kPackageLimit)));
    }
    return files;
}

void updateRestoreReceiptCas(const QString &journal, const QByteArray &expected, const QByteArray &bytes)
{
    if (readFileBounded(journal, CoreBackup::kPackageLimit) != expected)
        refuse("Receipt changed");
    CoreBackupFaults::reach("before journal update", journal);
    QSaveFile file(journal);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        refuse("Receipt write failed");
    CoreBackupFaults::reach("after journal update", journal);
}

QByteArray indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

namespace CoreRestore {

QString restoreSiblingPath(const QString &target, const QString &suffix)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + suffix;
}

QString journalPath(const QString &target)
{
    return restoreSiblingPath(target, QStringLiteral(".mipo-backup-restore.json"));
}

QString stagePath(const QString &target)
{
    return restoreSiblingPath(target, QStringLiteral(".mipo-backup-stage"));
}

void guardRestoreTarget(const QString &target)
{
    for (const char *suffix : {".mipo-migration.json", ".mipo-migration-stage", ".mipo-account-adoption.json",
                               ".mipo-account-adoption-stage"}) {
        if (pathOccupied(restoreSiblingPath(target, QString::fromLatin1(suffix))))
            refuse("Another migration/adoption transaction owns target");
    }
    for (const char *name : {"migration-info.json", "adoption-info.json"}) {
        if (pathOccupied(target + u'/' + QLatin1String(name)))
            refuse("Other migration/adoption target cannot be replaced");
    }
}

bool isRestoredTreePath(const QString &path)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "backup-info\\.json|originals/preferences-v1\\.json|quarantine/core-backup\\.json|preferences-v1\\.json"
        "|business/[a-f0-9]{64}\\.json|tools/tools-[a-f0-9]{64}\\.json|journey/[a-f0-9]{64}\\.json")));
    return pattern.match(path).hasMatch();
}

} // namespace CoreRestore

bool restoreCoreBackup(const CoreBackupPackage &package, const QString &target, const QString &confirmedDigest,
                       QString *error, OwnerProofPtr account)
{
    using namespace CoreRestore;
    if (error)
        error->clear();
    try {
        checkCleanAbsolutePath(target);
        if (package.packagePath.isEmpty() || sha256Hex(package.bytes) != confirmedDigest)
            refuse("Inspect and confirm package first");
        ProfileWriterLock lock(target);
        if (!lock.tryLock())
            refuse("Target profile busy");
        guardRestoreTarget(target);
        if (!isEmptyDirectory(target))
            refuse("Restore target must be empty");
        const QString journal = journalPath(target);
        const QString stage = stagePath(target);
        if (pathOccupied(journal) || pathOccupied(stage))
            refuse("Restore transaction requires rollback");
        const auto packageUnchanged = [&package] {
            return readFileBounded(package.packagePath, CoreBackup::kPackageLimit) == package.bytes;
        };
        if (!packageUnchanged())
            refuse("Package changed after preview");

        const bool accountScope = !package.source.ownerID.isEmpty();
        const bool quarantined = accountScope && !account;
        const auto accountMatches = [&] { return accountMatchesPackage(accountScope, quarantined, account, package); };
        if (!accountMatches())
            refuse("Same service/account/pet authentication required");

        QMap<QString, QByteArray> plan;
        QJsonObject info = package.summary;
        info.insert(QStringLiteral("schema"), QStringLiteral("mipo-core-restore-info/v1"));
        info.insert(QStringLiteral("quarantined"), quarantined);
        info.insert(QStringLiteral("accountScope"), accountScope);
        info.insert(QStringLiteral("packageSha256"), sha256Hex(package.bytes));
        plan.insert(QStringLiteral("backup-info.json"), indented(info));
        if (quarantined) {
            plan.insert(QStringLiteral("quarantine/core-backup.json"), package.bytes);
        } else {
            const QMap<QString, QString> paths = rolePath(package.source);
            for (auto it = package.files.constBegin(); it != package.files.constEnd(); ++it) {
                const bool archived = accountScope && it.key() == u"preferences";
                plan.insert(archived ? QStringLiteral("originals/preferences-v1.json") : paths.value(it.key()),
                            it.value());
            }
        }

        const QJsonObject planned = fileMapHashes(plan);
        QJsonObject receipt{{QStringLiteral("schema"), QStringLiteral("mipo-core-restore/v1")},
                            {QStringLiteral("state"), QStringLiteral("prepared")},
                            {QStringLiteral("target"), target},
                            {QStringLiteral("packageHash"), sha256Hex(package.bytes)},
                            {QStringLiteral("files"), planned},
                            {QStringLiteral("targetWasEmpty"), pathOccupied(target)},
                            {QStringLiteral("quarantined"), quarantined},
                            {QStringLiteral("accountScope"), accountScope},
                            {QStringLiteral("profile"), package.source.scopeProfileID},
                            {QStringLiteral("owner"), package.source.ownerID},
                            {QStringLiteral("pet"), package.source.petID}};
        const QByteArray prepared = indented(receipt);
        writeNewFileAtomically(journal, prepared);

        writeStageTree(stage, plan);
        QSet<QString> directories;
        const QJsonObject staged = verifyTargetTree(stage, &directories);
        if (staged != planned || directories != parentDirectorySet(staged))
            refuse("Target changed; rollback refused");
        if (!accountMatches())
            refuse("Account session changed before publication");

        receipt.insert(QStringLiteral("state"), QStringLiteral("staged"));
        const QByteArray stagedBytes = indented(receipt);
        updateRestoreReceiptCas(journal, prepared, stagedBytes);

        if (!packageUnchanged() || !isEmptyDirectory(target) || !accountMatches())
            refuse("Package, target or account changed before publish");
        if (pathOccupied(target)) {
            CoreBackupFaults::reach("before rmdir", target);
            if (!QDir().rmdir(target))
                refuse("Target no longer empty");
            CoreBackupFaults::reach("after rmdir", target);
        }
        // Never onto something that appeared meanwhile: a plain rename would replace an empty directory.
        CoreBackupFaults::reach("before publish", target);
        if (::renameat2(AT_FDCWD, QFile::encodeName(stage).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                        RENAME_NOREPLACE)
            != 0)
            refuse("Cannot publish restored scope");
        StateFile::syncDirectory(QFileInfo(target).absolutePath());
        CoreBackupFaults::reach("after publish", target);
        if (!accountMatches())
            refuse("Account session changed; incomplete target remains gated");

        receipt.insert(QStringLiteral("state"), QStringLiteral("installed"));
        updateRestoreReceiptCas(journal, stagedBytes, indented(receipt));
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}
