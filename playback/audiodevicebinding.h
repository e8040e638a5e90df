#pragma once

#include "storage/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAudioOutput;
class QJsonArray;
class QMediaPlayer;

namespace PetPlayback {

class AudioOutputSource;

// Keeps one media player's sound on the current default output device: creates its QAudioOutput,
// re-creates it when the device set changes and detaches it when there is no default output.
// Re-bindings are rate-limited and budgeted so that a flood of notifications cannot keep rebuilding
// the output. GUI thread only.
class AudioDeviceBinding : public QObject
{
    Q_OBJECT

public:

    static constexpr int MaxBindings = 32;
    static constexpr qint64 NotificationDelayMs = 150;
    static constexpr qint64 MinBindIntervalMs = 500;
    static constexpr int MaxLogRecords = 128;

    // An empty device source means this machine's (Qt Multimedia's) devices.
    AudioDeviceBinding(QObject *player, const QString &ownerInstanceID, QObject *parent = nullptr,
                       std::shared_ptr<AudioOutputSource> devices = {}, Clock clock = {});
    ~AudioDeviceBinding() override;

    // Asked for the owner's current sound generation; only logged.
    void setCurrentGeneration(std::function<int()> callback);
    // Told once when the re-binding budget is used up and the output is detached for good.
    void setOnFailure(std::function<void(const QString &)> callback);

    void setVolume(float volume);
    void start(bool enabled);
    void requestRefresh(const QString &reason, bool immediate);
    void refresh();
    void stop();

    QMediaPlayer *player() const;
    QAudioOutput *output() const;
    bool isBound() const;
    bool isDegraded() const;
    bool isStopped() const;
    bool isRefreshPending() const;
    int bindings() const;
    float volume() const;
    QString deviceIdSha256() const;
    QJsonArray diagnosticLog() const;
    quint64 droppedRecords() const;

private:
    qint64 now() const;
    void log(const QString &event, const QString &reason = QString());
    void dropOutput();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
