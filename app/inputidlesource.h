#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

// How long ago the user last touched the keyboard or the pointer, as the desktop reports it. One
// object serves the whole program; the desktop actions' attention window reads it every tick.
class InputIdleSource
{
public:
    virtual ~InputIdleSource();

    // Milliseconds since the last input; nothing when the desktop could not be asked this time.
    virtual std::optional<quint64> idleMilliseconds() = 0;
};

// This machine's source: the X server's screen-saver extension when an X server answers, otherwise a
// source that reports the user as present all the time (0 ms).
std::shared_ptr<InputIdleSource> makeInputIdleSource();
