#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

struct VolumeSnapshot;

// The system volume of a Linux desktop: the sound server's default sink, reached through
// PulseAudio's client library (PipeWire desktops serve the same protocol). Each call opens its own
// connection and keeps nothing afterwards, so one instance may serve any thread. Calls block for at
// most the given time; a server that does not answer by then counts as a failure.
class PulseAudioVolume
{
public:
    // An empty server address means the library's own lookup (PULSE_SERVER, the user's runtime
    // folder); a server is never started on demand.
    explicit PulseAudioVolume(const QString &server = QString(), int timeoutMs = 2000);

    // The default sink: its name as id, its description as name, one channel position and level per
    // channel of its volume, and its mute switch. On failure `out` is untouched and `error` says why.
    bool read(VolumeSnapshot &out, QString *error) const;
    // Writes the levels (one per channel; none leaves them) to the sink named `deviceId` when it is
    // still the default, then checks the default again and writes the mute switch. One attempt each.
    bool apply(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute, QString *error) const;

private:
    QString m_server;
    int m_timeoutMs;
};
