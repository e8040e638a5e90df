#pragma once

#include "storage/clock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

// Times the water and movement reminders of one pet instance on the wall clock.
class ReminderScheduler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString petInstanceID READ petInstanceID NOTIFY changed)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY changed)
    Q_PROPERTY(QString waterText READ waterText NOTIFY changed)
    Q_PROPERTY(QString movementText READ movementText NOTIFY changed)
    Q_PROPERTY(QString pendingKind READ pendingKind NOTIFY changed)

public:
    // Reminders fall due on the clock's wall time.
    explicit ReminderScheduler(const QString &petInstanceID, Clock clock = {}, bool autoStart = true,
                               QObject *parent = nullptr);

    static int kindIndex(const QString &kind);
    static QString kindName(int index);

    QString petInstanceID() const { return m_petInstanceID; }
    bool paused() const { return m_paused; }
    QString waterText() const { return statusText(0); }
    QString movementText() const { return statusText(1); }
    QString pendingKind() const;

    Q_INVOKABLE void complete(const QString &kind);
    Q_INVOKABLE void snooze(const QString &kind);

    void configure(bool waterEnabled, int waterMinutes, bool movementEnabled, int movementMinutes);
    void resetAll();
    void setPetInstance(const QString &id);
    void setPaused(bool paused);
    QString statusText(int index) const;
    // Whether anything shows the countdown texts (true at first). While nothing does, the timer sleeps
    // until the next reminder falls due (waking at least once a minute, for a wall clock that was set)
    // instead of coming back every second; showing them again refreshes them at once.
    void setCountdownShown(bool shown);
    void tick();
    void refreshRemaining();

signals:
    void changed();
    void due(const QString &kind);
    void completed(const QString &kind);
    void snoozed(const QString &kind);
    void confirmedEpisode(const QString &kind, const QString &episodeId, const QString &petInstanceID);

private:
    struct ReminderSlot
    {
        QString episodeId;
        bool enabled = true;
        bool due = false;
        int minutes = 45;
        qint64 remainingMs = 45 * 60000;
        qint64 dueAtMs = 0;
    };

    void restart(ReminderSlot &slot, qint64 periodMs);
    void clearDue(ReminderSlot &slot);
    void scheduleTick();

    QString m_petInstanceID;
    Clock m_clock;
    QTimer m_timer;
    std::array<ReminderSlot, 2> m_slots;
    bool m_paused = false;
    bool m_autoStart = false;
    bool m_countdownShown = true;
    qint64 m_epoch = 0;
};
