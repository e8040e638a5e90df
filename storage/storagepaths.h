#pragma once

#include "storage/statefile.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <sys/types.h>

// The path and folder steps every store shares: where a journal or stage of a target lies, which paths
// are clean, folders made for their owner only, and folder listings that see every raw name.
namespace StoragePaths {

// Why a path check refused.
enum class PathCheck {
    Ok,
    Unclean,      // relative, holding NUL, "." or "..", a trailing or doubled "/", or "/" alone
    Outside,      // not the root itself nor below it
    Link,         // the root or a component below it is a symbolic link
    NotDirectory, // an existing component above the last is not a folder
};

// The path is clean and absolute, lies at or below root, and neither root nor any component from it
// down to the path is a symbolic link; every existing component but the last is a folder. Links above
// root (a home folder on a linked volume) are the system's business, not ours. Components that do not
// exist yet pass. An empty root is "/": every ancestor is checked.
PathCheck checkPathBelow(const QString &root, const QString &path);
bool isCleanAbsolutePath(const QString &path);

// "<parent>/.<name><suffix>": the hidden sibling of a target that holds its journal or stage.
QString siblingPath(const QString &target, const QString &suffix);

// Why a private folder could not be made.
enum class FolderCheck {
    Ok,
    Unclean,     // see PathCheck
    Link,        // a component is a symbolic link, or links on the way go round in a loop
    NotDirectory,
    ForeignOwner, // a component belongs to another user
    OpenToOthers, // a component others may write to, and it is not ours to restrict
    MakeFailed,
};

// Where a walk stopped and why, for the line that tells the user.
struct Refusal
{
    FolderCheck check = FolderCheck::Ok;
    QString folder;    // the folder that failed, links on the way resolved
    bool ours = false; // one of the program's own folders, not one on the way to them
    int error = 0;     // the system's error number where a folder could not be opened or made
};

// Whether another user than the user and root can change what a folder holds: it belongs to another
// user, or others may write to it, or a group that holds another user may, and no sticky bit keeps each
// entry to its owner. Ok, ForeignOwner or OpenToOthers.
FolderCheck judgeFolderOnTheWay(uid_t owner, gid_t group, mode_t mode);

// Makes path and every missing folder from root down to it with mode 0700 whatever the umask, and
// checks every folder from root down: no link, ours, writable by nobody else. A folder of ours that
// others may write to (made under a wide umask) is restricted to 0700 first. root itself must exist.
FolderCheck makePrivateFolders(const QString &root, const QString &path);
// The same walk making nothing, for a folder that may be there (a profile): a missing one ends it with
// Ok. *refused says which folder failed and why.
FolderCheck checkPrivateFolders(const QString &root, const QString &path, Refusal *refused = nullptr);

// The program's own folders under a folder of the system's (the user's data or configuration folder).
// From "/" down to base the folders are the system's: links there are followed wherever they lead, what
// is missing is made 0700, and every folder passed must be one that nobody but the user and root can
// change (judgeFolderOnTheWay), so no other user can swap what lies below it. Every folder below base
// down to path is made where missing, 0700 whatever the umask, and checked on its descriptor: ours and
// writable by nobody else, one of ours that others may write (made by an earlier run under a wider
// umask) restricted to 0700 first; none of them is a link. *refused says which folder failed and why.
FolderCheck makeOwnFolders(const QString &base, const QString &path, Refusal *refused = nullptr);
// The same walk making nothing: a missing folder ends it with Ok.
FolderCheck checkOwnFolders(const QString &base, const QString &path, Refusal *refused = nullptr);
// The walk from "/" down to path and path itself, as from "/" to base above, making nothing: a folder
// the program uses that is not its own (the user's runtime folder).
FolderCheck checkTheWay(const QString &path, Refusal *refused = nullptr);

// Makes every missing folder of a clean absolute path, each 0700 whatever the umask, and leaves the
// ones that exist as they are (the caller judges them; links above the last name are followed). The
// caller's descriptor of path, opened without following a link in its place; -1 when it cannot be.
int makeFolders(const QString &path);

// Opens an existing folder, never through a link in its place, and checks it on the descriptor as
// makePrivateFolders checks each folder: ours, and writable by nobody else (a folder of ours that others
// may write to is restricted to 0700). The descriptor is the caller's; -1 with the reason in *check.
int openPrivateFolder(const QString &path, FolderCheck *check = nullptr);

// Keeps a file below root and every folder from root down to it the owner's alone: each is opened below
// the last without following a link and checked on its descriptor (ours, the right kind), and whatever
// others may do with it is taken back (folders 0700, the file to its owner's rights). root may be reached
// through links and is not checked. A missing folder or file is Ok with *exists false.
FolderCheck restrictToOwner(const QString &root, const QString &path, bool *exists);

// Creates exactly one new folder with mode 0700 whatever the umask; its parent must exist and is not
// made. Anything already at the path, a link too, is MakeFailed; a mode that cannot be set OpenToOthers
// (the folder stays). Tells the fault hook Step::BeforeMakeDirectory and AfterMakeDirectory around it.
FolderCheck makeNewFolder(const QString &path);

// One entry of a folder, as the system names it: raw bytes, which need not be UTF-8.
struct Entry
{
    enum class Type { File, Folder, Link, Other };
    QByteArray name;
    Type type = Type::Other;
};

struct Listing
{
    StateFile::Status status = StateFile::Status::Ok; // Link, NotDirectory or OpenFailed/ReadFailed
    bool exists = false;
    bool overLimit = false; // more than the limit of entries: the listing stopped at the first extra one
    QList<Entry> entries;   // without "." and ".."
};

// Lists a folder without following a link in its place, reading at most limit + 1 entries, so a folder
// of many entries costs no more than the limit. A missing folder is Ok with exists false.
Listing list(const QString &folder, int limit);
// The same listing of a folder open on a descriptor (which is left open and where it was).
Listing list(int folder, int limit);
// The bounds of a tree read; a negative one is no bound.
struct TreeLimits
{
    int entries = -1;       // files and folders below the top folder, together
    qint64 fileBytes = -1;  // each file
    qint64 totalBytes = -1; // all files together
};

// Every file, with its bytes, and every folder below a folder, by path relative to it ("b/c.json").
struct Tree
{
    enum class Failure {
        None,
        Missing,        // the folder is absent or not a folder
        Link,           // the folder or an entry below it is a symbolic link
        TooManyEntries, // more entries than the bound: the read stopped at the first extra one
        ForeignName,    // an entry whose name is not UTF-8, which no path of ours can name
        File,           // a file that cannot be read: fileStatus says why (not regular, over its bound, ...)
        TooLarge,       // the files together are over the bound
    };
    Failure failure = Failure::None;
    StateFile::Status fileStatus = StateFile::Status::Ok;
    QMap<QString, QByteArray> files;
    QSet<QString> folders;
};

// Reads a whole tree through raw listings, so a name that is not UTF-8 is seen, never following a link;
// stops at the first failure.
Tree readTree(const QString &folder, const TreeLimits &limits);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUtf8Name(const QByteArray &name);

// Moves a file or folder onto a name where nothing is, never replacing anything (both names on one file
// system), then syncs the folders of both names. The hook is told BeforePublish and AfterPublish (path:
// to) and may fail the move as Commit (path: to). CommitFailed when it did not move.
StateFile::Status moveNoReplace(const QString &from, const QString &to);

// Removes an empty folder, never what a link points to, and syncs its parent. A missing folder is Ok;
// Link or NotDirectory for another kind of entry, WriteFailed when it cannot go (not empty). The hook may
// fail it as Remove (path: the folder).
StateFile::Status removeFolder(const QString &folder);

// Whether removeTree may take a folder that a writer holds (FolderHold).
enum class WhenHeld { Remove, Keep };

// Removes a folder with everything below it and syncs its parent. Names are read raw and no link is
// followed: a link inside is removed as itself. Only the user's own entries go: another user's file,
// link or folder stays, and so do the folders that hold it (WriteFailed, the user's other entries gone);
// a folder of another user in the place is left as it is (WriteFailed). A missing folder is Ok; a link
// or non-folder in its place is refused (Link, NotDirectory) and left. With WhenHeld::Keep a folder that
// a live FolderHold holds is left as it is (Busy). The hook may fail it as Remove (path: the folder) and
// is told BeforeRemoveDirectory and AfterRemoveDirectory. A tree deeper than 32 levels is not removed
// (WriteFailed, part of it may be gone).
StateFile::Status removeTree(const QString &folder, WhenHeld whenHeld = WhenHeld::Remove);

} // namespace StoragePaths
