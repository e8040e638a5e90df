#pragma once

#include <QJsonObject>
#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWindow;

namespace PetPlayback {
class PetSpriteItem;
}

// The window-system primitives that the pet window's alpha input policy needs. Style bits and error
// codes keep the Win32 numbering, so the policy's checks and failure texts read the same everywhere.
class WindowInputSystem
{
public:
    enum StyleBit : quint32 {
        TransparentStyle = 0x00000020,
        ToolWindowStyle = 0x00000080,
        LayeredStyle = 0x00080000,
        NoActivateStyle = 0x08000000,
    };

    // Error codes that implementations report for steps they cannot take.
    enum ErrorCode : quint32 {
        NoError = 0,
        NotSupported = 50,
        CallNotImplemented = 120,
        InvalidWindowHandle = 1400,
    };

    enum class MessageKind {
        MouseActivate,  // a click that could activate the window
        CancelMode,     // the system cancels a modal mouse state
        CaptureChanged, // the window lost the mouse capture
        NativeDestroy,  // the native window is going away
        DpiChanged,     // the window's device pixel ratio changed
    };

    struct Message
    {
        MessageKind kind = MessageKind::MouseActivate;
        bool captureToNoWindow = false; // CaptureChanged: no other window took the capture
    };

    // Returns true when the message was answered and the default processing must not run.
    using MessageHandler = std::function<bool(const Message &)>;
    using Factory = std::function<std::unique_ptr<WindowInputSystem>(PetPlayback::PetSpriteItem *sprite)>;

    virtual ~WindowInputSystem() = default;

    // The native handle of the window; creates the native window when it does not exist yet.
    virtual quintptr nativeHandle(QWindow *window) = 0;
    // Alpha bits of the native surface the window actually got (0 when it has no alpha channel).
    virtual int alphaBufferBits(QWindow *window) = 0;
    virtual bool readStyle(quintptr handle, quint32 *style) = 0;
    virtual bool writeStyle(quintptr handle, quint32 style) = 0;
    // Makes a written style take effect.
    virtual bool refreshFrame(quintptr handle) = 0;
    virtual bool installHook(quintptr handle, QWindow *window, MessageHandler handler) = 0;
    virtual bool removeHook(quintptr handle) = 0;
    virtual bool windowExists(quintptr handle) = 0;
    virtual bool leftButtonDown() = 0;
    virtual quint32 lastError() const = 0;
    virtual void setLastError(quint32 code) = 0;
    // The window's new contents reached the screen; per-pixel hit testing must follow them.
    virtual void windowFlushed(quintptr handle) = 0;
    // Where the window's top-left corner is on the screen as the window system has it, a window manager's
    // frame around it included; the window's own record by default.
    virtual QPoint windowPosition(QWindow *window);
    // Report keys that describe this window system's strategy where it differs from layered pixel alpha.
    virtual QJsonObject reportOverrides() const { return {}; }

    // This machine's implementation, taking the pixel alpha from the sprite that fills the window.
    static std::unique_ptr<WindowInputSystem> createNative(PetPlayback::PetSpriteItem *sprite);
};
