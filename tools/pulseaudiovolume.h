#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
struct VolumeSnapshot;

// The system volume of a Linux desktop: the sound server's default sink, reached through
// PulseAudio's client library (PipeWire desktops serve the same protocol). One connection on a
// threaded main loop follows the server's change events and keeps the default sink's last reading,
// so no call ever waits for the server: a read answers from that reading, a write is sent and its
// effect arrives as a change. The connection opens at the first call; copies share it. A server
// that leaves a request unanswered for the given time counts as not answering.
class PulseAudioVolume
{
public:
    // An empty server address means the library's own lookup (PULSE_SERVER, the user's runtime
    // folder); a server is never started on demand.
    explicit PulseAudioVolume(const QString &server = QString(), int timeoutMs = 2000);

    // The default sink as last reported: its name as id, its description as name, one channel
    // position and level per channel (1 is 100 %; a boosted sink reads above 1), and its mute
    // switch. On failure `out` is untouched and `error` says why; until the first reading has
    // arrived that is a wait text, and the watchers hear when it comes.
    bool read(VolumeSnapshot &out, QString *error) const;
    // Sends the levels (one per channel; none leaves them) to the sink named `deviceId` when it is
    // still the default, then the mute switch. One attempt each; true when both were sent.
    bool apply(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute, QString *error) const;
    // `changed` runs on `context`'s thread whenever a read may answer differently: the connection
    // came up or failed, or the default sink, its levels or its mute switch changed.
    void watch(QObject *context, std::function<void()> changed) const;

private:
    class Private;
    std::shared_ptr<Private> d;
};
