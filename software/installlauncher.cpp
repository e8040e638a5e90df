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

bool samePath(const QString &a, const QString &b)
{
    // Names differing only in case are different files here.
    return a == b;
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
        const QString root = cleanLocalPath(m_platform, QDir::cleanPath(QDir(m_cacheRoot).absolutePath()));
        requireHandoff(!root.startsWith(installBaseDirectory(m_platform), Qt::CaseInsensitive));
        // The cache and every folder from the user's data folder down to it are the user's alone, so
        // nobody else can rename a staging folder or put another in its place.
        requireHandoff(StoragePaths::makePrivateFolders(m_platform.localDataFolder(), root)
                       == StoragePaths::FolderCheck::Ok);
        cleanLocalPath(m_platform, root);

        const QString folder = root + QStringLiteral("/update-") + Identity::newUuid();
        createPrivateDirectory(m_platform, folder);
        m_stagePath = folder;
        m_folder = openNoFollow(m_platform, folder, 0, true);

        // The helper uses the system's Qt and OpenSSL on this platform: it is copied alone, runnable by
        // its owner alone, whole or not at all.
        const QString name = QLatin1String(kHelperFileName);
        const QByteArray bytes =
            readFileNoFollow(m_platform, QFileInfo(m_ownPath).absolutePath() + QLatin1Char('/') + name, kCopyLimit);
        const QString copy = folder + QLatin1Char('/') + name;
        requireHandoff(StateFile::writeNewFile(copy, bytes, StateFile::kOwnerProgram) == StateFile::Status::Ok);
        requirePrivateFile(m_platform, copy);
        // The copy checked here is the file that launch starts.
        Handle helper = openNoFollow(m_platform, copy, kCopyLimit, false);
        requireHandoff(sha256OfHandle(m_platform, *helper) == sha256Hex(bytes));
        m_helper = std::move(helper);
        return folder;
    }

    void checkStagedManifest(const QString &folder) override
    {
        requireHandoff(!m_process && folder == m_stagePath && !folder.isEmpty());
        requireTrustedOwner(m_platform, folder);
        requirePrivateFile(m_platform, folder + QStringLiteral("/release.json"));
    }

    void verifyStaged(const QString &folder) override
    {
        requireHandoff(!m_process && folder == m_stagePath && !folder.isEmpty());
        requireTrustedOwner(m_platform, folder);
        requireTrustedOwner(m_platform, folder + QStringLiteral("/release.json"));
        const QByteArray document =
            readFileNoFollow(m_platform, folder + QStringLiteral("/release.json"), kReleaseDocumentLimit);
        const ReleaseManifest manifest = verifyReleaseManifest(document, m_key, m_currentBuild, m_clock.wall() / 1000);
        requirePrivateFile(m_platform, folder + QLatin1Char('/') + manifest.file);
    }

    void launch(const QString &folder, const ReleaseManifest &manifest) override
    {
        requireHandoff(!m_process && folder == m_stagePath && !folder.isEmpty());
        m_committed = false;
        const InstallState state = readCurrentInstallState(m_platform);
        requireHandoff(samePath(m_ownPath, installedExecutablePath(m_platform, state)));
        manifest.checkReleaseIsNewer(state, m_currentBuild);
        requireTrustedOwner(m_platform, folder);
        m_folder.reset();
        m_folder = openNoFollow(m_platform, folder, 0, true);

        const QString id = m_seams.newHandoffId();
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
        const EntryInfo named = m_platform.inspect(helper);
        const EntryInfo checked = m_platform.inspect(*m_helper);
        requireHandoff(named.exists && !named.link && named.device == checked.device && named.inode == checked.inode);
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
        requireTrustedOwner(m_platform, m_stagePath);
        QStringList names;
        requireHandoff(m_platform.entries(m_stagePath, kStageEntryLimit, &names));
        for (const QString &name : names) {
            const QString entry = m_stagePath + QLatin1Char('/') + name;
            const EntryInfo info = m_platform.inspect(entry);
            requireHandoff(info.exists && info.regular && !info.link);
            requireTrustedOwner(m_platform, entry);
            openNoFollow(m_platform, entry, kEntryLimit, false);
        }
        for (const QString &name : names)
            requireHandoff(m_platform.removeFile(m_stagePath + QLatin1Char('/') + name));
        m_helper.reset();
        m_folder.reset();
        requireHandoff(m_platform.removeFolder(m_stagePath));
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

LauncherSeams defaultLauncherSeams()
{
    return {makeSystemPlatform(), Identity::newUuid};
}

std::shared_ptr<WindowsInstallLauncher> makeInstallLauncher(const SoftwareDriverOptions &options, LauncherSeams seams)
{
    return std::make_shared<NativeLauncher>(options, std::move(seams));
}

} // namespace PetSoftware
