#pragma once

#include "privatebus.h"

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

// The desktop a window test runs under, chosen by the environment variable MIPO_TEST_WINDOW_MANAGER:
//   openbox           openbox (a reparenting window manager, as every Linux desktop has), no compositor
//   openbox+picom     openbox with picom compositing the screen
//   xfwm4             Xfce's window manager with its compositor off, on a session bus of its own
//   xfwm4+compositor  the same with its compositor on
// anything else means none. ctest registers such tests once without a window manager and once with each.
// Everything started is stopped when destroyed.
class WindowManager
{
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // The variant from the environment, or an empty text for none.
    static QString requested();
    // The window manager of the variant ("openbox", "xfwm4"), or an empty text for none.
    static QString name();
    // Whether a compositing manager runs in the variant.
    static bool compositing();

    // Starts the requested desktop and waits until it manages the screen (and composites it, where the
    // variant does); true at once when none is requested, false with the reason when it did not come up.
    bool start(QString *error);
    bool running() const;
    // Switches the variant's compositor off or on while windows are up, as a person does in the
    // desktop's settings (xfwm4's own through its settings channel, picom by stopping and starting it),
    // and waits until the screen is composited or no longer is. False with the reason where the variant
    // has no compositor or the switch did not take.
    bool setCompositing(bool on, QString *error);

private:
    bool launch(QProcess &process, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment, QString *error);
    bool launchPicom(QString *error);

    QTemporaryDir m_config;
    std::unique_ptr<MipoTest::PrivateBus> m_bus;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QProcess m_compositor;
};
