/*
 * Binds a QMediaPlayer to a fresh QAudioOutput on the default output device, and rebuilds that
 * output when the device set changes. start() subscribes to the device source and asks for an
 * immediate refresh; later change notifications ask for delayed ones. Once the due time is
 * reached, refresh() decides whether to bind, detach or give up. Each bind spends one of
 * MaxBindings, binds stay at least MinBindIntervalMs apart, and when the budget is gone the
 * binding degrades for good. stop() also runs when the player is destroyed, and it is final. Every
 * step appends to a capped in-memory JSON log.
 */
#include "playback/audiodevicebinding.h"

#include "playback/audiooutputsource.h"
#include "playback/diagnosticclock.h"
#include "playback/mediadevicesaudiooutputsource.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

class AudioDeviceBinding::Private
{
public:
    std::function<int()> currentGeneration;
    std::function<void(const QString &)> onFailure;
    QPointer<QMediaPlayer> player;
    QPointer<QObject> playerWatch;
    QString ownerInstanceID;
    std::shared_ptr<AudioOutputSource> devices;
    QMetaObject::Connection devicesConnection;
    QTimer *refreshTimer = nullptr;
    Clock clock;
    // The clock reading taken at construction; now() reports time relative to it, and that time is
    // compared against the millisecond constants.
    qint64 clockBase = 0;
    QAudioOutput *output = nullptr;
    bool refreshPending = false;
    bool bound = false;
    bool stopped = false;
    bool degraded = false;
    int bindings = 0;
    // The time at which the pending refresh may act; it only means something while refreshPending
    // is set.
    qint64 dueMs = 0;
    // Stays -1 until the first bind, so the first bind need not wait MinBindIntervalMs.
    qint64 lastBindMs = -1;
    bool enabled = false;
    bool started = false;
    bool muted = false;
    float volume = 0.35f;
    QString deviceIdSha256;
    QJsonArray log;
    quint64 dropped = 0;
};

AudioDeviceBinding::AudioDeviceBinding(QObject *player, const QString &ownerInstanceID, QObject *parent,
                                       std::shared_ptr<AudioOutputSource> devices, Clock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    auto *mediaPlayer = qobject_cast<QMediaPlayer *>(player);
    // Anything that is not a QMediaPlayer, or an owner ID that is blank after trimming, throws
    // before any state is built.
    if (!mediaPlayer || ownerInstanceID.trimmed().isEmpty())
        throw std::invalid_argument("Audio binding requires a player and local owner instance ID");
    d->player = mediaPlayer;
    d->ownerInstanceID = ownerInstanceID;
    d->devices = devices ? std::move(devices) : std::make_shared<MediaDevicesAudioOutputSource>();
    d->clock = std::move(clock);
    d->clockBase = d->clock.tick();
    d->refreshTimer = new QTimer(this);
    d->refreshTimer->setObjectName(QStringLiteral("audioRefresh"));
    d->refreshTimer->setSingleShot(true);
    d->refreshTimer->setTimerType(Qt::PreciseTimer);
    connect(d->refreshTimer, &QTimer::timeout, this, &AudioDeviceBinding::refresh);
    // QMediaPlayer drops its own connections, destroyed() included, as its destructor starts; a
    // child object still reports the end of the player.
    d->playerWatch = new QObject(mediaPlayer);
    connect(d->playerWatch, &QObject::destroyed, this, [this] {
        d->player = nullptr;
        stop();
    });
}

// stop() detaches and deletes the output while the player pointer is still known. Deleting the
// watcher afterwards fires its destroyed handler, whose stop() then returns at once.
AudioDeviceBinding::~AudioDeviceBinding()
{
    stop();
    dropOutput();
    delete d->playerWatch;
}

void AudioDeviceBinding::setCurrentGeneration(std::function<int()> callback)
{
    d->currentGeneration = std::move(callback);
}

void AudioDeviceBinding::setOnFailure(std::function<void(const QString &)> callback)
{
    d->onFailure = std::move(callback);
}

void AudioDeviceBinding::setVolume(float volume)
{
    // NaN becomes 0 and anything else is clamped to [0, 1], so 1.7 gives 1.0. The value is also
    // kept for outputs created later.
    d->volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (d->output)
        d->output->setVolume(d->volume);
}

void AudioDeviceBinding::start(bool enabled)
{
    // Only the first call counts. A disabled start leaves enabled false, so every later refresh
    // request is ignored.
    if (d->started)
        return;
    d->started = true;
    d->enabled = enabled;
    if (!enabled) {
        log(QStringLiteral("muted-scenario"));
        return;
    }
    // Device change notifications take the delayed path, so a burst of them coalesces into one
    // refresh.
    d->devicesConnection = connect(d->devices.get(), &AudioOutputSource::outputsChanged, this,
                                   [this] { requestRefresh(QStringLiteral("audioOutputsChanged"), false); });
    requestRefresh(QStringLiteral("initial"), true);
}

void AudioDeviceBinding::requestRefresh(const QString &reason, bool immediate)
{
    if (!d->enabled || d->stopped || d->degraded)
        return;
    const qint64 current = now();
    if (!d->refreshPending) {
        d->refreshPending = true;
        // The due time is set only when no refresh is pending, so later requests never push it
        // back. Example: last bind at 1000, now 1200, a delayed request: max(1500, 1350) = 1500,
        // and the timer is armed for 300. The very first request has lastBindMs -1 and is due at
        // once.
        const qint64 earliest = d->lastBindMs < 0 ? current : d->lastBindMs + MinBindIntervalMs;
        d->dueMs = std::max(earliest, current + (immediate ? 0 : NotificationDelayMs));
    }
    log(QStringLiteral("refresh.request"), reason);
    // An immediate request still binds only if the refresh is already due; otherwise refresh()
    // re-arms the timer itself.
    if (immediate)
        refresh();
    else if (d->refreshPending && !d->refreshTimer->isActive())
        d->refreshTimer->start(static_cast<int>(std::max<qint64>(0, d->dueMs - current)));
}

void AudioDeviceBinding::refresh()
{
    if (d->stopped || d->degraded || !d->player)
        return;

    const AudioOutputSource::Device device = d->devices->defaultOutput();
    // A default device counts only when it has an id, is an output, and still appears in the
    // current list of outputs.
    const bool found = !device.id.isEmpty() && device.output && d->devices->outputIds().contains(device.id);

    enum class Outcome { None, Bind, Exhausted, Detached };
    Outcome outcome = Outcome::None;
    const qint64 current = now();
    // Nothing is decided before the due time. A refresh with no pending request falls through as
    // None and only logs.
    if (d->refreshPending && current >= d->dueMs) {
        d->refreshPending = false;
        if (found && d->bindings < MaxBindings) {
            ++d->bindings;
            d->lastBindMs = current;
            d->bound = true;
            outcome = Outcome::Bind;
        } else if (found) {
            d->degraded = true;
            d->bound = false;
            outcome = Outcome::Exhausted;
        } else {
            // No usable device: the outcome is Detached only if an output was bound before,
            // otherwise nothing changes.
            outcome = d->bound ? Outcome::Detached : Outcome::None;
            d->bound = false;
        }
    }
    if (d->refreshPending) {
        // Not yet due: the timer is armed again for the remaining time, with at least 1 ms.
        d->refreshTimer->start(static_cast<int>(std::max<qint64>(1, d->dueMs - current)));
        return;
    }
    if (outcome == Outcome::None) {
        log(QStringLiteral("refresh.no-output"));
        return;
    }

    // Volume and mute changed directly on the old output carry over to the new one.
    if (d->output) {
        d->volume = d->output->volume();
        d->muted = d->output->isMuted();
    }
    dropOutput();
    switch (outcome) {
    case Outcome::Bind:
        // Each bind builds a new QAudioOutput rather than moving the old one to another device.
        d->output = new QAudioOutput(d->devices->audioDevice(device.id));
        d->output->setVolume(d->volume);
        d->output->setMuted(d->muted);
        d->player->setAudioOutput(d->output);
        // Only a SHA-256 hex digest of the device id is kept and logged.
        d->deviceIdSha256 =
            QString::fromLatin1(QCryptographicHash::hash(device.id, QCryptographicHash::Sha256).toHex());
        log(QStringLiteral("output.bound-fresh"));
        break;
    case Outcome::Exhausted:
        log(QStringLiteral("output.degraded-budget"));
        if (d->onFailure)
            d->onFailure(QStringLiteral("Audio route notification budget exhausted; output detached"));
        break;
    case Outcome::Detached:
        log(QStringLiteral("output.detached-no-device"));
        break;
    case Outcome::None:
        break;
    }
}

void AudioDeviceBinding::stop()
{
    if (d->stopped)
        return;
    d->refreshTimer->stop();
    // After this, refresh requests and timer ticks return early, and nothing restarts the binding.
    disconnect(d->devicesConnection);
    d->bound = false;
    d->stopped = true;
    d->refreshPending = false;
    dropOutput();
    log(QStringLiteral("output.stopped"));
}

QMediaPlayer *AudioDeviceBinding::player() const
{
    return d->player;
}

QAudioOutput *AudioDeviceBinding::output() const
{
    return d->output;
}

bool AudioDeviceBinding::isBound() const
{
    return d->bound;
}

bool AudioDeviceBinding::isDegraded() const
{
    return d->degraded;
}

bool AudioDeviceBinding::isStopped() const
{
    return d->stopped;
}

bool AudioDeviceBinding::isRefreshPending() const
{
    return d->refreshPending;
}

int AudioDeviceBinding::bindings() const
{
    return d->bindings;
}

float AudioDeviceBinding::volume() const
{
    return d->volume;
}

QString AudioDeviceBinding::deviceIdSha256() const
{
    return d->deviceIdSha256;
}

QJsonArray AudioDeviceBinding::diagnosticLog() const
{
    return d->log;
}

quint64 AudioDeviceBinding::droppedRecords() const
{
    return d->dropped;
}

qint64 AudioDeviceBinding::now() const
{
    return d->clock.tick() - d->clockBase;
}

void AudioDeviceBinding::log(const QString &event, const QString &reason)
{
    // Once MaxLogRecords records exist, new events are only counted, not stored.
    if (d->log.size() >= MaxLogRecords) {
        ++d->dropped;
        return;
    }
    // currentGeneration is -1 when no callback is set. "bound" records whether an output exists,
    // not the bound flag.
    QJsonObject record{
        {QStringLiteral("diagnosticNs"), static_cast<double>(diagnosticNs())},
        {QStringLiteral("elapsedMs"), static_cast<double>(now())},
        {QStringLiteral("event"), event},
        {QStringLiteral("ownerInstanceID"), d->ownerInstanceID},
        {QStringLiteral("currentGeneration"), d->currentGeneration ? d->currentGeneration() : -1},
        {QStringLiteral("bound"), d->output != nullptr},
        {QStringLiteral("bindings"), d->bindings},
        {QStringLiteral("deviceIdSha256"), d->deviceIdSha256},
    };
    if (!reason.isEmpty())
        record.insert(QStringLiteral("reason"), reason);
    d->log.append(record);
}

// Detaches the output from the player (when the player is still there) and deletes it.
void AudioDeviceBinding::dropOutput()
{
    if (!d->output)
        return;
    // Clears the player's output only when it is still this one, so an output set by other code
    // stays in place.
    if (d->player && d->player->audioOutput() == d->output)
        d->player->setAudioOutput(nullptr);
    delete d->output;
    d->output = nullptr;
    d->deviceIdSha256.clear();
}

} // namespace PetPlayback
