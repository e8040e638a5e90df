#pragma once

#include "playback/petwindow/windowinputsystem.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <memory>

// This machine's window system for the pet window, on X11 through Qt's xcb platform. X does not hit-test
// by pixel alpha, so the window's shape follows the opaque pixels of the frame the sprite last painted
// (an input shape under a compositor, else the bounding shape: see WindowShape); the shape is rebuilt
// only when that footprint changes, between the render and the flush of the frame where it can, so that
// the pixels it gains are painted by that flush. The style bits map onto the window's Qt flags (tool
// window, no focus, transparent for input) and its X visual (32-bit ARGB counts as layered). Steps with
// no X equivalent, and every step on a platform other than xcb, fail with their error code rather than
// pretending to succeed.
class XcbWindowInputSystem final : public QObject, public WindowInputSystem, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit XcbWindowInputSystem(PetPlayback::PetSpriteItem *sprite);
    ~XcbWindowInputSystem() override;

    quintptr nativeHandle(QWindow *window) override;
    int alphaBufferBits(QWindow *window) override;
    bool readStyle(quintptr handle, quint32 *style) override;
    bool writeStyle(quintptr handle, quint32 style) override;
    bool refreshFrame(quintptr handle) override;
    bool installHook(quintptr handle, QWindow *window, MessageHandler handler) override;
    bool removeHook(quintptr handle) override;
    bool windowExists(quintptr handle) override;
    bool leftButtonDown() override;
    quint32 lastError() const override;
    void setLastError(quint32 code) override;
    void windowFlushed(quintptr handle) override;
    QPoint windowPosition(QWindow *window) override;
    QJsonObject reportOverrides() const override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // Shapes sent since the hook was installed.
    quint64 maskUpdates() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};
