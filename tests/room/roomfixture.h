#pragma once

#include "storage/resourcereader.h"
#include "tools/localtools.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <atomic>
#include <memory>

class PreviewApplication;
class PreviewPreferences;

namespace RoomTest {

QByteArray pngOf(const QImage &image);
QString sha(const QByteArray &bytes);
QImage solid(const QSize &size, const QColor &colour);

// A polygon list of one rectangle, in fractions of the room.
QVariantList rectangleWindows(double left, double top, double right, double bottom);

// A valid scene map for two layers of the given bytes (digests filled in); the window covers
// the room's upper-left quarter and the lamp sits in the lower-right corner.
QVariantMap sceneFor(int width, int height, const QByteArray &base, const QByteArray &sunny);

// In-memory files served to a pool thread. Every read is logged; with the gate closed a read waits
// until the test opens it, so a decode is known to be in flight.
class MemoryFiles
{
public:
    void set(const QString &name, const QByteArray &bytes);
    void closeGate();
    void openGate();
    int reads(const QString &name) const;
    // Blocks the test until a read has reached the closed gate.
    bool waitUntilHeld(int timeoutMs = 5000);
    PetPlayback::ResourceReader reader();

private:
    struct Shared {
        mutable QMutex mutex;
        QMap<QString, QByteArray> files;
        QStringList log;
        bool gated = false;
        QSemaphore gate;
        QSemaphore held;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// A real application model on a temporary profile over the built-in action pack, with the
// room content the test chooses.
class ApplicationFixture
{
public:
    // contentDirectory: the pack folder (K7); empty uses the built-in pack from the source tree.
    explicit ApplicationFixture(const QString &contentDirectory = {});
    ~ApplicationFixture();

    PreviewApplication *app() const { return m_app.get(); }
    PreviewPreferences *preferences() const { return m_preferences.get(); }
    static QString builtInPack();

    // Installs the built-in pack with this room reader and map; the model rebuilds its player.
    void install(PetPlayback::ResourceReader roomReader, const QVariantMap &scene);
    // Builds the player from the pack alone (the room comes from the pack's manifest).
    void reload();
    // Destroys the application model now.
    void destroyApp();

private:
    QTemporaryDir m_profile;
    QString m_pack;
    std::unique_ptr<PreviewPreferences> m_preferences;
    std::unique_ptr<PreviewApplication> m_app;
};

// Stands in for the local tools: the room settings and the atmosphere the room window reads.
// The real local tools on a throw-away profile, on this machine's backends without its sound server or
// programs: the room window reads the room and its atmosphere from them and asks them for a new room.
class RoomTools
{
public:
    RoomTools();
    ~RoomTools();

    LocalTools *tools() const { return m_tools.get(); }
    // The room as the buttons name it: "mode,fixedWeather,fixedPhase,motion".
    QString room() const;
    // A fixed look, as a person picks it under the room's settings.
    bool fix(const QString &weather, const QString &phase);

private:
    QTemporaryDir m_temp;
    std::unique_ptr<LocalTools> m_tools;
};

} // namespace RoomTest
