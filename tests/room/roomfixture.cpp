/*
 * Room test helpers that encode PNG layers and build scene maps with matching SHA-256 digests.
 * They serve bytes from memory through a reader that logs and can block each read, and they set up
 * a real application model and local tools on temporary folders. MemoryFiles keeps all state in
 * one mutex-guarded block, shared with every reader closure, which may run on a pool thread. A
 * gated read releases held, which waitUntilHeld waits on, and then blocks on gate until openGate.
 * ApplicationFixture creates the preferences before the application and destroys them in the
 * reverse order.
 */
#include "roomfixture.h"

#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "tools/linuxtools.h"
#include "tools/pulseaudiovolume.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <stdexcept>

namespace RoomTest {

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QString sha(const QByteArray &bytes)
{
    // toHex yields 64 lowercase hex characters, the form the scene's digest fields use.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QImage solid(const QSize &size, const QColor &colour)
{
    // ARGB32 keeps the fill colour's alpha, so a half-transparent colour gives a half-transparent
    // layer.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// File-local, taking doubles. tst_roomscene defines its own point that takes QVariants.
static QVariantMap point(double x, double y)
{
    return QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QVariantList rectangleWindows(double left, double top, double right, double bottom)
{
    // The outer list holds one polygon. Its four corners run from top-left to top-right,
    // bottom-right and bottom-left.
    return QVariantList{QVariantList{point(left, top), point(right, top), point(right, bottom), point(left, bottom)}};
}

QVariantMap sceneFor(int width, int height, const QByteArray &base, const QByteArray &sunny)
{
    // Layers are named base.png and sunny.png, so a reader must serve those names. The digests
    // come from the given bytes, so the integrity check passes unless a test replaces them.
    return QVariantMap{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("title"), QStringLiteral("窗边小屋")},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("windows"), rectangleWindows(0, 0, 0.5, 0.5)},
        {QStringLiteral("sunPatches"), QVariantList()},
        {QStringLiteral("lamp"), point(1, 1)},
        {QStringLiteral("lampRadius"), 0.02},
        {QStringLiteral("base"), QStringLiteral("base.png")},
        {QStringLiteral("sunny"), QStringLiteral("sunny.png")},
        {QStringLiteral("baseSHA256"), sha(base)},
        {QStringLiteral("sunnySHA256"), sha(sunny)},
    };
}

void MemoryFiles::set(const QString &name, const QByteArray &bytes)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->files.insert(name, bytes);
}

void MemoryFiles::closeGate()
{
    QMutexLocker lock(&m_shared->mutex);
    // Only reads that check the flag after this point wait. A read already past the check goes on.
    m_shared->gated = true;
}

void MemoryFiles::openGate()
{
    QMutexLocker lock(&m_shared->mutex);
    // The early return stops a second openGate from adding another batch of permits.
    if (!m_shared->gated)
        return;
    m_shared->gated = false;
    // Releases every read that is waiting and every later one.
    m_shared->gate.release(1000);
}

int MemoryFiles::reads(const QString &name) const
{
    QMutexLocker lock(&m_shared->mutex);
    // Counts every attempt, including reads of missing names and reads still waiting at the gate.
    return int(m_shared->log.count(name));
}

bool MemoryFiles::waitUntilHeld(int timeoutMs)
{
    // Takes one permit from held per gated read, so each call waits for one more read to reach the
    // gate. It returns false on timeout.
    return m_shared->held.tryAcquire(1, timeoutMs);
}

PetPlayback::ResourceReader MemoryFiles::reader()
{
    // The closure holds its own shared pointer, so the files, log and semaphores outlive the
    // MemoryFiles object.
    std::shared_ptr<Shared> shared = m_shared;
    return [shared](const QString &path, qint64 limit) -> PetPlayback::ReadResult {
        bool gated = false;
        {
            QMutexLocker lock(&shared->mutex);
            // The read is logged before it can block, so reads() already counts a read that is
            // waiting at the gate.
            shared->log.append(path);
            gated = shared->gated;
        }
        // The mutex is released before blocking, so the test can call openGate, set or reads while
        // this read waits.
        if (gated) {
            shared->held.release();
            shared->gate.acquire();
        }
        QMutexLocker lock(&shared->mutex);
        if (!shared->files.contains(path))
            return {QByteArray(), QStringLiteral("missing")};
        // Up to limit + 1 bytes are returned, so a caller can tell a file over the limit from one
        // exactly at it.
        return {shared->files.value(path).left(limit + 1), QString()};
    };
}

QString ApplicationFixture::builtInPack()
{
    // The content directory macro and "/K7" are joined at compile time.
    return QStringLiteral(MIPO_CONTENT_DIR "/K7");
}

ApplicationFixture::ApplicationFixture(const QString &contentDirectory)
    : m_pack(contentDirectory.isEmpty() ? builtInPack() : contentDirectory)
{
    // Preferences need a writable folder, so a failed temporary directory aborts construction.
    if (!m_profile.isValid())
        throw std::runtime_error("no temporary profile");
    m_preferences = std::make_unique<PreviewPreferences>(m_profile.path());
    m_app = std::make_unique<PreviewApplication>(m_preferences.get(), m_pack);
}

ApplicationFixture::~ApplicationFixture()
{
    // The application was given a raw pointer to the preferences, so it must go first.
    m_app.reset();
    m_preferences.reset();
}

void ApplicationFixture::install(PetPlayback::ResourceReader roomReader, const QVariantMap &scene)
{
    // The pack is read from its folder and the room through the given reader. The scene map is
    // passed with them into one prepared set.
    m_app->installResources(
        PreviewApplication::prepareResources(PetPlayback::makeFolderReader(m_pack), std::move(roomReader), scene));
}

void ApplicationFixture::destroyApp()
{
    // Preferences stay alive; app() returns null from here on.
    m_app.reset();
}

void ApplicationFixture::reload()
{
    m_app->reloadResources();
}

RoomTools::RoomTools()
{
    // The program check always answers false. The volume control points at a socket path inside
    // the temporary folder, so no real sound server is used.
    auto native = std::make_shared<PetTools::LinuxTools>(
        [](const QString &) { return false; },
        PulseAudioVolume(QStringLiteral("unix:") + m_temp.filePath(QStringLiteral("no-sound-server"))));
    // Tool state is kept under the temporary folder's "tools" entry.
    m_tools = std::make_unique<LocalTools>(m_temp.filePath(QStringLiteral("tools")), QStringLiteral("profile-room"),
                                           QStringLiteral("pet-room"), native);
}

RoomTools::~RoomTools() = default;

QString RoomTools::room() const
{
    const QVariantMap room = m_tools->room();
    QStringList parts;
    // The fixed key order gives the string its "mode,fixedWeather,fixedPhase,motion" layout.
    for (const char *key : {"mode", "fixedWeather", "fixedPhase", "motion"})
        parts.append(room.value(QString::fromLatin1(key)).toString());
    return parts.join(QLatin1Char(','));
}

bool RoomTools::fix(const QString &weather, const QString &phase)
{
    // Always sets fixed mode with standard motion; only weather and phase vary.
    return m_tools->setRoom(QStringLiteral("fixed"), weather, phase, QStringLiteral("standard"));
}

} // namespace RoomTest
