/*
 * Starts a dbus-daemon with a configuration generated in a temporary folder and reads back the
 * address the daemon prints. Each failing step sets m_error and returns before m_address is set,
 * so callers check address() first. The destructor stops the daemon: it terminates it, and kills
 * it only if it has not exited within five seconds. The folder and its socket go with the
 * QTemporaryDir.
 */
#include "privatebus.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

namespace MipoTest {

PrivateBus::PrivateBus(Services services)
    : m_folder(QStringLiteral("/tmp/mipo-bus-XXXXXX")) // short: socket paths are limited to 108 bytes
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // Either cause gets the same message.
    if (daemon.isEmpty() || !m_folder.isValid()) {
        m_error = QStringLiteral("dbus-daemon or a temporary folder is missing");
        return;
    }
    const QString socket = m_folder.filePath(QStringLiteral("bus"));
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // %2 adds the standard session service directories only for Services::Installed. The default
    // policy lets any client own any name and send to any destination.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:path=%1</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "%2"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(socket, services == Services::Installed ? QStringLiteral("  <standard_session_servicedirs/>\n")
                                                                : QString())
                   .toUtf8());
    file.close();

    m_daemon.setProgram(daemon);
    // --print-address=1 writes the address to standard output for the loop below, and --nofork
    // keeps the daemon a child of this QProcess so the destructor can stop it.
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // The daemon prints its address once it listens.
    while (!m_daemon.canReadLine()) {
        // Each wait allows five seconds for more output; if none comes, the daemon's standard
        // error becomes the message.
        if (!m_daemon.waitForReadyRead(5000)) {
            m_error = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
            return;
        }
    }
    // Takes only the first line, and trimming drops its newline.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

} // namespace MipoTest
