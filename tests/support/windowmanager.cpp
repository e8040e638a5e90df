#include "windowmanager.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

// A window manager that runs puts the _NET_SUPPORTING_WM_CHECK window on the root.
bool windowManagerOnScreen()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof(name) - 1, name), nullptr);
    bool found = false;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        found = property && xcb_get_property_value_length(property) == 4;
        std::free(property);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return found;
}

} // namespace

WindowManager::WindowManager() = default;

WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString WindowManager::requested()
{
    return qEnvironmentVariable("MIPO_TEST_WINDOW_MANAGER");
}

bool WindowManager::start(QString *error)
{
    const QString name = requested();
    if (name.isEmpty() || name == QLatin1String("none"))
        return true;
    if (name != QLatin1String("openbox")) {
        *error = QStringLiteral("unknown window manager %1").arg(name);
        return false;
    }
    if (windowManagerOnScreen()) {
        *error = QStringLiteral("another window manager already runs on this display");
        return false;
    }
    // Its own empty configuration folder: openbox then runs with the system's default configuration.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("openbox did not start: %1").arg(m_process.errorString());
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!windowManagerOnScreen()) {
        if (m_process.state() == QProcess::NotRunning || waited.elapsed() > 15000) {
            *error = QStringLiteral("openbox never managed the screen");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool WindowManager::running() const
{
    return m_process.state() == QProcess::Running;
}
