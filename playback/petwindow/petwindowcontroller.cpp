/*
 * Turns a hidden Qt Quick window and its sprite into a draggable pet window. attach sets
 * transparent, frameless, non-focusing flags, builds a WindowAlphaInput from the injected factory,
 * wires its capture callbacks and the window's signals, and installs this object as the window's
 * event filter. A left press is kept as a pending press only when its event timestamp is later
 * than the last recorded drag end. beginDrag turns that pending press into a drag, which a timer
 * follows until the button is up. Every path that ends input goes through recordDragEnd and
 * endDrag, so a press queued before that moment cannot restart a drag.
 */
#include "playback/petwindow/petwindowcontroller.h"

#include "playback/petwindow/inputdiagnostics.h"
#include "playback/petspriteitem.h"
#include "playback/petwindow/windowalphainput.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>
#include <ctime>

namespace {

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
QPoint roundedAwayFromZero(const QPointF &point)
{
    return QPoint(int(std::lround(point.x())), int(std::lround(point.y())));
}

} // namespace

class PetWindowController::Private
{
public:
    // Held as a plain window: its events still arrive from ~QWindow, after the Qt Quick part is gone.
    QPointer<QWindow> window;
    QPointer<PetPlayback::PetSpriteItem> sprite;
    // Built with an empty path, so its record calls return at once, yet WindowAlphaInput can still
    // hold a pointer to it. It is declared before alphaInput, so it is destroyed after it.
    InputDiagnostics diagnostics{QString()};
    std::unique_ptr<WindowAlphaInput> alphaInput;
    QTimer dragTimer;
    QList<QMetaObject::Connection> connections;
    // Cursor and window positions at drag start; updateDrag moves the window by the cursor's
    // offset from pressOrigin.
    QPoint pressOrigin;
    QPoint windowOrigin;
    bool attached = false;
    bool dragging = false;
    QString status = QStringLiteral("detached");
    // A press accepted by the filter that startDrag has not yet turned into a drag; pressPending
    // says whether it is valid.
    QPoint pendingPress;
    // Clock reading of the last drag end; a press stamped at or before it is refused.
    quint64 lastDragEndTick = 0;
    bool pressPending = false;
    bool hasLastDragEnd = false;
    // Set by captureReleased, so that the captureEnded following it knows the capture ended with a
    // normal release.
    bool releaseCompleting = false;
    // While set, endDrag does not refresh lastDragEndTick.
    bool stampSuppressed = false;

    WindowInputSystem::Factory inputSystem;
    TickClock clock;

    bool windowShown() const { return window && window->isVisible(); }
};

PetWindowController::PetWindowController(QObject *parent)
    : PetWindowController({}, {}, parent)
{
}

PetWindowController::PetWindowController(WindowInputSystem::Factory inputSystem, TickClock clock, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Empty factory or clock fall back to the native ones, so the one-argument constructor and
    // injected fakes share this path.
    d->inputSystem = inputSystem ? std::move(inputSystem) : WindowInputSystem::Factory(&WindowInputSystem::createNative);
    d->clock = clock ? std::move(clock) : TickClock(&PetWindowController::systemTickMs);
    d->dragTimer.setInterval(DragIntervalMs);
    d->dragTimer.setTimerType(Qt::PreciseTimer);
    // Each timeout follows the cursor, or ends the drag once the left button is up.
    connect(&d->dragTimer, &QTimer::timeout, this, &PetWindowController::dragTick);
}

PetWindowController::~PetWindowController()
{
    // Ends any drag and restores the native style through WindowAlphaInput while Private is still
    // alive.
    detach();
}

quint64 PetWindowController::systemTickMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 5 s and 250,000,000 ns give 5250 ms; sub-millisecond parts are truncated.
    return quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000;
}

bool PetWindowController::dragging() const
{
    return d->dragging;
}

QString PetWindowController::status() const
{
    return d->status;
}

bool PetWindowController::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite)
{
    // A repeated attach never leaves an earlier window's hooks, filter or connections in place.
    detach();
    if (!window || !sprite || sprite->window() != window || window->isVisible()) {
        d->status = QStringLiteral("Attach requires a hidden pet window and its sprite");
        emit stateChanged();
        return false;
    }
    d->window = window;
    d->sprite = sprite;
    try {
        window->setColor(Qt::transparent);
        window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                         | Qt::WindowDoesNotAcceptFocus);

        // The factory receives the sprite, which the native system takes the pixel alpha from.
        d->alphaInput = std::make_unique<WindowAlphaInput>(&d->diagnostics, d->inputSystem(sprite));
        // A normal release: the window takes its final cursor position before captureEnded ends
        // the drag.
        d->alphaInput->captureReleased = [this] {
            d->releaseCompleting = true;
            updateDrag();
        };
        // Any other end of capture stamps a drag end, so presses stamped before it are refused.
        // After a normal release the stamp is suppressed, so an immediate next click can drag.
        d->alphaInput->captureEnded = [this] {
            d->stampSuppressed = d->releaseCompleting;
            if (!d->releaseCompleting)
                recordDragEnd();
            endDrag();
            d->stampSuppressed = false;
            d->releaseCompleting = false;
        };
        // May throw; the catch below then runs detach, which undoes whatever part was already set
        // up.
        d->alphaInput->attach(window);

        WindowAlphaInput *alphaInput = d->alphaInput.get();
        d->connections.append(
            connect(window, &QQuickWindow::frameSwapped, alphaInput, &WindowAlphaInput::noteSoftwareFlush));
        d->connections.append(connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible) {
                // The poll has work only during a drag; an idle pet window must not wake the process.
                if (d->dragging)
                    d->dragTimer.start();
                dragTick();
            } else {
                // Hiding ends the drag and stamps the time, so a press queued before the hide
                // cannot start a drag after the window is shown again.
                recordDragEnd();
                endDrag();
                d->dragTimer.stop();
            }
        }));
        d->connections.append(connect(window, &QWindow::screenChanged, this, [this] { dragTick(); }));
        d->connections.append(connect(window, &QObject::destroyed, this, [this] {
            // Cleared first, so detach skips removing the filter from the dying window.
            d->window = nullptr;
            detach();
        }));
        d->connections.append(connect(sprite, &QObject::destroyed, this, [this] {
            // attached stays true, but acceptsPress needs a sprite, so no new press is accepted.
            d->sprite = nullptr;
            recordDragEnd();
            endDrag();
            dragTick();
        }));
        window->installEventFilter(this);
        d->attached = true;
        d->status = QStringLiteral("ready");
        emit stateChanged();
        return true;
    } catch (const std::exception &failure) {
        // Copied before detach, which overwrites status with "detached".
        const QString text = QString::fromUtf8(failure.what());
        detach();
        d->status = text;
        emit stateChanged();
        return false;
    }
}

void PetWindowController::detach()
{
    // The drag is ended and stamped before the connections and alphaInput go, so no callback fires
    // into a half-detached state.
    recordDragEnd();
    d->dragTimer.stop();
    endDrag();
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
    d->connections.clear();
    if (d->window)
        d->window->removeEventFilter(this);
    if (d->alphaInput) {
        d->alphaInput->detach();
        d->alphaInput.reset();
    }
    d->diagnostics.detach();
    d->window = nullptr;
    d->sprite = nullptr;
    d->attached = false;
    d->status = QStringLiteral("detached");
    emit stateChanged();
}

bool PetWindowController::acceptsPress(double spriteX, double spriteY) const
{
    // Sprite-local coordinates over a half-open range: for a 100 by 80 sprite, x = 99.9 is
    // accepted and x = 100 is refused.
    return d->attached && d->window && d->sprite && d->window->isVisible() && spriteX >= 0 && spriteY >= 0
        && spriteX < d->sprite->width() && spriteY < d->sprite->height();
}

bool PetWindowController::startDrag()
{
    // Needs the left button still down and a pending press. A press refused by the timestamp
    // check, or one already consumed, makes beginDrag return false.
    if (!d->attached || !d->windowShown() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)
        || !d->pressPending)
        return false;
    d->pressOrigin = d->pendingPress;
    d->pressPending = false;
    // Read from the window system: Qt's record of a window in a window manager's frame can be stale.
    d->windowOrigin = d->alphaInput ? d->alphaInput->windowPosition() : d->window->position();
    d->dragging = true;
    d->dragTimer.start();
    emit stateChanged();
    return true;
}

bool PetWindowController::beginDrag()
{
    // Idempotent: repeated calls during one drag keep the origins taken at its start.
    if (d->dragging)
        return true;
    return startDrag();
}

void PetWindowController::setDragging(bool dragging)
{
    if (!dragging) {
        endDrag();
        return;
    }
    if (!d->dragging)
        startDrag();
}

void PetWindowController::updateDrag()
{
    // Example: window origin (200,100), press at (250,130), cursor at (260,125) moves the window
    // to (210,95).
    if (d->dragging && d->window)
        d->window->setPosition(d->windowOrigin + (QCursor::pos() - d->pressOrigin));
}

void PetWindowController::endDrag()
{
    // Stamps a drag end only if a drag or pending press existed. recordDragEnd also clears
    // pressPending.
    if (!d->stampSuppressed && (d->dragging || d->pressPending))
        recordDragEnd();
    d->pressPending = false;
    if (!d->dragging)
        return;
    d->dragging = false;
    d->dragTimer.stop();
    emit stateChanged();
    dragTick();
}

void PetWindowController::recordDragEnd()
{
    d->lastDragEndTick = d->clock();
    d->hasLastDragEnd = true;
    d->pressPending = false;
}

void PetWindowController::dragTick()
{
    if (!d->attached || !d->window || !d->window->handle() || !d->window->isVisible())
        return;
    // Covers a release that never reached the filter: the poll sees the button up and ends the
    // drag.
    if (d->dragging && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        endDrag();
    else if (d->dragging)
        updateDrag();
}

bool PetWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != d->window || !d->window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || d->dragging || !d->attached || !d->window->isVisible())
            break;
        d->pressPending = false;
        const quint64 now = d->clock();
        // The difference is cut to 32 bits so a tick clock that wrapped still gives a small age.
        // Example: now 4294967552 and stamp 240 give age 16. A drag end at 5000 refuses a press
        // stamped 4990, because 4990 is not greater than 5000.
        const quint64 age = quint32(now - quint64(mouse->timestamp()));
        if (age <= now && (!d->hasLastDragEnd || now - age > d->lastDragEndTick)) {
            d->pendingPress = roundedAwayFromZero(mouse->globalPosition());
            d->pressPending = true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Another button was released while left is still held; the drag goes on.
        if (mouse->buttons() & Qt::LeftButton)
            break;
        // The final position comes from the release event itself, not from a later cursor reading.
        if (d->dragging && d->windowShown())
            d->window->setPosition(d->windowOrigin + (roundedAwayFromZero(mouse->globalPosition()) - d->pressOrigin));
        // A normal release does not stamp a drag end, so the next click can start a drag at once.
        d->stampSuppressed = true;
        endDrag();
        d->stampSuppressed = false;
        break;
    }
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::UngrabMouse:
        recordDragEnd();
        endDrag();
        break;
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal: // Qt 6.4 has no device-pixel-ratio event; a screen change carries it
        dragTick();
        break;
    case QEvent::PlatformSurface:
        // Without a native surface dragTick would return early, so the timer is stopped here.
        if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            recordDragEnd();
            endDrag();
            d->dragTimer.stop();
        }
        break;
    default:
        break;
    }
    // The filter never consumes events, so Qt Quick items still receive every press and release.
    return QObject::eventFilter(watched, event);
}
