#pragma once

#include "playback/pack/actioncatalog.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QWindow;

namespace PetPlayback {

class AudioDeviceBinding;
class AudioOutputSource;
class SessionNotifications;
class SharedFrameStore;
class WindowLifecycleObserver;

// Plays the clips of one pet instance: turns the time elapsed since a run started into a frame,
// publishes that frame for the sprite item, plays the clip's sound in step with it and returns to
// the resting clip "idle" after a non-looping run. Pauses itself while none of its hosts is visible.
// GUI thread only.
class PetPlaybackController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID CONSTANT)
    Q_PROPERTY(QString action READ action NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY stateChanged)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
    Q_PROPERTY(int displayedFrame READ displayedFrame NOTIFY frameChanged)

public:
    // Nanoseconds of a monotonic clock.
    using MonotonicClock = std::function<qint64()>;

    // What the controller reads from the machine; an empty member means this machine's own.
    struct Environment {
        MonotonicClock clock;
        std::shared_ptr<AudioOutputSource> audioOutputs;
        std::shared_ptr<SessionNotifications> sessionNotifications;
    };

    static constexpr int TickIntervalMs = 8;
    static constexpr qint64 AudioPrepareTimeoutNs = 5000000000LL;

    // Throws std::invalid_argument unless the store is alive, the catalog has an "idle" clip and the
    // store accepts the instance id.
    PetPlaybackController(SharedFrameStore *store, ActionCatalog catalog, QString instanceID,
                          QObject *parent = nullptr, Environment environment = {});
    ~PetPlaybackController() override;

    QString instanceID() const;
    QString action() const;
    QString status() const;
    QString error() const;
    bool playing() const;
    bool paused() const;
    bool audioEnabled() const;
    void setAudioEnabled(bool enabled);
    QVariantList actions() const;
    int displayedFrame() const;

    Q_INVOKABLE bool playAction(const QString &id);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void clear();

    bool startRun(const QString &id, bool wholeRun);
    bool playActionWholeRun(const QString &id);
    bool hold(const QString &action, double position);
    bool holdFrame(const QString &action, int frame);
    bool seek(qint64 ms);
    quint64 runSerial() const;
    bool isPresenting() const;
    bool pauseRequested() const;
    bool hostSuspended() const;
    QImage displayedImage() const;
    ClipPresentation presentation() const;

    void setPetWindowHost(QWindow *window);
    void setRoomWindowHost(QWindow *window);
    void setSettingsWindowHost(QWindow *window);
    void setDashboardActive(bool active);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Diagnostics: the sound failure of the run, the current sound generation, the binding of the
    // prepared sound (null when none) and the lifecycle observer of the pet window.
    QString audioError() const;
    quint64 audioGeneration() const;
    AudioDeviceBinding *audioBinding() const;
    WindowLifecycleObserver *lifecycleObserver() const;

public slots:
    // One step of playback; the 8 ms timer calls it, and so does every event that can change the frame.
    void tick();
    void onAudioReady(const QString &instance, quint64 generation, const QByteArray &bytes, const QString &error);

signals:
    void stateChanged();
    void frameChanged();
    void actionFinished(const QString &id);
    void playbackCompleted(const QString &id, quint64 run, bool successful);

private:
    void onResourceFailed(const QString &key, const QString &text);
    void onStoreDestroyed();
    void onMediaStatusChanged(int status, quint64 generation);
    void onMediaError(const QString &text, quint64 generation);
    void prepareAudio(const QByteArray &bytes, quint64 generation);
    void releaseAudio();
    void discardSoundObjects();
    void updateState();
    void setError(const QString &text);
    void evaluateHosts();
    void replaceHost(int slot, QWindow *window);
    bool isCurrent(quint64 run, const QString &action) const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
