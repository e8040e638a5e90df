/*
 * Starts the window manager that MIPO_TEST_WINDOW_MANAGER asks for on the X display: openbox,
 * openbox+picom, xfwm4 or xfwm4+compositor. start() refuses if a manager or compositor already
 * runs, then launches the manager with an empty configuration folder, and for xfwm4 also with a
 * private session bus. It then polls the display over xcb until the manager appears, and the
 * compositor too when asked. setCompositing() later stops or relaunches picom, or sets xfwm4's
 * compositing setting with xfconf-query, using the environment that start() saved. The destructor
 * stops the compositor and then the manager.
 */
#include "windowmanager.h"

#include "programrun.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <cstdlib>
#include <functional>

#include <xcb/xcb.h>

namespace {

// Whether the root has a window property (value) or some client owns a selection (no value).
bool onScreen(const char *name, bool selection)
{
    // Opens a fresh connection for each query to the display named by DISPLAY; even a failed
    // connection has to be disconnected.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    bool found = false;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        if (selection) {
            xcb_get_selection_owner_reply_t *owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            // A selection has an owner only while some client holds it.
            found = owner && owner->owner != XCB_NONE;
            std::free(owner);
        } else {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            found = property && xcb_get_property_value_length(property) == 4;
            std::free(property);
        }
    }
    // xcb replies are allocated with malloc and released with free, and free accepts a null reply.
    std::free(atom);
    xcb_disconnect(connection);
    return found;
}

// A window manager that runs puts the _NET_SUPPORTING_WM_CHECK window on the root; a compositing
// manager owns _NET_WM_CM_S0 (the test servers have one screen).
bool windowManagerOnScreen()
{
    return onScreen("_NET_SUPPORTING_WM_CHECK", false);
}

bool compositorOnScreen()
{
    return onScreen("_NET_WM_CM_S0", true);
}

bool waitFor(const QProcess &process, const std::function<bool()> &condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        // xfwm4 takes a few seconds to come up on a loaded machine.
        if (process.state() == QProcess::NotRunning || waited.elapsed() > 30000)
            return false;
        // Polls every 20 ms until the condition holds, the process exits, or 30 seconds pass.
        QThread::msleep(20);
    }
    return true;
}

} // namespace

WindowManager::WindowManager() = default;

WindowManager::~WindowManager()
{
    // Stops the compositor before the manager it runs alongside.
    ProgramRun::stop(m_compositor);
    ProgramRun::stop(m_process);
}

QString WindowManager::requested()
{
    const QString variant = qEnvironmentVariable("MIPO_TEST_WINDOW_MANAGER");
    // "none" and an unset variable both mean no window manager.
    return variant == QLatin1String("none") ? QString() : variant;
}

QString WindowManager::name()
{
    // For example, "openbox+picom" gives "openbox", and a plain name gives itself.
    return requested().section(QLatin1Char('+'), 0, 0);
}

bool WindowManager::compositing()
{
    // Any "+" in the variant means compositing was requested.
    return requested().contains(QLatin1Char('+'));
}

bool WindowManager::launch(QProcess &process, const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment, QString *error)
{
    process.setProcessEnvironment(environment);
    // xfwm4 warns about every state it does not know (Qt's _NET_WM_STATE_STAYS_ON_TOP among them).
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Both merged streams go to the null device, so none of the manager's output reaches the test
    // log.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

bool WindowManager::launchPicom(QString *error)
{
    // /dev/null as the configuration file gives picom an empty configuration, and it draws with
    // the xrender backend.
    return launch(m_compositor, QStringLiteral("picom"),
                  {QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--backend"), QStringLiteral("xrender")},
                  m_environment, error);
}

bool WindowManager::start(QString *error)
{
    const QString variant = requested();
    // When nothing is requested there is nothing to start, and that counts as success.
    if (variant.isEmpty())
        return true;
    const QStringList known = {QStringLiteral("openbox"), QStringLiteral("openbox+picom"), QStringLiteral("xfwm4"),
                               QStringLiteral("xfwm4+compositor")};
    if (!known.contains(variant)) {
        *error = QStringLiteral("unknown window manager %1").arg(variant);
        return false;
    }
    if (windowManagerOnScreen() || compositorOnScreen()) {
        *error = QStringLiteral("another window manager or compositor already runs on this display");
        return false;
    }
    // Their own empty configuration folder: each runs with the system's default configuration.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both managers see the empty folder as their configuration home and fall back to their
    // defaults.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    if (name() == QLatin1String("openbox")) {
        if (!launch(m_process, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment, error))
            return false;
    } else {
        // xfwm4 reads its settings through xfconfd, which its session bus starts; no accessibility bus.
        m_bus = std::make_unique<MipoTest::PrivateBus>(MipoTest::PrivateBus::Services::Installed);
        // An empty address means the bus did not come up, and the bus's error says why.
        if (m_bus->address().isEmpty()) {
            *error = m_bus->error();
            return false;
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        // xfwm4 turns its own compositor on or off through a command-line flag; openbox has none,
        // so picom is launched further on.
        const QString compositor = compositing() ? QStringLiteral("on") : QStringLiteral("off");
        if (!launch(m_process, QStringLiteral("xfwm4"),
                    {QStringLiteral("--compositor=") + compositor, QStringLiteral("--vblank=off")}, environment, error))
            return false;
    }
    // Saved before waiting, so that launchPicom and setCompositing use the same environment,
    // including the bus address.
    m_environment = environment;
    if (!waitFor(m_process, windowManagerOnScreen)) {
        *error = QStringLiteral("%1 never managed the screen").arg(name());
        return false;
    }
    // picom starts only after openbox already manages the screen.
    if (variant == QLatin1String("openbox+picom") && !launchPicom(error))
        return false;
    // Waits on the process expected to own the compositor selection, so an early exit of that
    // process ends the wait.
    if (compositing() && !waitFor(variant == QLatin1String("openbox+picom") ? m_compositor : m_process, compositorOnScreen)) {
        *error = QStringLiteral("%1 never composited the screen").arg(variant);
        return false;
    }
    return true;
}

bool WindowManager::setCompositing(bool on, QString *error)
{
    // Only a compositing variant whose manager still runs can switch compositing.
    if (!compositing() || m_process.state() != QProcess::Running) {
        *error = QStringLiteral("no compositor to switch in %1").arg(requested().isEmpty() ? QStringLiteral("none") : requested());
        return false;
    }
    if (name() == QLatin1String("openbox")) {
        // For openbox, turning compositing off stops picom, and turning it on relaunches picom
        // unless it still runs.
        if (!on)
            ProgramRun::stop(m_compositor);
        else if (m_compositor.state() == QProcess::NotRunning && !launchPicom(error))
            return false;
    } else {
        QProcess setting;
        setting.setProcessEnvironment(m_environment);
        setting.setProcessChannelMode(QProcess::MergedChannels);
        // -n creates the property if it is missing, and -t bool gives it the boolean type.
        setting.start(QStringLiteral("xfconf-query"),
                      {QStringLiteral("-c"), QStringLiteral("xfwm4"), QStringLiteral("-p"),
                       QStringLiteral("/general/use_compositing"), QStringLiteral("-n"), QStringLiteral("-t"),
                       QStringLiteral("bool"), QStringLiteral("-s"), on ? QStringLiteral("true") : QStringLiteral("false")});
        if (!setting.waitForFinished(10000) || setting.exitStatus() != QProcess::NormalExit || setting.exitCode() != 0) {
            *error = QStringLiteral("xfconf-query failed: %1").arg(QString::fromLocal8Bit(setting.readAll()));
            return false;
        }
    }
    // Succeeds once the compositor selection's presence matches the request; the wait ends early
    // if the manager exits.
    if (!waitFor(m_process, [on] { return compositorOnScreen() == on; })) {
        *error = QStringLiteral("the screen is %1 composited").arg(on ? QStringLiteral("still not") : QStringLiteral("still"));
        return false;
    }
    return true;
}

bool WindowManager::running() const
{
    // For openbox+picom, running also requires picom to run; other variants need only the manager.
    return m_process.state() == QProcess::Running
        && (name() != QLatin1String("openbox") || !compositing() || m_compositor.state() == QProcess::Running);
}
