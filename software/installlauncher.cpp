#include "software/installlauncher.h"

#include "software/checks/handoffchecks.h"
#include "storage/clock.h"
#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace PetSoftware {

WindowsInstallLauncher::~WindowsInstallLauncher() = default;

namespace {

constexpr qint64 kCopyLimit = 67108864;
constexpr qint64 kEntryLimit = 536870912;
// The helper, the release document, the installer, its log and the helper's result, with room to spare:
// a folder holding more is not one this launcher made.
constexpr int kStageEntryLimit = 64;
// A staging folder is "update-" and its handoff's id, which names the handoff's events too.
constexpr char kStagePrefix[] = "update-";
// Entries of the software cache a sweep reads: a cache holding more is left as it is.
constexpr int kCacheEntryLimit = 1024;

bool samePath(const QString &a, const QString &b)
{
    // Names differing only in case are different files here.
    return a == b;
}

// What a staging folder may hold to be removed: files of the user that nobody else may write to (what
// this launcher can still vouch for), or, once the handoff is over, any file of the user, since others
// cannot reach into the folder (an installer's log follows the umask).
enum class Entries { Vouched, Owned };

// Empties a staging folder, opened as `folder`, then removes it while its path still names it: a folder
// renamed away is left empty where it went, and one put in its place is not ours to remove. Nothing goes
// unless every entry is a file as `entries` asks; the events of `handoffId` go first.
void removeStaging(const SoftwarePlatform &platform, const QString &path, const PlatformHandle &folder,
                   Entries entries, const QString &handoffId)
{
    QStringList names;
    requireHandoff(platform.entries(folder, kStageEntryLimit, &names));
    for (const QString &name : names) {
        if (entries == Entries::Vouched) {
            openTrustedFileIn(platform, folder, name, kEntryLimit);
            continue;
        }
        const Handle file = platform.openNoFollowIn(folder, name, false);
        const EntryInfo entry = file ? platform.inspect(*file) : EntryInfo();
        requireHandoff(entry.regular && !entry.link && entry.links == 1 && entry.owner == platform.currentUser());
    }
    if (!handoffId.isEmpty()) {
        for (const char *suffix : {"-ready", "-cancel", "-commit"})
            platform.removeEvent(handoffEventPrefix(handoffId) + QLatin1String(suffix));
    }
    for (const QString &name : names)
        requireHandoff(platform.removeFile(folder, name));
    bool named = true;
    try {
        requireNamesFolder(platform, path, folder);
    } catch (const std::exception &) {
        named = false;
    }
    if (named)
        requireHandoff(platform.removeFolder(path));
}

QString namedCache(const QString &cacheRoot)
{
    return QDir::cleanPath(QDir(cacheRoot).absolutePath());
}

// The software cache below the data root. Links above the data root are the system's set-up.
QString resolvedCache(const SoftwarePlatform &platform, const QString &cacheRoot)
{
    const QString named = namedCache(cacheRoot);
    const QString dataRoot = resolvedRoot(platform, QFileInfo(named).path());
    return cleanLocalPath(platform, dataRoot + QLatin1Char('/') + QFileInfo(named).fileName());
}

// Makes the cache and every missing folder from the user's data folder down to it, each the user's alone,
// so nobody else can rename a staging folder or put another in its place: the program's own folders by
// the walk every store takes (a link above the data root followed and the folder it leads to checked),
// the user's data folder itself checked too, and from the data root down no link is taken.
QString makeCache(const SoftwarePlatform &platform, const QString &cacheRoot)
{
    const QString root = resolvedCache(platform, cacheRoot);
    requireHandoff(!root.startsWith(installBaseDirectory(platform), Qt::CaseInsensitive));
    const QString dataRoot = QFileInfo(namedCache(cacheRoot)).path();
    const QString data = platform.localDataFolder();
    requireHandoff(!data.isEmpty() && dataRoot.startsWith(data + QLatin1Char('/')));
    requireHandoff(StoragePaths::makeOwnFolders(data, dataRoot) == StoragePaths::FolderCheck::Ok);
    requireHandoff(platform.openPrivateFolder(platform.resolvedFolder(data)) != nullptr);
    requireHandoff(StoragePaths::makePrivateFolders(QFileInfo(root).path(), root) == StoragePaths::FolderCheck::Ok);
    return cleanLocalPath(platform, root);
}

class NativeLauncher final : public WindowsInstallLauncher
{
public:
    NativeLauncher(const SoftwareDriverOptions &options, LauncherSeams seams)
        : m_key(options.releaseKey)
        , m_cacheRoot(options.cacheRoot)
        , m_currentBuild(options.currentBuild)
        , m_clock(options.clock)
        , m_seams(std::move(seams))
        , m_platform(*m_seams.platform)
    {
        m_ownPath = cleanLocalPath(m_platform, m_platform.executablePath());
        requireHandoff(samePath(m_ownPath, installedExecutablePath(m_platform, readCurrentInstallState(m_platform))));
        requireHandoff(readCurrentInstallState(m_platform).build == m_currentBuild);
    }

    ~NativeLauncher() override { cleanup(); }

    InstallState currentInstall() override
    {
        const InstallState state = readCurrentInstallState(m_platform);
        requireHandoff(samePath(m_ownPath, installedExecutablePath(m_platform, state)));
        return state;
    }

    QString stage() override
    {
        cleanup();
        requireHandoff(!m_process && m_stagePath.isEmpty());
        const QString root = makeCache(m_platform, m_cacheRoot);
        sweepEndedHandoffs(m_cacheRoot, m_platform);

        const Handle cache = openPrivateFolder(m_platform, root);
        // The cache's lock, taken without waiting: no sweep sees the new folder before it is held.
        requireHandoff(m_platform.holdFolder(*cache, true));
        const QString id = m_seams.newHandoffId();
        requireHandoff(Identity::isCanonicalUuid(id));
        const QString folder = root + QLatin1Char('/') + QLatin1String(kStagePrefix) + id;
        createPrivateDirectory(m_platform, folder);
        m_stagePath = folder;
        m_handoffId = id;
        // Opened once: every file of the handoff is written, read and removed in this folder, whatever
        // its path names later. Held while this launcher has it, and by the helper and what the helper
        // starts there while they run, so no sweep takes it from under them.
        m_folder = openPrivateFolder(m_platform, folder);
        requireHandoff(m_platform.holdFolder(*m_folder, false));

        // The helper uses the system's Qt and OpenSSL on this platform: it is copied alone, runnable by
        // its owner alone, whole or not at all.
        const QString name = QLatin1String(kHelperFileName);
        const QByteArray bytes =
            readFileNoFollow(m_platform, QFileInfo(m_ownPath).absolutePath() + QLatin1Char('/') + name, kCopyLimit);
        requireHandoff(StateFile::writeNewFile(stagingFolder(), name, bytes, StateFile::kOwnerProgram)
                       == StateFile::Status::Ok);
        // The copy checked here is the file that launch starts.
        Handle helper = openPrivateFileIn(m_platform, *m_folder, name, kCopyLimit);
        requireHandoff(sha256OfHandle(m_platform, *helper) == sha256Hex(bytes));
        m_helper = std::move(helper);
        return folder;
    }

    int stagingFolder() const override { return m_folder ? m_platform.folderDescriptor(*m_folder) : -1; }

    void checkStagedManifest(const QString &folder) override
    {
        requireStaged(folder);
        openPrivateFileIn(m_platform, *m_folder, QLatin1String(kReleaseFileName), kReleaseDocumentLimit);
    }

    void verifyStaged(const QString &folder) override
    {
        requireStaged(folder);
        const QByteArray document =
            readPrivateFileIn(m_platform, *m_folder, QLatin1String(kReleaseFileName), kReleaseDocumentLimit);
        const ReleaseManifest manifest = verifyReleaseManifest(document, m_key, m_currentBuild, m_clock.wall() / 1000);
        openPrivateFileIn(m_platform, *m_folder, manifest.file, kEntryLimit);
    }

    void launch(const QString &folder, const ReleaseManifest &manifest) override
    {
        requireStaged(folder);
        m_committed = false;
        const InstallState state = readCurrentInstallState(m_platform);
        requireHandoff(samePath(m_ownPath, installedExecutablePath(m_platform, state)));
        manifest.checkReleaseIsNewer(state, m_currentBuild);

        requireHandoff(m_events.empty());
        const QString id = m_handoffId;
        const QString prefix = handoffEventPrefix(id);
        for (const char *suffix : {"-ready", "-cancel", "-commit"}) {
            const QString name = prefix + QLatin1String(suffix);
            Handle event = m_platform.createEvent(name);
            requireHandoff(event != nullptr);
            m_eventNames.append(name);
            m_events.push_back(std::move(event));
        }
        const Handle self = m_platform.currentProcess();
        requireHandoff(self != nullptr);
        const QStringList arguments = {
            QStringLiteral("--handoff"),
            QString::number(m_platform.processId(*self)),
            QString::number(processCreationTime(m_platform, *self)),
            id,
        };
        // The copy staged and checked runs, and only while its name still names it.
        const QString helper = folder + QLatin1Char('/') + QLatin1String(kHelperFileName);
        requireHandoff(m_helper != nullptr);
        const Handle current = m_platform.openNoFollowIn(*m_folder, QLatin1String(kHelperFileName), false);
        requireHandoff(current != nullptr);
        const EntryInfo named = m_platform.inspect(*current);
        const EntryInfo checked = m_platform.inspect(*m_helper);
        requireHandoff(named.exists && named.device == checked.device && named.inode == checked.inode);
        m_process = startProcess(m_platform, *m_helper, helper, arguments, *m_folder);
    }

    int poll() override
    {
        if (!m_process || m_platform.signalled(*m_process))
            return 2;
        if (m_events.empty() || !m_platform.signalled(*m_events[0]))
            return 0;
        return 1;
    }

    void commit() override
    {
        requireHandoff(!m_committed && m_process && !m_platform.signalled(*m_process));
        requireHandoff(m_events.size() == 3 && m_platform.signalled(*m_events[0]));
        requireHandoff(m_platform.setEvent(*m_events[2]));
        m_committed = true;
    }

    bool cancel() override
    {
        requireHandoff(!m_committed);
        if (m_events.size() == 3)
            requireHandoff(m_platform.setEvent(*m_events[1]));
        if (m_process && !m_platform.signalled(*m_process))
            return false;
        closeHandoff();
        return true;
    }

    void cleanup() override
    {
        if (m_committed)
            return;
        if (m_events.size() == 3)
            m_platform.setEvent(*m_events[1]);
        if (m_process && !m_platform.signalled(*m_process))
            return;
        closeHandoff();
        if (!m_stagePath.isEmpty()) {
            try {
                removeStage();
            } catch (const std::exception &) {
                // Left for a later call; staging stays blocked until then.
            }
        }
        if (m_stagePath.isEmpty()) {
            m_helper.reset();
            m_folder.reset();
        }
    }

private:
    // The folder given is the one staged, opened when it was made, and its path still names it.
    void requireStaged(const QString &folder)
    {
        requireHandoff(!m_process && folder == m_stagePath && !folder.isEmpty() && m_folder != nullptr);
        requireNamesFolder(m_platform, folder, *m_folder);
    }

    // The events were made by this launcher and never shared after a commit, so their names go too.
    void closeHandoff()
    {
        int ended = 0;
        if (m_process)
            m_platform.exitCode(*m_process, &ended);
        m_process.reset();
        m_events.clear();
        for (const QString &name : std::as_const(m_eventNames))
            m_platform.removeEvent(name);
        m_eventNames.clear();
    }

    void removeStage()
    {
        requireHandoff(m_folder != nullptr);
        // closeHandoff has forgotten the events this launcher made.
        removeStaging(m_platform, m_stagePath, *m_folder, Entries::Vouched, QString());
        m_helper.reset();
        m_folder.reset();
        m_stagePath.clear();
    }

    const QByteArray m_key;
    const QString m_cacheRoot;
    const int m_currentBuild;
    const Clock m_clock;
    const LauncherSeams m_seams;
    const SoftwarePlatform &m_platform;
    QString m_ownPath;
    QString m_stagePath;
    QString m_handoffId;
    Handle m_folder;
    // The staged copy of the helper, as it was checked.
    Handle m_helper;
    Handle m_process;
    // ready, cancel, commit
    std::vector<Handle> m_events;
    QStringList m_eventNames;
    bool m_committed = false;
};

} // namespace

QString handoffEventPrefix(const QString &handoffId)
{
    return QStringLiteral("Local\\MipoR52Update-") + handoffId;
}

void sweepEndedHandoffs(const QString &cacheRoot, const SoftwarePlatform &platform)
{
    try {
        const QString root = resolvedCache(platform, cacheRoot);
        if (!platform.inspect(root).exists)
            return;
        const Handle cache = openPrivateFolder(platform, root);
        if (!platform.holdFolder(*cache, true))
            return;
        QStringList names;
        requireHandoff(platform.entries(*cache, kCacheEntryLimit, &names));
        const qsizetype prefix = qsizetype(qstrlen(kStagePrefix));
        for (const QString &name : std::as_const(names)) {
            const QString id = name.mid(prefix);
            if (!name.startsWith(QLatin1String(kStagePrefix)) || !Identity::isCanonicalUuid(id))
                continue;
            try {
                const Handle folder = platform.openNoFollowIn(*cache, name, true);
                requireHandoff(folder != nullptr);
                const EntryInfo entry = platform.inspect(*folder);
                requireHandoff(entry.directory && entry.owner == platform.currentUser() && !entry.groupOrOtherWrite);
                if (platform.holdFolder(*folder, true))
                    removeStaging(platform, root + QLatin1Char('/') + name, *folder, Entries::Owned, id);
            } catch (const std::exception &) {
                // Not the launcher's to judge: it stays.
            }
        }
    } catch (const std::exception &) {
        // Left for a later start.
    }
}

LauncherSeams defaultLauncherSeams()
{
    return {makeSystemPlatform(), Identity::newUuid};
}

std::shared_ptr<WindowsInstallLauncher> makeInstallLauncher(const SoftwareDriverOptions &options, LauncherSeams seams)
{
    return std::make_shared<NativeLauncher>(options, std::move(seams));
}

} // namespace PetSoftware
