#include "storage/storagepaths.h"

#include "storage/filedescriptor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QStringConverter>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <limits>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoragePaths {

namespace {

QStringList componentsBelow(const QString &root, const QString &path)
{
    if (path == root)
        return {};
    const QString rest = root == QLatin1String("/") ? path.mid(1) : path.mid(root.size() + 1);
    return rest.split(QLatin1Char('/'));
}

// Why a folder could not be opened, with the system's error in *error: with O_DIRECTORY a link in its
// place reports ENOTDIR, so look; a folder another user keeps to themselves reports EACCES. On the way
// to the program's folders (onTheWay) root's folders are the system's: one the user may not enter is
// not reachable, not another user's.
FolderCheck refusalOf(int at, const QByteArray &name, int *error = nullptr, bool onTheWay = false)
{
    const int opened = errno;
    if (error)
        *error = opened;
    struct stat info {};
    if (::fstatat(at, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return FolderCheck::MakeFailed;
    if (S_ISLNK(info.st_mode))
        return FolderCheck::Link;
    if (!S_ISDIR(info.st_mode))
        return FolderCheck::NotDirectory;
    const bool foreign = info.st_uid != ::geteuid() && !(onTheWay && info.st_uid == 0);
    return foreign ? FolderCheck::ForeignOwner : FolderCheck::MakeFailed;
}

bool isBelowOrAt(const QString &root, const QString &path)
{
    return path == root || root == QLatin1String("/") || path.startsWith(root + QLatin1Char('/'));
}

constexpr int kTreeDepth = 32;
// Names read per pass while a folder is emptied: its listing is read again after each batch is gone, so
// a folder of many entries costs no more memory than one batch.
constexpr int kRemovalBatch = 256;

// Empties the open folder of what is the user's: files and links are unlinked as themselves, folders
// emptied and removed. Another user's entry stays, and so does every folder that holds one: false then,
// as when something could not go.
bool removeEntriesBelow(int folder, int depth)
{
    if (depth > kTreeDepth)
        return false;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return false;
    DIR *directory = ::fdopendir(listed);
    if (!directory) {
        ::close(listed);
        return false;
    }
    const uid_t self = ::geteuid();
    // Names left in place: the listing is read again after each batch, and they are not asked again.
    QSet<QByteArray> kept;
    bool removed = true;
    for (;;) {
        QList<QByteArray> batch;
        ::rewinddir(directory);
        errno = 0;
        while (batch.size() < kRemovalBatch) {
            const dirent *entry = ::readdir(directory);
            if (!entry)
                break;
            const QByteArray name(entry->d_name);
            if (name != "." && name != ".." && !kept.contains(name))
                batch.append(name);
        }
        const bool unread = errno != 0;
        if (unread)
            removed = false;
        if (batch.isEmpty() || unread)
            break;
        for (const QByteArray &name : std::as_const(batch)) {
            struct stat info {};
            bool gone = false;
            if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                gone = errno == ENOENT;
            } else if (info.st_uid != self) {
                gone = false;
            } else if (S_ISDIR(info.st_mode)) {
                FileDescriptor child(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat opened {};
                // Removed only when it is still the folder that was judged ours.
                gone = child.get() >= 0 && ::fstat(child.get(), &opened) == 0 && opened.st_ino == info.st_ino
                    && opened.st_dev == info.st_dev && removeEntriesBelow(child.get(), depth + 1)
                    && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
            } else {
                gone = ::unlinkat(folder, name.constData(), 0) == 0;
            }
            if (!gone) {
                removed = false;
                kept.insert(name);
            }
        }
    }
    ::closedir(directory);
    return removed;
}

// The parent folder of a clean absolute path, opened, and the last name; false for "/" or an unclean path.
bool openParent(const QString &path, FileDescriptor &parent, QByteArray &name)
{
    if (!isCleanAbsolutePath(path) || path == QLatin1String("/"))
        return false;
    const QFileInfo info(path);
    name = QFile::encodeName(info.fileName());
    parent.reset(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.get() >= 0;
}

StateFile::Status folderStatus(int parent, const QByteArray &name, bool *exists)
{
    struct stat info {};
    *exists = ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*exists)
        return errno == ENOENT ? StateFile::Status::Ok : StateFile::Status::OpenFailed;
    if (S_ISLNK(info.st_mode))
        return StateFile::Status::Link;
    return S_ISDIR(info.st_mode) ? StateFile::Status::Ok : StateFile::Status::NotDirectory;
}

} // namespace

bool isCleanAbsolutePath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QChar(0)) && QDir::cleanPath(path) == path;
}

PathCheck checkPathBelow(const QString &rootGiven, const QString &path)
{
    const QString root = rootGiven.isEmpty() ? QStringLiteral("/") : rootGiven;
    if (!isCleanAbsolutePath(path) || path == QLatin1String("/") || !isCleanAbsolutePath(root))
        return PathCheck::Unclean;
    if (!isBelowOrAt(root, path))
        return PathCheck::Outside;
    QString current = root;
    const QStringList below = componentsBelow(root, path);
    for (qsizetype i = -1; i < below.size(); ++i) {
        if (i >= 0)
            current = current == QLatin1String("/") ? QLatin1Char('/') + below.at(i) : current + QLatin1Char('/') + below.at(i);
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0)
            continue; // not there yet: nothing below it can be a link either
        if (S_ISLNK(info.st_mode))
            return PathCheck::Link;
        if (current != path && !S_ISDIR(info.st_mode))
            return PathCheck::NotDirectory;
    }
    return PathCheck::Ok;
}

QString siblingPath(const QString &target, const QString &suffix)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + suffix;
}

namespace {

// Checks an open folder (or file) as ours, and takes from others the rights in `taken`: a mode that
// cannot be narrowed is OpenToOthers.
FolderCheck ownOpened(int fd, bool folder, mode_t taken)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
        return FolderCheck::NotDirectory;
    if (info.st_uid != ::geteuid())
        return FolderCheck::ForeignOwner;
    if ((info.st_mode & taken) != 0
        && ::fchmod(fd, folder ? StateFile::kOwnerFolder : (info.st_mode & S_IRWXU) | S_IRUSR | S_IWUSR) != 0)
        return FolderCheck::OpenToOthers;
    return FolderCheck::Ok;
}

// How a walk down a chain of folders treats each name.
struct Walk
{
    bool make = false;        // a missing folder is made, 0700 whatever the umask (set on what was made)
    bool check = false;       // each folder is ours and writable by nobody else (ownOpened with taken)
    bool followAbove = false; // a link above the last name is followed, the system's set-up
    mode_t taken = 022;
};

// Where a walk stopped: the index of the name (the count of names when it went through), whether a
// missing folder ended it, and the system's error where a folder could not be opened or made.
struct Reached
{
    int index = 0;
    bool missing = false;
    int error = 0;
    bool ours = false; // the name it stopped at is one of the program's own folders
};

// From the open folder down the names one at a time, each opened below the last and, where the walk
// says so, made and checked on its descriptor. The last folder stays open in `folder`. Without make a
// missing name stops the walk with Ok and missing set. The folder the walk starts from is the caller's
// to check.
FolderCheck walkChain(FileDescriptor &folder, const QStringList &names, const Walk &how, Reached &reached)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        reached.index = int(i);
        const QByteArray name = QFile::encodeName(names.at(i));
        const bool follow = i + 1 < names.size() && how.followAbove;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
        int next = ::openat(folder.get(), name.constData(), flags);
        // Made only where nothing is, so a folder we may not write to (the system's) is never asked.
        bool made = false;
        if (next < 0 && errno == ENOENT && how.make) {
            made = ::mkdirat(folder.get(), name.constData(), StateFile::kOwnerFolder) == 0;
            if (!made && errno != EEXIST) {
                reached.error = errno;
                return FolderCheck::MakeFailed;
            }
            next = ::openat(folder.get(), name.constData(), flags);
        }
        if (next < 0 && !how.make && errno == ENOENT) {
            reached.missing = true;
            return FolderCheck::Ok;
        }
        if (next < 0)
            return refusalOf(folder.get(), name, &reached.error);
        folder.reset(next);
        // The mode is set on what was made, so no umask (0200 takes the owner's write) leaves it short.
        if (made && ::fchmod(folder.get(), StateFile::kOwnerFolder) != 0)
            return FolderCheck::OpenToOthers;
        if (how.check) {
            if (const FolderCheck check = ownOpened(folder.get(), true, how.taken); check != FolderCheck::Ok)
                return check;
        }
    }
    reached.index = int(names.size());
    return FolderCheck::Ok;
}

FolderCheck walkFolders(FileDescriptor &folder, const QStringList &names, bool make, mode_t taken, bool *missing)
{
    Reached reached;
    const FolderCheck check = walkChain(folder, names, Walk{make, true, false, taken}, reached);
    *missing = reached.missing;
    return check;
}

// Links the system resolves on one path at most, as the kernel does.
constexpr int kLinksOnTheWay = 40;

QByteArrayList namesOf(const QByteArray &path)
{
    QByteArrayList names;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            names.append(name);
    }
    return names;
}

// Users that belong to a group: named in it, or with it as their own. Read once per question, under one
// lock, since the user database is read through calls that share their state.
bool groupHoldsAnotherUser(gid_t group)
{
    static QBasicMutex lock;
    const std::lock_guard<QBasicMutex> guard(lock);
    const uid_t self = ::geteuid();
    QByteArray selfName;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(self, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        selfName = found->pw_name;
    ::group named {};
    ::group *members = nullptr;
    std::vector<char> groupBuffer(65536);
    if (::getgrgid_r(group, &named, groupBuffer.data(), groupBuffer.size(), &members) == 0 && members) {
        for (char **member = members->gr_mem; member && *member; ++member) {
            if (selfName != *member)
                return true;
        }
    }
    bool another = false;
    ::setpwent();
    while (!another) {
        passwd user {};
        passwd *next = nullptr;
        if (::getpwent_r(&user, buffer.data(), buffer.size(), &next) != 0 || !next)
            break;
        another = next->pw_gid == group && next->pw_uid != self;
    }
    ::endpwent();
    return another;
}

// What a name on a walk from "/" stands for: a folder on the way, judged as the system's; one of the
// program's own, judged as ours (a link there is followed, and the folder it leads to is ours); the
// program's last folder, never a link.
enum class Role { Way, Ours, OursLast };

using Names = QList<std::pair<QByteArray, Role>>;

Names namesWith(const QByteArray &path, Role role, Role last)
{
    Names names;
    for (const QByteArray &name : namesOf(path))
        names.append({name, role});
    if (!names.isEmpty())
        names.last().second = last;
    return names;
}

// The walk from "/" down to a path as the system resolves it: every link is followed (but at the last of
// the program's folders), each folder passed is opened below the last and judged on its descriptor (a
// folder on the way by judgeFolderOnTheWay, one of ours by ownOpened), and what is missing is made 0700
// when asked; without make a missing folder ends it with Ok and missing set. The last folder reached
// stays open in `folder`; *at is the path of the folder it stopped at, links resolved.
FolderCheck walkResolved(FileDescriptor &folder, Names pending, bool make, Reached &reached, QString *at)
{
    std::vector<FileDescriptor> opened;
    QByteArrayList names; // of the opened folders below "/"
    const auto here = [&names] { return QLatin1Char('/') + QFile::decodeName(names.join('/')); };
    const auto judge = [&opened](Role role) {
        if (role != Role::Way)
            return ownOpened(opened.back().get(), true, 022);
        struct stat info {};
        if (::fstat(opened.back().get(), &info) != 0 || !S_ISDIR(info.st_mode))
            return FolderCheck::NotDirectory;
        return judgeFolderOnTheWay(info.st_uid, info.st_gid, info.st_mode);
    };
    opened.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    *at = here();
    if (opened.back().get() < 0) {
        reached.error = errno;
        return FolderCheck::MakeFailed;
    }
    if (const FolderCheck check = judge(Role::Way); check != FolderCheck::Ok)
        return check;
    int links = 0;
    while (!pending.isEmpty()) {
        const auto [name, role] = pending.takeFirst();
        reached.ours = role != Role::Way;
        if (name == "..") {
            if (opened.size() > 1) {
                opened.pop_back();
                names.removeLast();
            }
            continue;
        }
        const int parent = opened.back().get();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(parent, name.constData(), flags);
        bool made = false;
        if (next < 0 && errno == ENOENT) {
            if (!make) {
                reached.missing = true;
                break;
            }
            made = ::mkdirat(parent, name.constData(), StateFile::kOwnerFolder) == 0;
            if (!made && errno != EEXIST) {
                reached.error = errno;
                names.append(name);
                *at = here();
                return FolderCheck::MakeFailed;
            }
            next = ::openat(parent, name.constData(), flags);
        }
        if (next < 0) {
            const int error = errno;
            struct stat info {};
            if (role != Role::OursLast && ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(info.st_mode)) {
                QByteArray target(PATH_MAX, '\0');
                const ssize_t length = ::readlinkat(parent, name.constData(), target.data(), target.size());
                target.truncate(std::max<ssize_t>(length, 0));
                // A folder of ours reached through a link is the folder it names; on the way there,
                // the folders are the system's.
                Names resolved = namesWith(target, Role::Way, role);
                if (++links > kLinksOnTheWay || length <= 0 || length >= PATH_MAX
                    || (role == Role::Ours && (resolved.isEmpty() || resolved.last().first == ".."))) {
                    names.append(name);
                    *at = here();
                    reached.error = ELOOP;
                    return FolderCheck::Link;
                }
                if (target.startsWith('/')) {
                    opened.erase(opened.begin() + 1, opened.end());
                    names.clear();
                }
                pending = resolved + pending;
                continue;
            }
            errno = error;
            const FolderCheck refused = refusalOf(parent, name, &reached.error, role == Role::Way);
            names.append(name);
            *at = here();
            return refused;
        }
        opened.emplace_back(next);
        names.append(name);
        *at = here();
        if (made && ::fchmod(next, StateFile::kOwnerFolder) != 0)
            return FolderCheck::OpenToOthers;
        if (const FolderCheck check = judge(role); check != FolderCheck::Ok)
            return check;
    }
    folder = std::move(opened.back());
    return FolderCheck::Ok;
}

void tell(Refusal *refused, FolderCheck check, const QString &folder, bool ours, int error)
{
    if (!refused)
        return;
    *refused = Refusal{};
    if (check == FolderCheck::Ok)
        return;
    *refused = Refusal{check, folder, ours, check == FolderCheck::MakeFailed || check == FolderCheck::Link ? error : 0};
}

// The program's own folders under base: the way from "/" to base walked as the system's, then each
// name below it made or checked as ours.
FolderCheck walkOwnFolders(const QString &base, const QString &path, bool make, Refusal *refused)
{
    tell(refused, FolderCheck::Ok, {}, false, 0);
    if (!isCleanAbsolutePath(base) || !isCleanAbsolutePath(path) || path == base || !isBelowOrAt(base, path)) {
        tell(refused, FolderCheck::Unclean, path, true, 0);
        return FolderCheck::Unclean;
    }
    Names names = namesWith(QFile::encodeName(base), Role::Way, Role::Way);
    names += namesWith(QFile::encodeName(path.mid(base == QLatin1String("/") ? 1 : base.size() + 1)), Role::Ours,
                       Role::OursLast);
    FileDescriptor folder(-1);
    Reached reached;
    QString at;
    const FolderCheck check = walkResolved(folder, names, make, reached, &at);
    tell(refused, check, at, reached.ours, reached.error);
    return check;
}

} // namespace

FolderCheck judgeFolderOnTheWay(uid_t owner, gid_t group, mode_t mode)
{
    if (owner != ::geteuid() && owner != 0)
        return FolderCheck::ForeignOwner;
    // In a sticky folder only an entry's owner (or the folder's, or root) may rename or remove it.
    if ((mode & S_ISVTX) != 0)
        return FolderCheck::Ok;
    if ((mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && groupHoldsAnotherUser(group)))
        return FolderCheck::OpenToOthers;
    return FolderCheck::Ok;
}

int makeFolders(const QString &path)
{
    if (!isCleanAbsolutePath(path))
        return -1;
    FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Reached reached;
    if (folder.get() < 0
        || walkChain(folder, componentsBelow(QStringLiteral("/"), path), Walk{true, false, true, 0}, reached)
            != FolderCheck::Ok)
        return -1;
    return folder.release();
}

FolderCheck makeOwnFolders(const QString &base, const QString &path, Refusal *refused)
{
    return walkOwnFolders(base, path, true, refused);
}

FolderCheck checkOwnFolders(const QString &base, const QString &path, Refusal *refused)
{
    return walkOwnFolders(base, path, false, refused);
}

FolderCheck checkTheWay(const QString &path, Refusal *refused)
{
    tell(refused, FolderCheck::Ok, {}, false, 0);
    if (!isCleanAbsolutePath(path)) {
        tell(refused, FolderCheck::Unclean, path, false, 0);
        return FolderCheck::Unclean;
    }
    FileDescriptor folder(-1);
    Reached reached;
    QString at;
    const FolderCheck check =
        walkResolved(folder, namesWith(QFile::encodeName(path), Role::Way, Role::Way), false, reached, &at);
    tell(refused, check, at, false, reached.error);
    return check;
}

namespace {

FolderCheck walkPrivateFolders(const QString &root, const QString &path, bool make, Refusal *refused)
{
    tell(refused, FolderCheck::Ok, {}, true, 0);
    if (!isCleanAbsolutePath(root) || !isCleanAbsolutePath(path) || !isBelowOrAt(root, path)) {
        tell(refused, FolderCheck::Unclean, path, true, 0);
        return FolderCheck::Unclean;
    }
    FileDescriptor folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Reached reached;
    reached.index = -1;
    FolderCheck check = folder.get() < 0 ? refusalOf(AT_FDCWD, QFile::encodeName(root), &reached.error)
                                         : ownOpened(folder.get(), true, 022);
    const QStringList below = componentsBelow(root, path);
    if (check == FolderCheck::Ok)
        check = walkChain(folder, below, Walk{make, true, false, 022}, reached);
    tell(refused, check, (QStringList{root} + below.mid(0, reached.index + 1)).join(QLatin1Char('/')), true,
         reached.error);
    return check;
}

} // namespace

FolderCheck makePrivateFolders(const QString &root, const QString &path)
{
    return walkPrivateFolders(root, path, true, nullptr);
}

FolderCheck checkPrivateFolders(const QString &root, const QString &path, Refusal *refused)
{
    return walkPrivateFolders(root, path, false, refused);
}

int openPrivateFolder(const QString &path, FolderCheck *check)
{
    FolderCheck result = FolderCheck::Ok;
    FileDescriptor folder(-1);
    if (!isCleanAbsolutePath(path))
        result = FolderCheck::Unclean;
    else
        folder.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (result == FolderCheck::Ok && folder.get() < 0)
        result = refusalOf(AT_FDCWD, QFile::encodeName(path));
    if (result == FolderCheck::Ok)
        result = ownOpened(folder.get(), true, 022);
    if (check)
        *check = result;
    return result == FolderCheck::Ok ? folder.release() : -1;
}

FolderCheck restrictToOwner(const QString &root, const QString &path, bool *exists)
{
    *exists = false;
    if (!isCleanAbsolutePath(root) || !isCleanAbsolutePath(path) || path == root || !isBelowOrAt(root, path))
        return FolderCheck::Unclean;
    FileDescriptor folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return errno == ENOENT ? FolderCheck::Ok : refusalOf(AT_FDCWD, QFile::encodeName(root));
    QStringList names = componentsBelow(root, path);
    const QByteArray last = QFile::encodeName(names.takeLast());
    // The root is the caller's to trust; what lies below it is checked.
    bool missing = false;
    if (const FolderCheck check = walkFolders(folder, names, false, 077, &missing); check != FolderCheck::Ok || missing)
        return check;
    FileDescriptor file(::openat(folder.get(), last.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? FolderCheck::Ok : errno == ELOOP ? FolderCheck::Link : FolderCheck::MakeFailed;
    *exists = true;
    return ownOpened(file.get(), false, 077);
}

FolderCheck makeNewFolder(const QString &path)
{
    using StateFile::Step;
    if (!isCleanAbsolutePath(path) || path == QLatin1String("/"))
        return FolderCheck::Unclean;
    const QFileInfo info(path);
    StateFile::reach(Step::BeforeMakeDirectory, path);
    FileDescriptor parent(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name = QFile::encodeName(info.fileName());
    if (parent.get() < 0 || StateFile::reach(Step::MakeDirectory, path) != 0
        || ::mkdirat(parent.get(), name.constData(), StateFile::kOwnerFolder) != 0)
        return FolderCheck::MakeFailed;
    FileDescriptor made(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The mode is set on what was made, so neither the umask nor a name swapped meanwhile changes it.
    if (made.get() < 0 || StateFile::reach(Step::SetDirectoryPermissions, path) != 0
        || ::fchmod(made.get(), StateFile::kOwnerFolder) != 0)
        return FolderCheck::OpenToOthers;
    StateFile::reach(Step::AfterMakeDirectory, path);
    return FolderCheck::Ok;
}

namespace {

Listing listOpened(int fd, int limit);

} // namespace

Listing list(const QString &path, int limit)
{
    Listing listing;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return listing;
        listing.exists = true;
        switch (refusalOf(AT_FDCWD, QFile::encodeName(path))) {
        case FolderCheck::Link:
            listing.status = StateFile::Status::Link;
            break;
        case FolderCheck::NotDirectory:
            listing.status = StateFile::Status::NotDirectory;
            break;
        default:
            listing.status = StateFile::Status::OpenFailed;
        }
        return listing;
    }
    return listOpened(fd, limit);
}

Listing list(int folder, int limit)
{
    // A descriptor of its own: reading the listing moves its position, and closing it closes this one.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Listing listing;
        listing.exists = true;
        listing.status = StateFile::Status::OpenFailed;
        return listing;
    }
    return listOpened(fd, limit);
}

namespace {

// Lists the open folder and closes it.
Listing listOpened(int fd, int limit)
{
    Listing listing;
    listing.exists = true;
    DIR *directory = ::fdopendir(fd);
    if (!directory) {
        ::close(fd);
        listing.status = StateFile::Status::OpenFailed;
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            if (errno != 0)
                listing.status = StateFile::Status::ReadFailed;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (listing.entries.size() >= limit) {
            listing.overLimit = true;
            break;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_FIFO;
        }
        listing.entries.append({name, type == DT_REG ? Entry::Type::File
                                    : type == DT_DIR ? Entry::Type::Folder
                                    : type == DT_LNK ? Entry::Type::Link
                                                     : Entry::Type::Other});
    }
    ::closedir(directory);
    return listing;
}

} // namespace

namespace {

struct TreeRead
{
    QString top;
    TreeLimits limits;
    int entries = 0;
    qint64 bytes = 0;
    Tree tree;
};

// Reads the folder at relative ("" for the top) into the tree; false once the tree has failed.
bool readFolder(TreeRead &read, const QString &relative)
{
    const QString path = relative.isEmpty() ? read.top : read.top + QLatin1Char('/') + relative;
    const int room = read.limits.entries < 0 ? std::numeric_limits<int>::max() - 1 : read.limits.entries - read.entries;
    const Listing listing = list(path, room);
    Tree &tree = read.tree;
    if (listing.status == StateFile::Status::Link)
        tree.failure = Tree::Failure::Link;
    else if (listing.status != StateFile::Status::Ok || !listing.exists)
        tree.failure = relative.isEmpty() ? Tree::Failure::Missing : Tree::Failure::File;
    else if (listing.overLimit)
        tree.failure = Tree::Failure::TooManyEntries;
    if (tree.failure != Tree::Failure::None) {
        tree.fileStatus = listing.exists ? listing.status : StateFile::Status::OpenFailed;
        return false;
    }
    read.entries += int(listing.entries.size());
    for (const Entry &entry : listing.entries) {
        if (!isUtf8Name(entry.name)) {
            tree.failure = Tree::Failure::ForeignName;
            return false;
        }
        const QString name = QString::fromUtf8(entry.name);
        const QString below = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (entry.type == Entry::Type::Link) {
            tree.failure = Tree::Failure::Link;
            return false;
        }
        if (entry.type == Entry::Type::Folder) {
            tree.folders.insert(below);
            if (!readFolder(read, below))
                return false;
            continue;
        }
        // Each segment is opened below the last without following a link, and without waiting on a FIFO.
        StateFile::ReadResult file = StateFile::readBelow(read.top, below, read.limits.fileBytes);
        if (file.status == StateFile::Status::Link) {
            tree.failure = Tree::Failure::Link;
            return false;
        }
        if (file.status != StateFile::Status::Ok || !file.exists) {
            tree.failure = Tree::Failure::File;
            tree.fileStatus = file.exists ? file.status : StateFile::Status::OpenFailed;
            return false;
        }
        read.bytes += file.bytes.size();
        if (read.limits.totalBytes >= 0 && read.bytes > read.limits.totalBytes) {
            tree.failure = Tree::Failure::TooLarge;
            return false;
        }
        tree.files.insert(below, std::move(file.bytes));
    }
    return true;
}

} // namespace

Tree readTree(const QString &folder, const TreeLimits &limits)
{
    TreeRead read{folder, limits, 0, 0, {}};
    if (!readFolder(read, QString())) {
        read.tree.files.clear();
        read.tree.folders.clear();
    }
    return std::move(read.tree);
}

bool isUtf8Name(const QByteArray &name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(name);
    return !decoder.hasError() && text.toUtf8() == name;
}

StateFile::Status moveNoReplace(const QString &from, const QString &to)
{
    StateFile::reach(StateFile::Step::BeforePublish, to);
    const StateFile::Status moved = StateFile::renameNew(from, to);
    if (moved == StateFile::Status::Ok)
        StateFile::reach(StateFile::Step::AfterPublish, to);
    return moved;
}

StateFile::Status removeFolder(const QString &folder)
{
    FileDescriptor parent(-1);
    QByteArray name;
    if (!openParent(folder, parent, name))
        return StateFile::Status::WriteFailed;
    bool exists = false;
    if (const StateFile::Status status = folderStatus(parent.get(), name, &exists); status != StateFile::Status::Ok || !exists)
        return status;
    if (StateFile::reach(StateFile::Step::Remove, folder) != 0 || ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) != 0)
        return StateFile::Status::WriteFailed;
    (void)StateFile::syncFolder(parent.get(), QFileInfo(folder).absolutePath());
    return StateFile::Status::Ok;
}

StateFile::Status removeTree(const QString &folder, WhenHeld whenHeld)
{
    FileDescriptor parent(-1);
    QByteArray name;
    if (StateFile::reach(StateFile::Step::Remove, folder) != 0 || !openParent(folder, parent, name))
        return StateFile::Status::WriteFailed;
    FileDescriptor opened(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) {
        bool exists = false;
        const StateFile::Status status = folderStatus(parent.get(), name, &exists);
        return status != StateFile::Status::Ok ? status : exists ? StateFile::Status::OpenFailed : StateFile::Status::Ok;
    }
    // A writer holds its folder for as long as it fills it; the lock then stays ours until the removal.
    if (whenHeld == WhenHeld::Keep && ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0)
        return StateFile::Status::Busy;
    struct stat held {};
    struct stat named {};
    if (::fstat(opened.get(), &held) != 0 || ::fstatat(parent.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return StateFile::Status::Changed;
    // Only what the user made goes: another user's folder is not looked into.
    if (held.st_uid != ::geteuid())
        return StateFile::Status::WriteFailed;
    StateFile::reach(StateFile::Step::BeforeRemoveDirectory, folder);
    if (!removeEntriesBelow(opened.get(), 0) || ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) != 0)
        return StateFile::Status::WriteFailed;
    (void)StateFile::syncFolder(parent.get(), QFileInfo(folder).absolutePath());
    StateFile::reach(StateFile::Step::AfterRemoveDirectory, folder);
    return StateFile::Status::Ok;
}

} // namespace StoragePaths
