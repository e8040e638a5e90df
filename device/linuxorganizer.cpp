/*
 * Plans and performs same-volume moves of files between a folder and one of its direct subfolders,
 * and the reverse moves that undo them from a receipt item. LinuxPlan::build checks the paths
 * against the MoveScope and opens each folder component by component without following links. It
 * holds O_PATH descriptors on both folders and every file, and records each file's identity
 * (device, inode, birth time) and fingerprint (SHA-256, size, mode, modification time) in the
 * items it exposes. moveItem then rechecks the file and both folders through those held
 * descriptors and renames with RENAME_NOREPLACE. It returns 0 when the move is verified, 1 when
 * the file stayed, and 2 when the move happened but could not be confirmed. LinuxOrganizer only
 * forwards to build, and MoveScope's factories decide which parts of home are off limits.
 */
#include "device/linuxorganizer.h"

#include "device/organizer.h"
#include "device/tasks.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

namespace PetDevice {

namespace {

// 64 MiB, the cap for a single file and also for the sum of a batch.
constexpr qint64 kBatchCap = 67108864;
// Read size for hashing: 64 KiB per read call.
constexpr qint64 kBlock = 65536;

const QString kScopeText =
    QStringLiteral("选择同一文件夹中 1–20 个普通文件和已有子文件夹（仅当前用户目录、本机固定磁盘）。");
const QString kChangedText = QStringLiteral("文件身份或内容已改变，未移动。");

// Owns one file descriptor and closes it when destroyed or replaced. It is move-only, with -1
// meaning none, so moving a descriptor out leaves the source empty.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // A self-move is skipped; otherwise reset would close the descriptor being kept.
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

QString errnoText(const QString &text, int error)
{
    return text + QStringLiteral("（Linux ") + QString::number(error) + QStringLiteral("）。");
}

QByteArray native(const QString &path)
{
    // Converts to the local 8-bit encoding that the system calls expect.
    return QFile::encodeName(path);
}

bool samePath(const QString &a, const QString &b)
{
    // A purely textual comparison after removing redundant separators and dot segments; links are
    // not resolved.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// Where the descriptor's file stands now; empty when it cannot be told or the file was removed.
QString finalPath(int fd)
{
    // The kernel's link for an open descriptor names the file's current path, which follows
    // renames of the file or of any of its folders.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char buffer[4097];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink does not terminate the text. A result that fills the whole buffer may be truncated,
    // so it counts as unknown, like a failure.
    if (length <= 0 || length >= ssize_t(sizeof buffer))
        return {};
    const QString path = QFile::decodeName(QByteArray(buffer, length));
    // A link text not starting with / is not a filesystem path, so it yields an empty result.
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

bool statDescriptor(int fd, struct statx &info)
{
    // With an empty name and AT_EMPTY_PATH, statx describes the descriptor itself, which also
    // works for O_PATH descriptors.
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

bool isDirectory(int fd)
{
    struct statx info {};
    return statDescriptor(fd, info) && S_ISDIR(info.stx_mode);
}

quint64 nanoseconds(const struct statx_timestamp &time)
{
    // For example, 2 s and 5 ns give 2000000005.
    return quint64(time.tv_sec) * 1000000000ULL + time.tv_nsec;
}

// "<device>:<inode>:<birth time>" in hex; empty without a birth time, so a reused inode is told apart.
QString identityOf(const struct statx &info)
{
    // Filesystems that do not report a birth time yield an empty identity, which build rejects.
    if ((info.stx_mask & (STATX_INO | STATX_BTIME)) != (STATX_INO | STATX_BTIME))
        return {};
    const quint64 device = makedev(info.stx_dev_major, info.stx_dev_minor);
    return QString::number(device, 16) + QLatin1Char(':') + QString::number(quint64(info.stx_ino), 16)
        + QLatin1Char(':') + QString::number(nanoseconds(info.stx_btime), 16);
}

QString stableFileId(int fd)
{
    struct statx info {};
    return statDescriptor(fd, info) ? identityOf(info) : QString();
}

QString volumeOf(const QString &identity)
{
    // Keeps only the device part, so two identities from the same filesystem share it.
    return identity.section(QLatin1Char(':'), 0, 0);
}

// "<sha256>:<size>:<mode>:<mtime>": the content read through the held descriptor and its metadata.
QString fileFingerprint(int fd, const MoveScope &scope, QString &error)
{
    struct statx info {};
    // Only regular files with exactly one hard link pass; because this statx does not follow
    // links, a symbolic link fails the type test.
    if (!statDescriptor(fd, info) || !S_ISREG(info.stx_mode) || info.stx_nlink != 1) {
        error = QStringLiteral("仅支持没有硬链接、符号链接的本机普通文件。");
        return {};
    }
    const qint64 size = qint64(info.stx_size);
    // The size is checked before reading, and the byte count is checked again during reading,
    // because the file may grow in between.
    if (size > kBatchCap) {
        error = QStringLiteral("所选文件超过 64 MB 上限。");
        return {};
    }
    // A descriptor opened with O_PATH cannot be read; reopening it through /proc reaches the same
    // inode without looking the name up again.
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(fd);
    Descriptor file(::open(reopen.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        error = errnoText(QStringLiteral("无法读取文件"), errno);
        return {};
    }
    // The reopened descriptor must still point to the same inode and device as the held one.
    if (opened.st_ino != info.stx_ino || opened.st_dev != makedev(info.stx_dev_major, info.stx_dev_minor)) {
        error = QStringLiteral("文件内容发生变化。");
        return {};
    }
    // The optional callback learns the path before any content is read.
    if (scope.reading)
        scope.reading(finalPath(fd));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), size_t(block.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText(QStringLiteral("读取文件失败"), errno);
            return {};
        }
        if (got == 0)
            break;
        total += got;
        // Reading stops as soon as more than the cap has arrived, so a growing file is never
        // hashed past it.
        if (total > kBatchCap) {
            error = QStringLiteral("文件大小超过限制。");
            return {};
        }
        hash.addData(QByteArrayView(block.constData(), got));
    }
    // A byte count that differs from the size taken before reading means the file changed during
    // the read.
    if (total != size) {
        error = QStringLiteral("文件内容发生变化。");
        return {};
    }
    // The mode is written in decimal (a regular file with permissions 0644 gives 33188), and the
    // modification time in hexadecimal nanoseconds.
    return QString::fromLatin1(hash.result().toHex()) + QLatin1Char(':') + QString::number(size) + QLatin1Char(':')
        + QString::number(info.stx_mode) + QLatin1Char(':') + QString::number(nanoseconds(info.stx_mtime), 16);
}

bool isAllowedUserPath(const QString &path, const MoveScope &scope)
{
    // Only absolute, already clean paths of at most 1024 units pass. A path with "..", a doubled
    // slash or a trailing slash fails here instead of being normalized.
    if (path.size() > 1024 || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))
        || QDir::cleanPath(path) != path)
        return false;
    const QString home = QDir::cleanPath(scope.home);
    // The path must lie strictly below home: with home /home/u, /home/u/Docs passes, but /home/u
    // itself and /home/user2 fail.
    if (home.isEmpty() || !path.startsWith(home + QLatin1Char('/')))
        return false;
    // An empty exclusion is skipped; otherwise both the excluded folder and everything under it
    // are refused.
    for (const QString &excluded : scope.excluded) {
        const QString folder = QDir::cleanPath(excluded);
        if (!folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/'))))
            return false;
    }
    const QStringList components = path.mid(1).split(QLatin1Char('/'));
    // Any component named .Trash, or starting with .Trash-, refuses the path at any depth.
    return std::none_of(components.cbegin(), components.cend(), [](const QString &component) {
        return component == QLatin1String(".Trash") || component.startsWith(QLatin1String(".Trash-"));
    });
}

// Opens every folder from the root down without following links, each below the one held before,
// and returns the descriptor of the folder itself.
Descriptor lockDirectory(const QString &folder, QString &error)
{
    const QString failure = QStringLiteral("目录包含链接或无法锁定；未移动文件。");
    // The walk starts from a descriptor of the root and first checks that it really is /.
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString reached = QStringLiteral("/");
    if (!current.valid() || !isDirectory(current.get()) || !samePath(finalPath(current.get()), reached)) {
        error = failure;
        return {};
    }
    // For example, /home/u/Docs yields home, u and Docs, each opened relative to the descriptor
    // before it.
    const QStringList components = folder.mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        reached = QDir(reached).filePath(component);
        // O_NOFOLLOW with O_DIRECTORY makes a symbolic link fail to open. The /proc path check
        // catches a component that is not where its textual path says.
        Descriptor next(::openat(current.get(), native(component).constData(),
                                 O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid() || !isDirectory(next.get()) || !samePath(finalPath(next.get()), reached)) {
            error = failure;
            return {};
        }
        // Only the deepest descriptor is kept; each earlier one is closed as it is replaced.
        current = std::move(next);
    }
    return current;
}

bool acceptedFileSystem(int fd, bool acceptTmpfs)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    // Only ext4, XFS and Btrfs are accepted, plus tmpfs when the scope allows it; anything else,
    // or a failing fstatfs, refuses.
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    case TMPFS_MAGIC:
        return acceptTmpfs;
    default:
        return false;
    }
}

// A batch of planned moves whose descriptors stay open for the plan's lifetime. m_items and
// m_entries share indexes, so item i describes entry i.
class LinuxPlan final : public MovePlan
{
public:
    // One file: its held descriptor, the bare name used for the rename in both folders, its full
    // source and target paths, and what build recorded about it.
    struct Entry
    {
        Descriptor file;
        QString name;
        QString source;
        QString target;
        QString identity;
        QString fingerprint;
    };

    static std::unique_ptr<LinuxPlan> build(const QStringList &files, const QString &targetFolder,
                                            const QVariantMap &receiptItem, const MoveScope &scope,
                                            QString &error);

    QVariantList items() const override { return m_items; }
    MoveResult moveItem(int index) override;

private:
    bool foldersUnchanged() const
    {
        // Both folders must still be at their recorded paths with the same identities, read
        // through the held descriptors.
        return samePath(finalPath(m_sourceDir.get()), m_sourceFolder) && stableFileId(m_sourceDir.get()) == m_sourceId
            && samePath(finalPath(m_targetDir.get()), m_targetFolder) && stableFileId(m_targetDir.get()) == m_targetId;
    }

    // Another entry took the file's name between the checks and the rename and was moved instead:
    // it goes back under that name, and the item counts as not moved when the held file stayed.
    MoveResult moveBack(const Entry &entry);

    MoveScope m_scope;
    Descriptor m_sourceDir;
    Descriptor m_targetDir;
    QString m_sourceFolder;
    QString m_targetFolder;
    QString m_sourceId;
    QString m_targetId;
    std::vector<Entry> m_entries;
    QVariantList m_items;
};

std::unique_ptr<LinuxPlan> LinuxPlan::build(const QStringList &files, const QString &targetFolder,
                                            const QVariantMap &receiptItem, const MoveScope &scope,
                                            QString &error)
{
    // A non-empty receipt item makes this a restore, which reverses the direction checks below and
    // compares each file with the receipt.
    const bool restoring = !receiptItem.isEmpty();
    if (files.isEmpty() || files.size() > 20 || !isAllowedUserPath(targetFolder, scope)) {
        error = kScopeText;
        return nullptr;
    }
    // All files must share the folder of the first one; the loop checks each file against it.
    const QString sourceFolder = QFileInfo(files.first()).absolutePath();
    // Organizing moves down into a direct subfolder: files in /home/u/Docs may go to
    // /home/u/Docs/Sorted, but not to /home/u/Other.
    if (!restoring && !samePath(QFileInfo(targetFolder).absolutePath(), sourceFolder)) {
        error = QStringLiteral("目标必须是所选文件所在文件夹的直接子文件夹。");
        return nullptr;
    }
    // Restoring moves back up: the files' folder must be a direct subfolder of the target.
    if (restoring && !samePath(QFileInfo(sourceFolder).absolutePath(), targetFolder)) {
        error = QStringLiteral("撤回路径不符合原整理范围。");
        return nullptr;
    }
    if (!isAllowedUserPath(sourceFolder, scope) || samePath(sourceFolder, targetFolder)) {
        error = QStringLiteral("目录范围无效。");
        return nullptr;
    }

    auto plan = std::make_unique<LinuxPlan>();
    plan->m_scope = scope;
    plan->m_sourceFolder = sourceFolder;
    plan->m_targetFolder = targetFolder;
    plan->m_sourceDir = lockDirectory(sourceFolder, error);
    if (!plan->m_sourceDir.valid())
        return nullptr;
    plan->m_targetDir = lockDirectory(targetFolder, error);
    if (!plan->m_targetDir.valid())
        return nullptr;

    plan->m_sourceId = stableFileId(plan->m_sourceDir.get());
    plan->m_targetId = stableFileId(plan->m_targetDir.get());
    // The device parts must match, so the rename never crosses filesystems.
    if (plan->m_sourceId.isEmpty() || plan->m_targetId.isEmpty()
        || volumeOf(plan->m_sourceId) != volumeOf(plan->m_targetId)) {
        error = QStringLiteral("只能在同一卷内整理，未执行复制或删除。");
        return nullptr;
    }
    // The folders swap roles on a restore. The receipt's source folder must therefore now be the
    // target, and its target folder now the source.
    if (restoring
        && (receiptItem.value(QStringLiteral("sourceParentIdentity")).toString() != plan->m_targetId
            || receiptItem.value(QStringLiteral("targetParentIdentity")).toString() != plan->m_sourceId)) {
        error = QStringLiteral("原目录身份已改变，保留当前位置。");
        return nullptr;
    }
    // Only the target folder is checked, since the check above already ensured it shares a device
    // with the source.
    if (!acceptedFileSystem(plan->m_targetDir.get(), scope.acceptTmpfs)) {
        error = QStringLiteral("目前仅支持本机 ext4、XFS 或 Btrfs 卷。");
        return nullptr;
    }

    qint64 total = 0;
    QSet<QString> seenNames;
    for (const QString &path : files) {
        const QString name = QFileInfo(path).fileName();
        // Each file must be allowed, lie directly in the source folder, and have a name not
        // already used in this batch.
        if (!isAllowedUserPath(path, scope) || !samePath(QFileInfo(path).absolutePath(), sourceFolder)
            || seenNames.contains(name)) {
            error = QStringLiteral("文件不在同一目录或名称重复。");
            return nullptr;
        }
        seenNames.insert(name);

        Entry entry;
        // The file is opened by name relative to the locked source folder, without following
        // links; its /proc path must then equal the given path.
        entry.file = Descriptor(
            ::openat(plan->m_sourceDir.get(), native(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.file.valid() || !samePath(finalPath(entry.file.get()), path)) {
            error = QStringLiteral("无法锁定文件；请关闭正在编辑它的应用。");
            return nullptr;
        }
        entry.fingerprint = fileFingerprint(entry.file.get(), scope, error);
        if (entry.fingerprint.isEmpty())
            return nullptr;
        entry.identity = stableFileId(entry.file.get());
        if (entry.identity.isEmpty()) {
            error = QStringLiteral("无法取得稳定文件身份。");
            return nullptr;
        }
        struct statx info {};
        if (!statDescriptor(entry.file.get(), info)) {
            error = QStringLiteral("无法读取文件大小。");
            return nullptr;
        }
        // Sizes accumulate across the batch; three 30 MiB files fail at the third, when the total
        // reaches 90 MiB.
        const qint64 bytes = qint64(info.stx_size);
        total += bytes;
        if (total > kBatchCap) {
            error = QStringLiteral("一批文件总大小不能超过 64 MB。");
            return nullptr;
        }
        entry.name = name;
        entry.source = path;
        entry.target = QDir(targetFolder).filePath(name);
        // On a restore, the file's destination must be where the receipt says it came from, and
        // its identity and fingerprint must match those recorded when it was moved.
        if (restoring
            && (receiptItem.value(QStringLiteral("source")).toString() != entry.target
                || receiptItem.value(QStringLiteral("identity")).toString() != entry.identity
                || receiptItem.value(QStringLiteral("fingerprint")).toString() != entry.fingerprint)) {
            error = QStringLiteral("文件内容、身份或原名称已改变，保留当前位置。");
            return nullptr;
        }
        // Anything at the destination, a dangling link included, is never replaced.
        struct statx existing {};
        // Only ENOENT lets the plan go ahead; any other statx error also refuses.
        if (::statx(plan->m_targetDir.get(), native(name).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &existing) == 0
            || errno != ENOENT) {
            error = QStringLiteral("目标已有同名项目，未覆盖：") + entry.target;
            return nullptr;
        }
        // The item mirrors the entry with the state Planned. Both parent identities are those of
        // the current source and target folders.
        plan->m_items.append(QVariantMap{
            {QStringLiteral("source"), entry.source},
            {QStringLiteral("target"), entry.target},
            {QStringLiteral("identity"), entry.identity},
            {QStringLiteral("fingerprint"), entry.fingerprint},
            {QStringLiteral("bytes"), bytes},
            {QStringLiteral("sourceParentIdentity"), plan->m_sourceId},
            {QStringLiteral("targetParentIdentity"), plan->m_targetId},
            {QStringLiteral("state"), Tasks::name(Tasks::ItemState::Planned)},
        });
        plan->m_entries.push_back(std::move(entry));
    }
    // Each early return above destroys the partial plan, closing every descriptor it opened.
    return plan;
}

MoveResult LinuxPlan::moveItem(int index)
{
    // Out-of-range indexes are refused with code 1 without touching any file.
    if (index < 0 || size_t(index) >= m_entries.size())
        return {1, QStringLiteral("项目索引无效。")};
    const Entry &entry = m_entries[size_t(index)];
    // Nothing keeps others from changing the files meanwhile. The content is read first, since that
    // can take long; the places of the file and both folders are checked through the held
    // descriptors right before the rename, and everything again right after it.
    QString ignored;
    // The error text is dropped; a failed read gives an empty fingerprint, which never matches.
    if (fileFingerprint(entry.file.get(), m_scope, ignored) != entry.fingerprint)
        return {1, kChangedText};
    if (!foldersUnchanged() || !samePath(finalPath(entry.file.get()), entry.source)
        || stableFileId(entry.file.get()) != entry.identity)
        return {1, kChangedText};

    const QByteArray name = native(entry.name);
    // RENAME_NOREPLACE makes the rename fail, rather than replace anything that appeared at the
    // target since build checked.
    if (::renameat2(m_sourceDir.get(), name.constData(), m_targetDir.get(), name.constData(), RENAME_NOREPLACE) != 0)
        return {1, errnoText(QStringLiteral("移动未执行；目标可能已存在或文件正被使用"), errno)};

    struct statx placed {};
    // Looks the name up again in the target folder to see what is now there.
    const bool found = ::statx(m_targetDir.get(), name.constData(), AT_SYMLINK_NOFOLLOW,
                               STATX_BASIC_STATS | STATX_BTIME, &placed) == 0;
    // Something other than the held file is under the name, so it is renamed back.
    if (found && identityOf(placed) != entry.identity)
        return moveBack(entry);
    // Code 0 needs the name to be found, both folders unchanged, and the held descriptor itself
    // now at the target path with its identity intact; anything less gives 2.
    const bool verified = found && foldersUnchanged() && samePath(finalPath(entry.file.get()), entry.target)
        && stableFileId(entry.file.get()) == entry.identity;
    if (verified)
        return {0, QStringLiteral("已通过同一文件描述符核实位置与身份。")};
    return {2, QStringLiteral("系统接受移动，但无法核实最终位置；请手动核实。")};
}

MoveResult LinuxPlan::moveBack(const Entry &entry)
{
    const QByteArray name = native(entry.name);
    // Also uses RENAME_NOREPLACE, so nothing that took the source name meanwhile is replaced.
    const bool returned =
        ::renameat2(m_targetDir.get(), name.constData(), m_sourceDir.get(), name.constData(), RENAME_NOREPLACE) == 0;
    const QString held = finalPath(entry.file.get());
    // Returns code 1 only when the rename back succeeded, the folders are unchanged, and the held
    // file's folder is the source folder.
    if (returned && foldersUnchanged() && !held.isEmpty() && samePath(QFileInfo(held).absolutePath(), m_sourceFolder))
        return {1, kChangedText};
    return {2, QStringLiteral("系统接受移动，但无法核实最终位置；请手动核实。")};
}

class LinuxOrganizer final : public Organizer
{
public:
    explicit LinuxOrganizer(MoveScope scope) : m_scope(std::move(scope)) {}

    bool supported() const override { return true; }

    std::unique_ptr<MovePlan> planOrganize(const QStringList &files, const QString &targetFolder,
                                           QString &error) override
    {
        // An empty receipt item selects organizing.
        return LinuxPlan::build(files, targetFolder, {}, m_scope, error);
    }

    std::unique_ptr<MovePlan> planRestore(const QVariantMap &item, QString &error) override
    {
        // The receipt's target is where the file is now, and the folder of its source is where it
        // goes back. For example, source /home/u/Docs/a.txt and target /home/u/Docs/Sorted/a.txt
        // plan moving Sorted/a.txt back into /home/u/Docs.
        return LinuxPlan::build({item.value(QStringLiteral("target")).toString()},
                                QFileInfo(item.value(QStringLiteral("source")).toString()).absolutePath(), item,
                                m_scope, error);
    }

private:
    MoveScope m_scope;
};

} // namespace

MoveScope MoveScope::forHome(const QString &home)
{
    const QDir folder(home);
    MoveScope scope;
    scope.home = QDir::cleanPath(home);
    // Excludes the hidden data, configuration and cache folders directly under home.
    scope.excluded = {folder.filePath(QStringLiteral(".local")), folder.filePath(QStringLiteral(".config")),
                      folder.filePath(QStringLiteral(".cache"))};
    return scope;
}

MoveScope MoveScope::forThisUser()
{
    MoveScope scope = forHome(QDir::homePath());
    // The standard writable locations are added too; they may repeat the folders above or lie
    // elsewhere, and empty ones are skipped.
    for (const auto location : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
                                QStandardPaths::GenericCacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            scope.excluded.append(folder);
    }
    return scope;
}

std::shared_ptr<Organizer> makeLinuxOrganizer(MoveScope scope)
{
    // Gives shared ownership; the organizer keeps its own copy of the scope.
    return std::make_shared<LinuxOrganizer>(std::move(scope));
}

} // namespace PetDevice
