#pragma once

#include "playback/petwindow/windowinputsystem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}

// Input behaviour of one transparent pet window: the window flags and input policy, which presses may
// start a drag, the drag itself (following the cursor), and ending drags safely when the capture, the
// window or the sprite goes away. GUI thread only.
class PetWindowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)

public:
    // Milliseconds of the monotonic clock that also stamps the window system's input events.
    using TickClock = std::function<quint64()>;

    static constexpr int DragIntervalMs = 16;

    explicit PetWindowController(QObject *parent = nullptr);
    // Empty arguments mean this machine's window system and clock.
    PetWindowController(WindowInputSystem::Factory inputSystem, TickClock clock, QObject *parent = nullptr);
    ~PetWindowController() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite);
    void detach();

    bool dragging() const;
    QString status() const;

    Q_INVOKABLE bool acceptsPress(double spriteX, double spriteY) const;
    Q_INVOKABLE bool beginDrag();
    Q_INVOKABLE void updateDrag();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void setDragging(bool dragging);

    // This machine's tick clock: CLOCK_MONOTONIC in ms, the clock X servers stamp their events with.
    static quint64 systemTickMs();

signals:
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dragTick();
    void recordDragEnd();
    bool startDrag();

    class Private;
    std::unique_ptr<Private> d;
};
