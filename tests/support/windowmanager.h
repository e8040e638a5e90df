#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

// The window manager a window test runs under, chosen by the environment variable
// MIPO_TEST_WINDOW_MANAGER: "openbox" starts openbox on the test's X server (a reparenting window
// manager, as every Linux desktop has), anything else means none. ctest registers such tests twice,
// once with each. Stopped when destroyed.
class WindowManager
{
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // The name from the environment, or an empty text for none.
    static QString requested();

    // Starts the requested window manager and waits until it manages the screen; true at once when none
    // is requested, false with the reason when it did not come up.
    bool start(QString *error);
    bool running() const;

private:
    QTemporaryDir m_config;
    QProcess m_process;
};
