/*
 * Applies and removes the native input policy of a pet window through a WindowInputSystem. attach
 * reads the native extended style and requires a raster surface with alpha bits. It then installs
 * a message hook, adds the no-activate and tool-window bits, and checks that the style is layered,
 * not input-transparent and no-activate. The hook answers activation clicks, turns capture-loss
 * messages into the owner's captureReleased and captureEnded callbacks, forgets the handle on
 * native destruction and re-verifies the style on DPI changes. noteSoftwareFlush verifies the
 * software backend on the first frame and forwards every flush. detach runs once, puts the two
 * policy bits back and removes the hook.
 */
#include "playback/petwindow/windowalphainput.h"

#include "playback/petwindow/inputdiagnostics.h"
#include "playback/petwindow/windowinputsystem.h"

#include <QEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QWindow>

#include <stdexcept>

namespace {

// Only these two bits are added on attach and put back on detach; the layered bit is checked but
// left as the window system set it.
constexpr quint32 PolicyBits = WindowInputSystem::NoActivateStyle | WindowInputSystem::ToolWindowStyle;
constexpr int NoActivateResult = 3;

} // namespace

class WindowAlphaInput::Private
{
public:
    // Not owned and may be null; record checks it before each use.
    InputDiagnostics *recorder = nullptr;
    std::unique_ptr<WindowInputSystem> system;
    QPointer<QWindow> window;
    bool detached = false;
    // True from a successful installHook until detach or native destruction; style checks run only
    // while it holds.
    bool subclassed = false;
    bool styleRestored = false;
    bool preShowLayered = false;
    bool layeredStyleVerified = false;
    bool inputTransparent = false;
    bool noActivateStyle = false;
    bool rasterSurfaceVerified = false;
    bool softwareBackendVerified = false;
    int alphaBufferBits = 0;
    quint64 flushedFrames = 0;
    quint64 styleChecks = 0;
    quint64 noActivateMessages = 0;
    quint64 captureEndedMessages = 0;
    // The first failure text. Once it is set, noteSoftwareFlush does nothing and later failures do
    // not replace it.
    QString error;
    quintptr hwnd = 0;
    // Style read at attach; detach takes the policy bits back from it.
    quint32 originalExStyle = 0;

    void record(const QString &kind, const QJsonObject &fields)
    {
        if (recorder)
            recorder->record(kind, fields, true);
    }

    void requireWin32(bool condition, const char *step) const
    {
        if (condition)
            return;
        // Example: step "SetWindowPos" with last error 1400 gives "SetWindowPos failed (Win32
        // 1400)".
        const QString text = QStringLiteral("%1 failed (Win32 %2)").arg(QLatin1String(step)).arg(system->lastError());
        throw std::runtime_error(text.toStdString());
    }

    quint32 readStyle() const
    {
        quint32 style = 0;
        // A failed read gives 0, which then fails verifyInputStyle because the layered bit is
        // missing.
        if (!system->readStyle(hwnd, &style))
            return 0;
        return style;
    }

    void verifyInputStyle()
    {
        // After native destruction there is no handle, so no check runs and nothing throws.
        if (!subclassed || !hwnd)
            return;
        const quint32 style = readStyle();
        layeredStyleVerified = style & WindowInputSystem::LayeredStyle;
        inputTransparent = style & WindowInputSystem::TransparentStyle;
        noActivateStyle = style & WindowInputSystem::NoActivateStyle;
        ++styleChecks;
        // Example: LayeredStyle | NoActivateStyle passes; adding TransparentStyle, or lacking
        // either required bit, throws.
        requireWin32(layeredStyleVerified && !inputTransparent && noActivateStyle,
                     "Layered pixel-alpha nonactivating input style");
    }

    void applyExStyle(quint32 style)
    {
        // A false return with the error still NoError counts as written, so the error is cleared
        // before the call to tell the two apart.
        system->setLastError(WindowInputSystem::NoError);
        const bool written = system->writeStyle(hwnd, style);
        requireWin32(written || system->lastError() == WindowInputSystem::NoError, "SetWindowLongPtr");
        requireWin32(system->refreshFrame(hwnd), "SetWindowPos");
    }
};

WindowAlphaInput::WindowAlphaInput(InputDiagnostics *recorder, std::unique_ptr<WindowInputSystem> system,
                                   QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->recorder = recorder;
    d->system = std::move(system);
}

WindowAlphaInput::~WindowAlphaInput()
{
    detach();
}

void WindowAlphaInput::attach(QWindow *window)
{
    d->window = window;
    d->hwnd = d->system->nativeHandle(window);

    d->originalExStyle = d->readStyle();
    // A window already input-transparent stops attach here, before any hook or style change.
    d->requireWin32(!(d->originalExStyle & WindowInputSystem::TransparentStyle),
                    "Unexpected whole-window input transparency");

    // A null window also fails here, through the raster check.
    d->rasterSurfaceVerified = window && window->surfaceType() == QSurface::RasterSurface;
    d->alphaBufferBits = window ? d->system->alphaBufferBits(window) : 0;
    d->requireWin32(d->rasterSurfaceVerified && d->alphaBufferBits > 0, "Raster alpha surface configuration");

    // The handler can outlive this object; once it is gone, every message gets default processing.
    QPointer<WindowAlphaInput> self(this);
    const bool hooked = d->system->installHook(d->hwnd, window, [self](const WindowInputSystem::Message &message) {
        if (!self)
            return false;
        Private *d = self->d.get();
        switch (message.kind) {
        // Answered so default processing is skipped and a click never activates the window;
        // counted and recorded.
        case WindowInputSystem::MessageKind::MouseActivate:
            ++d->noActivateMessages;
            d->record(QStringLiteral("alphaInput.mouseActivate"), {{QStringLiteral("result"), NoActivateResult}});
            return true;
        case WindowInputSystem::MessageKind::CancelMode:
        case WindowInputSystem::MessageKind::CaptureChanged: {
            ++d->captureEndedMessages;
            const bool leftDown = d->system->leftButtonDown();
            // captureReleased runs only when capture went to no window with the left button up.
            // CancelMode, or capture taken by another window, goes straight to captureEnded. self
            // is rechecked because owner code ran in between.
            if (message.kind == WindowInputSystem::MessageKind::CaptureChanged && message.captureToNoWindow
                && !leftDown && self->captureReleased)
                self->captureReleased();
            if (self && self->captureEnded)
                self->captureEnded();
            // Default processing still runs for capture messages.
            return false;
        }
        case WindowInputSystem::MessageKind::NativeDestroy:
            // The hook and handle are dropped here, so detach later skips every native style call.
            d->system->removeHook(d->hwnd);
            d->hwnd = 0;
            d->subclassed = false;
            return false;
        case WindowInputSystem::MessageKind::DpiChanged:
            if (d->subclassed && d->window) {
                // Failures are caught inside the hook so no exception crosses the window system's
                // message dispatch; the window is hidden instead.
                try {
                    d->verifyInputStyle();
                } catch (const std::exception &failure) {
                    if (d->error.isEmpty())
                        d->error = QString::fromUtf8(failure.what());
                    d->window->hide();
                }
            }
            return false;
        }
        return false;
    });
    d->requireWin32(hooked, "SetWindowSubclass");
    d->subclassed = true;

    // Adds the policy bits to the original style, then verifies. preShowLayered keeps the layered
    // state found during attach.
    d->applyExStyle(d->originalExStyle | PolicyBits);
    d->verifyInputStyle();
    d->preShowLayered = d->layeredStyleVerified;
    // Hide and Close are reported to the owner as an end of capture (see eventFilter).
    window->installEventFilter(this);
    d->record(QStringLiteral("alphaInput.attached"), {{QStringLiteral("rasterSurface"), d->rasterSurfaceVerified},
                                                      {QStringLiteral("alphaBufferBits"), d->alphaBufferBits},
                                                      {QStringLiteral("preShowLayered"), d->preShowLayered}});
}

void WindowAlphaInput::detach()
{
    if (d->detached)
        return;
    d->detached = true;
    if (d->window)
        d->window->removeEventFilter(this);
    if (d->subclassed && d->hwnd && d->system->windowExists(d->hwnd)) {
        try {
            d->verifyInputStyle();
            const quint32 current = d->readStyle();
            // Only the policy bits are put back. Example: original ToolWindowStyle without
            // NoActivateStyle clears NoActivate and keeps ToolWindow; other bits stay as they
            // currently are. If verification throws first, no restore is tried, but the hook is
            // still removed.
            d->applyExStyle((current & ~PolicyBits) | (d->originalExStyle & PolicyBits));
            const quint32 restored = d->readStyle();
            d->styleRestored = (restored & PolicyBits) == (d->originalExStyle & PolicyBits);
            d->requireWin32(d->styleRestored, "Original input policy style restore");
        } catch (const std::exception &failure) {
            if (d->error.isEmpty())
                d->error = QString::fromUtf8(failure.what());
        }
        d->system->removeHook(d->hwnd);
    }
    d->hwnd = 0;
    d->subclassed = false;
    d->window = nullptr;
    // Recorded after the flags are cleared, so the report shows the final state with detached
    // true.
    d->record(QStringLiteral("alphaInput.detached"), report());
}

void WindowAlphaInput::noteSoftwareFlush()
{
    if (d->detached || !d->subclassed || !d->window || !d->error.isEmpty())
        return;
    try {
        d->requireWin32(QThread::currentThread() == thread(), "Software flush must run on GUI thread");
        ++d->flushedFrames;
        // The backend and style are checked on the first frame only; later frames are counted and
        // forwarded.
        if (d->flushedFrames == 1) {
            auto *quickWindow = qobject_cast<QQuickWindow *>(d->window.data());
            QSGRendererInterface *renderer = quickWindow ? quickWindow->rendererInterface() : nullptr;
            d->softwareBackendVerified = renderer && renderer->graphicsApi() == QSGRendererInterface::Software;
            d->requireWin32(d->softwareBackendVerified, "Software scene graph backend");
            d->verifyInputStyle();
            d->record(QStringLiteral("alphaInput.firstFlush"), report());
        }
        d->system->windowFlushed(d->hwnd);
    } catch (const std::exception &failure) {
        d->error = QString::fromUtf8(failure.what());
        d->record(QStringLiteral("alphaInput.error"), {{QStringLiteral("error"), d->error}});
        // A failing window is hidden; because error is now set, later flushes return at the top.
        if (d->window)
            d->window->hide();
    }
}

QJsonObject WindowAlphaInput::report() const
{
    // Fixed strategy descriptions plus live counters; error is JSON null when no failure occurred.
    QJsonObject report{
        {QStringLiteral("strategy"),
         QStringLiteral("Qt software QBackingStore layered pixel alpha; OS hit testing; no separate contour")},
        {QStringLiteral("windowsPixelAlpha"), true},
        {QStringLiteral("noNativeRegionCalls"), true},
        {QStringLiteral("noCursorInputGate"), true},
        {QStringLiteral("nativeCallScope"), QStringLiteral("application call sites only; Qt internals are not intercepted")},
        {QStringLiteral("cursorPollingScope"),
         QStringLiteral("input policy only; optional diagnostics may read cursor position but never change input style")},
        {QStringLiteral("preShowLayered"), d->preShowLayered},
        {QStringLiteral("layeredStyleVerified"), d->layeredStyleVerified},
        {QStringLiteral("inputTransparent"), d->inputTransparent},
        {QStringLiteral("noActivateStyle"), d->noActivateStyle},
        {QStringLiteral("rasterSurfaceVerified"), d->rasterSurfaceVerified},
        {QStringLiteral("alphaBufferBits"), d->alphaBufferBits},
        {QStringLiteral("softwareBackendVerified"), d->softwareBackendVerified},
        {QStringLiteral("flushedFrames"), qint64(d->flushedFrames)},
        {QStringLiteral("styleChecks"), qint64(d->styleChecks)},
        {QStringLiteral("frameCounterMeaning"),
         QStringLiteral("Qt frameSwapped signals after software backing-store flush; not successful ULW API calls or "
                        "compositor-presented frames; inspect stderr and real desktop")},
        {QStringLiteral("noActivateMessages"), qint64(d->noActivateMessages)},
        {QStringLiteral("captureEndedMessages"), qint64(d->captureEndedMessages)},
        {QStringLiteral("detached"), d->detached},
        {QStringLiteral("styleRestored"), d->styleRestored},
        {QStringLiteral("physicalInputAcceptance"),
         QStringLiteral("not established by these counters; requires real cross-application input and compositor review")},
        {QStringLiteral("error"), d->error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(d->error)},
    };
    // A window system that shapes input from the alpha says so instead of claiming the layered strategy.
    const QJsonObject overrides = d->system->reportOverrides();
    // Keys from the window system replace same-named keys above.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        report.insert(it.key(), it.value());
    return report;
}

QPoint WindowAlphaInput::windowPosition() const
{
    if (!d->window)
        return {};
    // Without a system, Qt's own record of the position is used.
    return d->system ? d->system->windowPosition(d->window) : d->window->position();
}

QString WindowAlphaInput::error() const
{
    return d->error;
}

quint64 WindowAlphaInput::flushedFrames() const
{
    return d->flushedFrames;
}

bool WindowAlphaInput::eventFilter(QObject *watched, QEvent *event)
{
    // The event passes on unchanged after captureEnded runs.
    if (watched == d->window && (event->type() == QEvent::Hide || event->type() == QEvent::Close)
        && captureEnded)
        captureEnded();
    return QObject::eventFilter(watched, event);
}
