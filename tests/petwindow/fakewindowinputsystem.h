/*
 * A fake window input system that replays a shared Script instead of calling a real window system.
 * Every system the factory makes holds the same Script, so the test sets style, alpha bits and
 * which steps fail beforehand, and reads back the call log, flush count, last error and installed
 * hook afterwards. A step fails when the handle is not Handle or its fail flag is set. The step
 * then stores failureCode as the last error. send delivers messages through whatever handler
 * installHook stored.
 */
#pragma once

#include "playback/petwindow/windowinputsystem.h"

#include <QStringList>
#include <QWindow>

#include <memory>

// A scriptable window system: the test sets the style the window reports, makes chosen steps fail with
// an error code, presses the left button and sends messages through the installed hook.
class FakeWindowInputSystem final : public WindowInputSystem
{
public:
    // The only handle this fake accepts. Any other handle passed to a step makes that step fail.
    static constexpr quintptr Handle = 0x5150;

    struct Script
    {
        quint32 style = LayeredStyle;
        int alphaBits = 8;
        // The error code that fail() stores as the last error when a scripted step fails.
        quint32 failureCode = 87;
        bool failWrite = false;
        bool failRefresh = false;
        bool failHook = false;
        bool windowAlive = true;
        bool leftDown = false;
        // Bits another party forces into every style read after a write (for example a lagging system).
        quint32 stickyBits = 0;
        quint32 lastError = NoError;
        MessageHandler handler;
        bool hooked = false;
        int flushes = 0;
        // Log of call names, with the written style in hex, so tests can check the order of steps.
        QStringList calls;

        // Sends a message through the hook; false when no hook is installed.
        bool send(MessageKind kind, bool toNoWindow = false)
        {
            if (!hooked || !handler)
                return false;
            // Calls through a copy because the handler may remove the hook while it runs, and
            // removeHook clears handler, which would destroy the running function.
            const MessageHandler current = handler;
            return current({kind, toNoWindow});
        }
    };

    explicit FakeWindowInputSystem(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    static Factory factory(const std::shared_ptr<Script> &script)
    {
        // Each created system shares the same Script, so the test keeps its view of every one of
        // them.
        return [script](PetPlayback::PetSpriteItem *) { return std::make_unique<FakeWindowInputSystem>(script); };
    }

    quintptr nativeHandle(QWindow *window) override
    {
        m_script->calls << QStringLiteral("nativeHandle");
        // Asking for winId makes Qt create the native window, as a real system would need before
        // the handle is used.
        if (window)
            window->winId();
        return Handle;
    }
    int alphaBufferBits(QWindow *) override { return m_script->alphaBits; }
    bool readStyle(quintptr handle, quint32 *style) override
    {
        if (handle != Handle || !m_script->windowAlive)
            return fail();
        *style = m_script->style;
        return true;
    }
    bool writeStyle(quintptr handle, quint32 style) override
    {
        m_script->calls << QStringLiteral("writeStyle %1").arg(style, 0, 16);
        if (handle != Handle || m_script->failWrite)
            return fail();
        m_script->style = style | m_script->stickyBits;
        return true;
    }
    bool refreshFrame(quintptr handle) override
    {
        if (handle != Handle || m_script->failRefresh)
            return fail();
        return true;
    }
    bool installHook(quintptr handle, QWindow *, MessageHandler handler) override
    {
        m_script->calls << QStringLiteral("installHook");
        if (handle != Handle || m_script->failHook)
            return fail();
        m_script->handler = std::move(handler);
        m_script->hooked = true;
        return true;
    }
    bool removeHook(quintptr handle) override
    {
        m_script->calls << QStringLiteral("removeHook");
        // Removing a hook that is not installed fails, so a double removal shows up as an error.
        if (handle != Handle || !m_script->hooked)
            return fail();
        m_script->hooked = false;
        m_script->handler = nullptr;
        return true;
    }
    // Setting windowAlive to false makes this and readStyle report the window as gone.
    bool windowExists(quintptr handle) override { return handle == Handle && m_script->windowAlive; }
    bool leftButtonDown() override { return m_script->leftDown; }
    quint32 lastError() const override { return m_script->lastError; }
    void setLastError(quint32 code) override { m_script->lastError = code; }
    void windowFlushed(quintptr) override { ++m_script->flushes; }

private:
    bool fail()
    {
        m_script->lastError = m_script->failureCode;
        return false;
    }

    std::shared_ptr<Script> m_script;
};
