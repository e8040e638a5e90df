/*
 * Runs one Windows update at a time from the Qt event loop. check fetches the signed release
 * document, and a verified newer release is staged through the launcher, which then receives the
 * installer streamed from the network while its size and hash are tracked. install then hands the
 * folder to the helper and quits once the helper signals ready. Every network callback carries the
 * serial of the download that started it, and cancel or a new download bumps that serial, so late
 * callbacks are dropped. A 100 ms timer enforces the download and ready deadlines and rechecks the
 * caller's permission; m_ready, m_installing and m_committed advance in that order, and after a
 * commit nothing is undone.
 */
#include "software/softwaredriver.h"

#include "net/jsonhttp.h"
#include "net/streamedget.h"
#include "storage/clock.h"
#include "storage/statefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkReply>

#include <stdexcept>

namespace PetSoftware {

SoftwareDriver::~SoftwareDriver() = default;

namespace {

// The timer also paces the launcher's polling, so the ready signal is noticed at most about 100 ms
// late.
constexpr int kTickMs = 100;
constexpr int kTransferTimeoutMs = 15000;
// Deadlines the timer measures for a whole download from its start: 30 s for the release document
// and ten minutes for the installer. The helper then gets 15 s from launch to signal ready.
constexpr qint64 kMetadataDeadlineMs = 30000;
constexpr qint64 kInstallerDeadlineMs = 600000;
constexpr qint64 kReadyDeadlineMs = 15000;
// Largest read per pass; readInstaller shrinks it near the declared size.
constexpr qint64 kChunk = 65536;
const QByteArray kUserAgent = QByteArrayLiteral("MipoQt-WindowsUpdater/1");

// Status texts handed to report; each failure text goes through fail, which cancels first.
const QString kConfigurationWrong = QStringLiteral("Windows 更新频道配置不正确。");
const QString kLatest = QStringLiteral("已是最新版本。");
const QString kDownloading = QStringLiteral("正在下载已验证的 Windows 更新…");
const QString kVerified = QStringLiteral("新版本 %1 已验证，可以退出并安装。");
const QString kPreparing = QStringLiteral("正在准备安全退出与安装…");
const QString kQuitting = QStringLiteral("正在退出并安装，完成后会重新打开。");
const QString kDownloadCancelled = QStringLiteral("下载已取消。");
const QString kNotInstalled = QStringLiteral("未安装。");
const QString kStateChanged = QStringLiteral("当前互动状态已变化，更新已取消。");
const QString kTooLarge = QStringLiteral("更新文件超过声明大小，未安装。");
const QString kSaveFailed = QStringLiteral("更新文件保存失败，保留当前安装。");
const QString kIncomplete = QStringLiteral("更新下载未完成，保留当前安装。");
const QString kTimedOut = QStringLiteral("更新下载超时，保留当前安装。");
const QString kCheckFailed = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kInstallRefused = QStringLiteral("安装准备未通过，当前应用继续运行。");
const QString kHelperFailed = QStringLiteral("安装准备失败，当前应用继续运行。");
const QString kNotQuit = QStringLiteral("未退出应用。");
const QString kHandoffFailed = QStringLiteral("无法交接安装，当前应用继续运行。");

// No request carries or keeps a cookie.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    // Returning false keeps nothing, so a cookie a reply sets is dropped and never sent back.
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

class WindowsDriver final : public QObject, public SoftwareDriver
{
public:
    WindowsDriver(SoftwareDriverOptions options, std::function<bool()> permitted, std::function<void(QString)> report,
                  std::shared_ptr<WindowsInstallLauncher> launcher, SoftwareDriverSeams seams)
        : m_options(std::move(options))
        , m_permitted(std::move(permitted))
        , m_report(std::move(report))
        , m_launcher(std::move(launcher))
        , m_seams(std::move(seams))
    {
        m_network = m_seams.network ? m_seams.network(this) : new QNetworkAccessManager(this);
        // With the manual policy a redirect comes back as a non-200 reply, so the download ends as
        // incomplete instead of being followed.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->setCookieJar(new NoCookies(m_network));
        m_tick.setInterval(kTickMs);
        // startDownload starts the timer; tick stops it once the driver is idle or committed.
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

    ~WindowsDriver() override
    {
        // Withdraws an unfinished handoff and removes its staging folder through the launcher;
        // after a commit cancel does nothing, leaving the folder to the helper.
        cancel();
        m_launcher.reset();
    }

    // Busy while a download runs, while a verified installer waits to be installed, and while a
    // launched helper is awaited.
    bool busy() const override { return m_reply || m_ready || m_installing; }
    bool canInstall() const override { return m_ready && !m_installing && !m_committed; }
    bool canShowWindow() const override { return false; }
    void showWindow() override {}

    void check(const QUrl &url) override
    {
        // A check while anything is in progress, after a commit, or without permission is ignored
        // without a report.
        if (m_reply || m_ready || m_installing || m_committed || !permitted())
            return;
        m_checkUrl = releaseManifestUrl(url);
        if (m_checkUrl.isEmpty()) {
            m_report(kConfigurationWrong);
            return;
        }
        startDownload(m_checkUrl, false);
    }

    void cancel() override
    {
        if (m_committed)
            return;
        // Bumped first, so a callback still queued for the aborted reply, or one delivered by
        // abort itself, sees a stale serial and returns.
        ++m_serial;
        if (m_reply) {
            QNetworkReply *reply = m_reply;
            m_reply = nullptr;
            reply->abort();
            reply->deleteLater();
        }
        // The partly written installer file is dropped before the launcher's cleanup empties the
        // folder.
        if (m_installer) {
            m_installer->cancel();
            m_installer.reset();
        }
        m_ready = m_installing = m_installerMode = false;
        m_metadata.clear();
        m_checkUrl.clear();
        if (m_launcher)
            m_launcher->cleanup();
    }

    void install() override
    {
        if (!m_ready || m_installing || m_committed || !permitted())
            return;
        try {
            const InstallState state = m_launcher->currentInstall();
            // Rechecked against the install as it is now, since time may have passed since the
            // check; a document past its expiry (in seconds) is refused too.
            m_manifest.checkReleaseIsNewer(state, m_options.currentBuild);
            if (m_options.clock.wall() / 1000 >= m_manifest.expiresAt)
                throw std::runtime_error("expired");
            m_launcher->launch(m_stageFolder, m_manifest);
            m_installing = true;
            // m_clock restarts here so tick times the 15 s ready wait from the launch.
            m_clock = m_options.clock.tick();
            m_report(kPreparing);
        } catch (const std::exception &) {
            fail(kInstallRefused);
        }
    }

private:
    bool permitted() const
    {
        try {
            // A permission callback that throws counts as a refusal.
            return m_permitted();
        } catch (...) {
            return false;
        }
    }

    void fail(const QString &text)
    {
        cancel();
        m_report(text);
    }

    void startDownload(const QUrl &url, bool installerMode)
    {
        m_installerMode = installerMode;
        m_metadata.clear();
        m_head.clear();
        m_received = 0;
        // Count, head and hash restart so each download is measured on its own.
        m_digest.reset();
        m_clock = m_options.clock.tick();
        const quint64 serial = ++m_serial;
        if (!m_tick.isActive())
            m_tick.start();
        if (installerMode) {
            m_reply = StreamedGet::start(
                *m_network, url, kTransferTimeoutMs, kUserAgent, this,
                [this, serial](QNetworkReply *reply) { readInstaller(serial, reply); },
                [this, serial](QNetworkReply *reply, const StreamedGet::Outcome &outcome) {
                    installerFinished(serial, reply, outcome);
                });
            return;
        }
        JsonHttp::Request request;
        request.url = url;
        request.post = false;
        request.userAgent = kUserAgent;
        request.timeoutMs = kTransferTimeoutMs;
        request.maxBytes = kReleaseDocumentLimit;
        // The tick keeps the deadline of the whole download.
        const JsonHttp::ArmDeadline noDeadline = [](QNetworkReply *, int, std::function<void()>) {};
        m_reply = JsonHttp::send(*m_network, request, this,
                                 [this, serial](const JsonHttp::Result &result) { metadataFinished(serial, result); },
                                 noDeadline);
    }

    void readInstaller(quint64 serial, QNetworkReply *reply)
    {
        if (serial != m_serial)
            return;
        if (!permitted()) {
            fail(kDownloadCancelled);
            return;
        }
        const qint64 limit = m_manifest.bytes;
        while (reply->isOpen() && reply->bytesAvailable() > 0) {
            // Asks for at most one byte past the declared size, so an overlong body is caught
            // without buffering more. With bytes 100 and 90 received, up to 11 are read, and 101
            // fails as too large; at exactly 100 one more byte is requested and any byte is too
            // many.
            const QByteArray chunk = reply->read(qMin(kChunk, limit - m_received + 1));
            if (chunk.isEmpty())
                break;
            m_received += chunk.size();
            if (m_received > limit) {
                fail(kTooLarge);
                return;
            }
            // The first two bytes are gathered across chunks for the runnable-format check: a
            // one-byte first chunk adds one byte, and the next chunk adds the other.
            if (m_head.size() < 2)
                m_head.append(chunk.left(2 - m_head.size()));
            m_digest.addData(chunk);
            // No open installer file, or a failed write, abandons the download.
            if (!m_installer || m_installer->write(chunk) != StateFile::Status::Ok) {
                fail(kSaveFailed);
                return;
            }
        }
    }

    // Where both downloads end; false when the end is a failure, which has been reported.
    bool downloadEnded(bool tooLarge, bool incomplete)
    {
        // Cleared before any fail, so cancel does not abort a reply that has already finished.
        m_reply = nullptr;
        // Permission is judged first, then size, then completeness; any of them reports and clears
        // the driver.
        if (!permitted())
            fail(kNotInstalled);
        else if (tooLarge)
            fail(kTooLarge);
        else if (incomplete)
            fail(kIncomplete);
        else
            return true;
        return false;
    }

    void installerFinished(quint64 serial, QNetworkReply *reply, const StreamedGet::Outcome &outcome)
    {
        if (serial != m_serial)
            return;
        // Drains bytes that arrived with the finish; that read may itself fail and bump the
        // serial, hence the second check.
        readInstaller(serial, reply);
        if (serial != m_serial || !downloadEnded(false, outcome.failed || outcome.http != 200))
            return;
        try {
            const QString digest = QString::fromLatin1(m_digest.result().toHex());
            // Exact size, a runnable head for this platform and the hex digest matching the
            // document's text; only then is the file committed under its name.
            if (m_received != m_manifest.bytes || !m_seams.launcher.platform->isRunnableMagic(m_head) || digest != m_manifest.sha256
                || m_installer->commit() != StateFile::Status::Ok)
                throw std::runtime_error("installer integrity");
            m_installer.reset();
            // Reads the staged document again from the folder and opens the installer it names, so
            // what install launches is what was checked.
            m_launcher->verifyStaged(m_stageFolder);
            m_installerMode = false;
            m_ready = true;
            m_report(kVerified.arg(m_manifest.version));
        } catch (const std::exception &) {
            fail(kCheckFailed);
        }
    }

    void metadataFinished(quint64 serial, const JsonHttp::Result &result)
    {
        if (serial != m_serial
            || !downloadEnded(result.code == JsonHttp::Result::Code::TooLarge, !result.ok() || result.http != 200))
            return;
        m_metadata = result.body;
        try {
            m_manifest = verifyReleaseManifest(m_metadata, m_options.releaseKey, m_options.currentBuild,
                                               m_options.clock.wall() / 1000);
            const InstallState state = m_launcher->currentInstall();
            // Same sequence, build and payload hash as installed means there is nothing to do, and
            // nothing is staged.
            if (state.sequence == m_manifest.sequence && m_options.currentBuild == m_manifest.build
                && state.payloadSHA256 == m_manifest.payloadSHA256) {
                m_report(kLatest);
                return;
            }
            // A release that is not newer throws here and is reported as a failed check.
            m_manifest.checkReleaseIsNewer(state, m_options.currentBuild);
            // stage first cleans up any earlier staging and sweeps ended handoffs before making a
            // new folder.
            m_stageFolder = m_launcher->stage();
            // Both files are new in the new folder, the owner's alone whatever the umask; the helper runs
            // the installer, and nobody else may even read it.
            // Written into the folder as it was opened, so a folder renamed away and replaced never gets them.
            if (StateFile::writeNewFile(m_launcher->stagingFolder(), QLatin1String(kReleaseFileName), m_metadata)
                != StateFile::Status::Ok)
                throw std::runtime_error("metadata write");
            // Confirms that the document just written is a private file in the folder still named
            // by m_stageFolder.
            m_launcher->checkStagedManifest(m_stageFolder);
            // The installer is created new in the staged folder under the document's file name and
            // committed only after every check in installerFinished.
            m_installer = std::make_unique<StateFile::AtomicFile>(m_launcher->stagingFolder(), m_manifest.file,
                                                                  StateFile::kOwnerProgram,
                                                                  StateFile::AtomicFile::Place::New);
            if (m_installer->open() != StateFile::Status::Ok)
                throw std::runtime_error("installer write");
            const QUrl url = installerUrl(m_checkUrl, m_manifest);
            // An installer address that installerUrl rejects for this check address refuses the
            // release.
            if (url.isEmpty())
                throw std::runtime_error("archive origin");
            m_report(kDownloading);
            startDownload(url, true);
        } catch (const std::exception &) {
            fail(kCheckFailed);
        }
    }

    // Runs from a download's start while the driver is busy; idle, it has nothing to watch.
    void tick()
    {
        if (m_committed || !busy()) {
            m_tick.stop();
            return;
        }
        // Losing permission ends even a verified installer that is waiting for install.
        if ((m_reply || m_ready || m_installing) && !permitted()) {
            fail(kStateChanged);
            return;
        }
        const qint64 elapsed = m_options.clock.tick() - m_clock;
        // The download deadline applies only while a reply runs; after launch m_reply is null and
        // the ready deadline takes over.
        if (m_reply && elapsed > (m_installerMode ? kInstallerDeadlineMs : kMetadataDeadlineMs)) {
            fail(kTimedOut);
            return;
        }
        if (!m_installing)
            return;
        const int state = m_launcher->poll();
        // 2 means the helper is gone. A helper that still answers 0 at 15.1 s after install is
        // treated as failed, like one that exited.
        if (state == 2 || elapsed > kReadyDeadlineMs) {
            fail(kHelperFailed);
            return;
        }
        if (state != 1)
            return;
        // This is the last check before the point of no return: permission and the document's
        // expiry, in seconds.
        if (!permitted() || m_options.clock.wall() / 1000 >= m_manifest.expiresAt) {
            fail(kNotQuit);
            return;
        }
        try {
            // commit signals the helper; the flags set below make cancel and cleanup no-ops, so
            // the folder stays for the helper.
            m_launcher->commit();
        } catch (const std::exception &) {
            fail(kHandoffFailed);
            return;
        }
        m_installing = false;
        m_committed = true;
        m_ready = false;
        m_report(kQuitting);
        // Quitting goes through the seam; by default it ends the QCoreApplication loop.
        m_seams.quit();
    }

    const SoftwareDriverOptions m_options;
    const std::function<bool()> m_permitted;
    const std::function<void(QString)> m_report;
    std::shared_ptr<WindowsInstallLauncher> m_launcher;
    const SoftwareDriverSeams m_seams;
    QNetworkAccessManager *m_network = nullptr;
    QTimer m_tick;
    qint64 m_clock = 0;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<StateFile::AtomicFile> m_installer;
    QCryptographicHash m_digest {QCryptographicHash::Sha256};
    QByteArray m_metadata;
    QByteArray m_head;
    QUrl m_checkUrl;
    QString m_stageFolder;
    ReleaseManifest m_manifest;
    quint64 m_serial = 0;
    qint64 m_received = 0;
    bool m_installerMode = false;
    bool m_ready = false;
    bool m_installing = false;
    bool m_committed = false;
};

} // namespace

SoftwareDriverSeams defaultSoftwareDriverSeams()
{
    SoftwareDriverSeams seams;
    seams.quit = [] { QCoreApplication::quit(); };
    return seams;
}

std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()> permitted, std::function<void(QString)> report,
                                                   SoftwareDriverOptions options)
{
    return makeSoftwareDriverWith(std::move(permitted), std::move(report), std::move(options),
                                  defaultSoftwareDriverSeams());
}

std::unique_ptr<SoftwareDriver> makeSoftwareDriverWith(std::function<bool()> permitted,
                                                       std::function<void(QString)> report,
                                                       SoftwareDriverOptions options, SoftwareDriverSeams seams)
{
    // A release key that is not exactly 32 bytes, or a build below 1, yields no driver.
    if (options.releaseKey.size() != 32 || options.currentBuild < 1)
        return nullptr;
    // As the program starts, what earlier handoffs left goes, also where this program is not the
    // installed one (the update it started has installed another, or it runs from a build folder).
    sweepEndedHandoffs(options.cacheRoot, *seams.launcher.platform);
    std::shared_ptr<WindowsInstallLauncher> launcher;
    try {
        // The launcher throws unless this program runs from its installation with the installed
        // build; then no driver is made, though the sweep has already run.
        launcher = makeInstallLauncher(options, seams.launcher);
    } catch (const std::exception &) {
        return nullptr;
    }
    return std::make_unique<WindowsDriver>(std::move(options), std::move(permitted), std::move(report),
                                           std::move(launcher), std::move(seams));
}

} // namespace PetSoftware
