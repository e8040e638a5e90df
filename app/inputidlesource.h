#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// How long ago the user last touched the keyboard or the pointer, as the desktop reports it. One
// object serves the whole program; the desktop actions' attention window reads it.
class InputIdleSource
{
public:
    virtual ~InputIdleSource();

    // Milliseconds since the last input; nothing when the desktop could not be asked this time.
    virtual std::optional<quint64> idleMilliseconds() = 0;

    // True when the listener hears of the first input after every reading, so that a reader waiting
    // for input may sleep; otherwise only asking again shows it.
    virtual bool reportsInput() const { return false; }
    // Called on the GUI thread; replaces any earlier listener.
    void setInputListener(std::function<void()> listener) { m_inputListener = std::move(listener); }

protected:
    void inputSeen()
    {
        if (m_inputListener)
            m_inputListener();
    }

private:
    std::function<void()> m_inputListener;
};

// This machine's source: the X server's screen-saver extension when an X server answers, otherwise a
// source that reports the user as present all the time (0 ms).
std::shared_ptr<InputIdleSource> makeInputIdleSource();
