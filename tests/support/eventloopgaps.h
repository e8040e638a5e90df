#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

// Watches the thread's event loop the way an animation does: a precise timer every 10 ms, and every
// gap between two of its ticks over 100 ms is kept. A call that blocks the thread shows as one gap
// of its whole length; a busy machine shows a few short ones, so `stalled` allows those.
class EventLoopGaps : public QObject
{
public:
    static constexpr qint64 stallMs = 100;
    // A call that waits for another program blocks far longer than the scheduler ever delays us.
    static constexpr qint64 blockedMs = 500;
    static constexpr int toleratedStalls = 3;

    EventLoopGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_sinceTick.restart();
            if (gap > stallMs)
                m_gaps.append(gap);
        });
    }

    void start()
    {
        m_gaps.clear();
        m_sinceTick.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    QList<qint64> gaps() const { return m_gaps; }

    // Stops watching. True when the loop was held: one gap a blocked call makes, or more short ones
    // than load explains. The figures go to the test's log either way.
    bool stalled(QString *report)
    {
        stop();
        QStringList figures;
        bool blocked = false;
        for (const qint64 gap : m_gaps) {
            figures.append(QString::number(gap));
            blocked = blocked || gap >= blockedMs;
        }
        *report = QStringLiteral("event loop gaps over %1 ms: [%2]").arg(stallMs).arg(figures.join(QStringLiteral(", ")));
        qInfo("%s", qPrintable(*report));
        return blocked || m_gaps.size() > toleratedStalls;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    QList<qint64> m_gaps;
};
