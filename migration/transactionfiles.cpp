/*
 * Provides the file steps shared by journaled transactions at a profile target. TransactionKind
 * selects the journal and stage suffixes beside the target and an info file inside it.
 * requireTargetParent gives the normalized target path the other steps are called with.
 * checkConflictingTransactions refuses while another kind's traces exist. New directories and
 * files are created only where nothing stands, and updateReceiptCas replaces a journal only while
 * it still holds the expected bytes. Stage trees are read within entry and byte caps, and the
 * validators at the end check journal fields; failures throw Invalid.
 */
#include "migration/transactionfiles.h"

#include "profile/pathoccupied.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace PetMigration {

namespace {

using namespace ProfileLayout;

// Caps for one transaction tree: 5000 entries and 32 MiB in all, passed with kBound8M to
// StoragePaths::readTree.
constexpr int kMaxTreeEntries = 5000;
constexpr qint64 kMaxTreeBytes = 33554432;

struct KindNames
{
    QString journal;
    QString stage;
    QString info;
};

// CoreBackupRestore falls out of the switch to the last return, with no info file inside the
// target.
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
    return {kRestoreJournalSuffix, kRestoreStageSuffix, QString()};
}

// The tree below a directory through raw listings; ForeignName is left to the caller.
StoragePaths::Tree readTree(const QString &directory)
{
    // The directory itself must be a real folder, not a link or junction, before its listing is
    // trusted.
    checkSafePath(directory, false);
    if (!QFileInfo(directory).isDir() || isLinkOrJunction(directory))
        throw Invalid("Transaction tree missing");
    StoragePaths::Tree tree = StoragePaths::readTree(directory, {kMaxTreeEntries, kBound8M, kMaxTreeBytes});
    // ForeignName is let through so each caller chooses whether it throws or only fails.
    switch (tree.failure) {
    case StoragePaths::Tree::Failure::None:
    case StoragePaths::Tree::Failure::ForeignName:
        break;
    case StoragePaths::Tree::Failure::Missing:
        throw Invalid("Transaction tree missing");
    case StoragePaths::Tree::Failure::TooLarge:
        throw Invalid("Transaction tree too large");
    case StoragePaths::Tree::Failure::File:
        // Reads that change or overrun while in progress get their own message, apart from wrong
        // file types or sizes.
        switch (tree.fileStatus) {
        case StateFile::Status::NotRegular:
        case StateFile::Status::TooLarge:
            throw Invalid("Invalid source file type/size");
        case StateFile::Status::ReadFailed:
        case StateFile::Status::ReadOverCap:
            throw Invalid("File changed while reading");
        default:
            throw Invalid("Cannot read source");
        }
    default:
        throw Invalid("Unexpected tree link/size");
    }
    // A zero-byte file is refused like a wrong type, so every file in an accepted tree has
    // content.
    for (const QByteArray &bytes : std::as_const(tree.files)) {
        if (bytes.isEmpty())
            throw Invalid("Invalid source file type/size");
    }
    return tree;
}

} // namespace

QString requireTargetParent(const QString &target)
{
    checkSafePath(target, true);
    const QFileInfo info(target);
    const QString name = info.fileName();
    // Example: "/a/b/" has an empty fileName and is refused, as are "." and ".."; the parent must
    // already exist as a directory.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || !QFileInfo(info.absolutePath()).isDir())
        throw Invalid("Existing parent required");
    // An absent target passes; only something existing that is not a directory is refused.
    if (pathOccupied(target) && !info.isDir())
        throw Invalid("Target is not directory");
    // Only the parent is canonicalized; the last name is kept as given, so a link at the target
    // itself is not followed.
    return QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + name;
}

QString transactionSiblingPath(const QString &target, const QString &suffix)
{
    return StoragePaths::siblingPath(target, suffix);
}

bool isEmptyOrAbsentDirectory(const QString &path)
{
    // The listing stops at the first entry, whatever its name.
    const StoragePaths::Listing listing = StoragePaths::list(path, 0);
    return listing.status == StateFile::Status::Ok && !listing.overLimit;
}

void checkConflictingTransactions(const QString &target, TransactionKind other, bool includeCoreBackupRestore)
{
    const KindNames names = namesOf(other);
    // Checks the other kind's journal and stage siblings and its info file inside the target.
    if (pathOccupied(transactionSiblingPath(target, names.journal)) || pathOccupied(transactionSiblingPath(target, names.stage))
        || pathOccupied(target + QLatin1Char('/') + names.info))
        throw Invalid("Conflicting transaction type requires recovery");
    if (!includeCoreBackupRestore)
        return;
    const KindNames restore = namesOf(TransactionKind::CoreBackupRestore);
    // The restore kind has no info file, so only its two siblings are checked.
    if (pathOccupied(transactionSiblingPath(target, restore.journal)) || pathOccupied(transactionSiblingPath(target, restore.stage)))
        throw Invalid("Conflicting backup transaction requires recovery");
}

void createIsolatedDirectory(const QString &path)
{
    checkSafePath(path, true);
    switch (StoragePaths::makeNewFolder(path)) {
    case StoragePaths::FolderCheck::Ok:
        return;
    case StoragePaths::FolderCheck::OpenToOthers:
        throw Invalid("Cannot protect isolated directory");
    default:
        throw Invalid("Cannot create isolated directory");
    }
}

void createFileAtomically(const QString &path, const QByteArray &bytes)
{
    checkSafePath(QFileInfo(path).absolutePath(), false);
    // An existing file, or anything else occupying the path, is never overwritten.
    if (pathOccupied(path))
        throw Invalid("Refuse existing file");
    // Appears whole or not at all: every write and the sync are checked before the rename.
    if (StateFile::writeNewFile(path, bytes) != StateFile::Status::Ok)
        throw Invalid("Atomic write failed");
}

void updateReceiptCas(const QString &path, const QByteArray &expected, const QByteArray &replacement)
{
    // The journal is re-read and compared byte for byte; if another writer changed it in between,
    // nothing is written.
    if (readStableFile(path, kBound8M) != expected)
        throw Invalid("Receipt CAS conflict");
    StateFile::reach(StateFile::Step::BeforeJournalUpdate, path);
    // A full disk or an I/O error keeps the old journal whole; the folder is synced after the rename.
    if (StateFile::writeAtomically(path, replacement) != StateFile::Status::Ok)
        throw Invalid("Receipt update failed");
    StateFile::reach(StateFile::Step::AfterJournalUpdate, path);
}

FileMap readTransactionTree(const QString &directory, QSet<QString> *directories)
{
    StoragePaths::Tree tree = readTree(directory);
    // A name that is not UTF-8 has no path of ours: the tree cannot be the one meant.
    if (tree.failure == StoragePaths::Tree::Failure::ForeignName)
        throw Invalid("Unexpected tree link/size");
    if (directories)
        *directories = std::move(tree.folders);
    return std::move(tree.files);
}

bool verifyStageTree(const QString &directory, const QJsonObject &expectedHashes)
{
    const StoragePaths::Tree tree = readTree(directory);
    // Unlike readTransactionTree, a foreign name here makes the result false rather than throwing.
    if (tree.failure == StoragePaths::Tree::Failure::ForeignName)
        return false;
    const QSet<QString> &directories = tree.folders;
    const FileMap &files = tree.files;
    QSet<QString> expectedDirectories;
    for (const QString &key : expectedHashes.keys()) {
        // Every prefix before a slash is an expected folder: "a/b.json" gives "a", and
        // "a/b/c.json" would give "a" and "a/b".
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0; slash = key.indexOf(QLatin1Char('/'), slash + 1))
            expectedDirectories.insert(key.left(slash));
    }
    // Folders must match exactly too, so an extra empty folder in the stage fails the check.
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
    // "sub/x.json" passes. "a/b/c" is refused for its second slash, and "..x" for containing "..".
    return !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1String("..")) && !path.contains(QLatin1Char('\\'))
        && path.count(QLatin1Char('/')) <= 1;
}

bool isJsonNumber(const QJsonValue &value, double expected)
{
    // A string such as "1" is refused even though its text matches.
    return value.isDouble() && value.toDouble() == expected;
}

QJsonObject readTargetObject(const QString &target, const QString &relative, const JsonBounds &bounds)
{
    const QByteArray bytes = readStableFile(target + QLatin1Char('/') + relative, bounds.size);
    // The complexity scan runs on the raw bytes before parsing, so an over-bound file is refused
    // before anything is built.
    if (bounds.scan(bytes).outcome == JsonBounds::Scan::Outcome::Over)
        throw Invalid("JSON complexity limit");
    return parseBoundedJsonObject(bytes, bounds.size);
}

} // namespace PetMigration
