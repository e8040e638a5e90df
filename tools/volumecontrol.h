#pragma once

#include "tools/volumesnapshot.h"

#include <QtCore/QObject>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>

class QTimer;

// The system volume under a grant of the current tools session: the user looks at the default
// output device, grants control of exactly that device, and each change is preceded by a fresh
// read, written once, read back at once and every 40 ms until it matches or eight read-backs missed,
// and never retried. The state before and after the last checked change allows one undo. Another
// device in any read ends the grant. GUI thread only; the device is reached through two callbacks.
class VolumeControl : public QObject
{
    Q_OBJECT

public:
    // One read of the default output device; false with the reason when it failed.
    using Read = std::function<bool(VolumeSnapshot &out, QString *error)>;
    // One write to the device with that id while it is still the default: levels (none leaves them),
    // then the mute switch (none leaves it). False with the reason when anything was refused.
    using Apply = std::function<bool(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                                     QString *error)>;

    static constexpr float unchangedTolerance = 0.0001f;
    static constexpr float reachedTolerance = 0.015f;
    static constexpr int maxMissedChecks = 8;
    static constexpr int refreshIntervalMs = 1000;
    static constexpr int checkIntervalMs = 40;

    VolumeControl(Read read, Apply apply, QObject *parent = nullptr);
    ~VolumeControl() override;

    // The `volume` map of the tools: the current reading's map plus authorized, busy, canRestore, message.
    QVariantMap map() const;
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }
    bool authorized() const { return m_grant.has_value(); }

    void refresh();
    bool grant();
    void revoke();
    bool setVolume(int percent);
    bool setMuted(bool muted);
    bool restore();
    // The session ended: stops both timers and forgets every reading; emits nothing.
    void reset();
    // One read-back of the write being checked; the 40 ms timer runs it.
    void verifyTick();
    // The device may read differently now: once the user has looked, the reading shown follows it.
    void deviceChanged();

signals:
    void changed();
    // A refusal before anything was sent; it belongs in the tools' general status. `changed` follows.
    void refused(const QString &text);

private:
    bool applyChange(const QList<float> &levels, std::optional<bool> mute, bool restoring);
    bool refuse(const QString &text);
    // The device shown is not the one there now: the grant ends and nothing is shown.
    bool refuseLostDevice(const QString &text);
    void revokeQuietly();
    bool readDevice(VolumeSnapshot &out, QString *error = nullptr) const;

    Read m_read;
    Apply m_apply;
    std::optional<VolumeSnapshot> m_current;
    std::optional<VolumeSnapshot> m_grant;
    std::optional<VolumeSnapshot> m_before;
    std::optional<VolumeSnapshot> m_after;
    std::optional<VolumeSnapshot> m_pending;
    QList<float> m_requestedLevels;
    std::optional<bool> m_requestedMute;
    bool m_restoring = false;
    bool m_busy = false;
    bool m_watching = false; // a refresh was asked for in this session
    int m_checks = 0;
    QString m_message;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_checkTimer = nullptr;
};
