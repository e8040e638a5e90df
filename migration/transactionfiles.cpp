#include "migration/transactionfiles.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>

#include <sys/stat.h>

namespace PetMigration {

namespace {

constexpr int kMaxTreeEntries = 5000;
constexpr qint64 kMaxTreeBytes = 33554432;

bool occupied(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

struct KindNames
{
    QString journal;
    QString stage;
    QString info;
};

KindNames namesOf(TransactionKind kind)
{
    switch (kind) {
    case TransactionKind::GuestMigration:
        return {kMigrationJournalSuffix, kMigrationStageSuffix, kMigrationInfo};
    case TransactionKind::AccountAdoption:
        return {kAdoptionJournalSuffix, kAdoptionStageSuffix, kAdoptionInfo};
    case TransactionKind::CoreBackupRestore:
        break;
    }
    return {QStringLiteral(".mipo-backup-restore.json"), QStringLiteral(".mipo-backup-stage"), QString()};
}

void writeThroughSaveFile(const QString &path, const QByteArray &bytes, const char *failure)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw Invalid(failure);
}

} // namespace

QString requireTargetParent(const QString &target)
{
    checkSafePath(target, true);
    const QFileInfo info(target);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || !QFileInfo(info.absolutePath()).isDir())
        throw Invalid("Existing parent required");
    if (occupied(target) && !info.isDir())
        throw Invalid("Target is not directory");
    return QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + name;
}

QString transactionSiblingPath(const QString &target, const QString &suffix)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + suffix;
}

bool isEmptyOrAbsentDirectory(const QString &path)
{
    if (!occupied(path))
        return true;
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()
        && QFileInfo(path).isDir() && !isLinkOrJunction(path);
}

void checkConflictingTransactions(const QString &target, TransactionKind other, bool includeCoreBackupRestore)
{
    const KindNames names = namesOf(other);
    if (occupied(transactionSiblingPath(target, names.journal)) || occupied(transactionSiblingPath(target, names.stage))
        || occupied(target + QLatin1Char('/') + names.info))
        throw Invalid("Conflicting transaction type requires recovery");
    if (!includeCoreBackupRestore)
        return;
    const KindNames restore = namesOf(TransactionKind::CoreBackupRestore);
    if (occupied(transactionSiblingPath(target, restore.journal)) || occupied(transactionSiblingPath(target, restore.stage)))
        throw Invalid("Conflicting backup transaction requires recovery");
}

void createIsolatedDirectory(const QString &path)
{
    checkSafePath(path, true);
    if (occupied(path) || ::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw Invalid("Cannot create isolated directory");
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        throw Invalid("Cannot protect isolated directory");
}

void createFileAtomically(const QString &path, const QByteArray &bytes)
{
    checkSafePath(QFileInfo(path).absolutePath(), false);
    if (occupied(path))
        throw Invalid("Refuse existing file");
    writeThroughSaveFile(path, bytes, "Atomic write failed");
}

void updateReceiptCas(const QString &path, const QByteArray &expected, const QByteArray &replacement)
{
    if (readStableFile(path, kBound8M) != expected)
        throw Invalid("Receipt CAS conflict");
    writeThroughSaveFile(path, replacement, "Receipt update failed");
}

FileMap readTransactionTree(const QString &directory, QSet<QString> *directories)
{
    checkSafePath(directory, false);
    if (!QFileInfo(directory).isDir() || isLinkOrJunction(directory))
        throw Invalid("Transaction tree missing");
    FileMap files;
    qint64 total = 0;
    int count = 0;
    const QDir root(directory);
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (++count > kMaxTreeEntries || isLinkOrJunction(path))
            throw Invalid("Unexpected tree link/size");
        const QString relative = root.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (directories)
                directories->insert(relative);
            continue;
        }
        const QByteArray bytes = readStableFile(path, kBound8M);
        total += bytes.size();
        if (total > kMaxTreeBytes)
            throw Invalid("Transaction tree too large");
        files.insert(relative, bytes);
    }
    return files;
}

bool verifyStageTree(const QString &directory, const QJsonObject &expectedHashes)
{
    QSet<QString> directories;
    const FileMap files = readTransactionTree(directory, &directories);
    QSet<QString> expectedDirectories;
    for (const QString &key : expectedHashes.keys()) {
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0; slash = key.indexOf(QLatin1Char('/'), slash + 1))
            expectedDirectories.insert(key.left(slash));
    }
    return directories == expectedDirectories && fileMapHashes(files) == expectedHashes;
}

bool isHashText(const QJsonValue &value)
{
    // Anchored at the very end: "$" alone would let a trailing line feed through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool isSafeReceiptPath(const QString &path)
{
    return !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1String("..")) && !path.contains(QLatin1Char('\\'))
        && path.count(QLatin1Char('/')) <= 1;
}

bool isJsonNumber(const QJsonValue &value, double expected)
{
    return value.isDouble() && value.toDouble() == expected;
}

QJsonObject readTargetObject(const QString &target, const QString &relative, qint64 bound)
{
    return parseBoundedJsonObject(readStableFile(target + QLatin1Char('/') + relative, bound), bound);
}

} // namespace PetMigration
