#pragma once

#include <memory>

// Held while the application object connects to the display. Where no display can be reached (no
// DISPLAY, a server that refuses the connection, no platform plug-in that starts) Qt would abort with
// its English advice to reinstall; instead the program writes one line of its own to standard error and
// ends with the exit code of a pet window that cannot be shown. Qt's messages are held back meanwhile
// and go out as they came once the platform is up.
class DisplayGuard
{
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard &) = delete;
    DisplayGuard &operator=(const DisplayGuard &) = delete;

    // The platform is up: gives the previous message handler back and passes on what was held.
    void release();

    static const char *message();
    static constexpr int exitCode = 6;

private:
    class Private;
    std::unique_ptr<Private> d;
};
