/*
 * Runs a pulseaudio child whose files all live in a temporary folder. A generated script opens a
 * native socket there and loads two null sinks. start writes the script, launches the server, and
 * polls pactl until both sinks are listed. The query helpers all run pactl with PULSE_SERVER and
 * PULSE_COOKIE pointed at the folder. exportToEnvironment and exportCase change this process's own
 * environment, so they affect sound clients created after the call.
 */
#include "privatesoundserver.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

namespace {

QString socketPath(const QTemporaryDir &folder)
{
    return folder.filePath(QStringLiteral("native"));
}

} // namespace

PrivateSoundServer::PrivateSoundServer()
    : m_folder(QStringLiteral("/tmp/mipo-sound-XXXXXX")) // the socket path must stay under 108 bytes
{
}

PrivateSoundServer::~PrivateSoundServer()
{
    stop();
}

QString PrivateSoundServer::address() const
{
    return QStringLiteral("unix:") + socketPath(m_folder);
}

QProcessEnvironment PrivateSoundServer::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    // Keeps the client's cookie inside the private folder rather than the user's home.
    environment.insert(QStringLiteral("PULSE_COOKIE"), m_folder.filePath(QStringLiteral("client-cookie")));
    return environment;
}

void PrivateSoundServer::exportToEnvironment() const
{
    qputenv("PULSE_SERVER", address().toUtf8());
    qputenv("PULSE_COOKIE", m_folder.filePath(QStringLiteral("client-cookie")).toUtf8());
}

bool PrivateSoundServer::exportCase(bool device, QString *error)
{
    if (device) {
        if (!start(error))
            return false;
        exportToEnvironment();
        return true;
    }
    // No server is started. The address names a path in the folder where nothing listens, so
    // clients cannot connect, and PULSE_COOKIE is removed.
    qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(m_folder.filePath(QStringLiteral("no-sound-server"))));
    qunsetenv("PULSE_COOKIE");
    return true;
}

bool PrivateSoundServer::start(QString *error)
{
    // error must not be null, since every failure path writes to it.
    if (!m_folder.isValid()) {
        *error = QStringLiteral("no private folder: %1").arg(m_folder.errorString());
        return false;
    }
    const QString script = m_folder.filePath(QStringLiteral("server.pa"));
    QFile file(script);
    // %2 and %4 are the sink names and %3 and %5 their descriptions; the single quotes keep a
    // description with spaces as one property value.
    const QByteArray commands = QStringLiteral(
        "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
        "load-module module-null-sink sink_name=%2 sink_properties='device.description=\"%3\"'\n"
        "load-module module-null-sink sink_name=%4 sink_properties='device.description=\"%5\"'\n"
        "set-default-sink %2\n")
        .arg(socketPath(m_folder), QLatin1String(speakers), QLatin1String(speakersDescription),
             QLatin1String(headphones), QLatin1String(headphonesDescription))
        .toUtf8();
    // A short write also counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(commands) != commands.size()) {
        *error = QStringLiteral("cannot write %1").arg(script);
        return false;
    }
    file.close();

    // Everything the server keeps lives in the private folder; it sees no display and no session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder.filePath(QStringLiteral("state")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Removed so that a value this process exported earlier does not reach the server.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Output and errors both go to server.log, which supplies the message when the server does not
    // come up.
    m_server.setStandardOutputFile(m_folder.filePath(QStringLiteral("server.log")));
    // -n skips the default configuration and -F runs the written script instead. An idle exit time
    // of -1 keeps the server running with no clients.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                    QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-n"),
                    QStringLiteral("-F"), script});
    if (!m_server.waitForStarted(5000)) {
        *error = QStringLiteral("pulseaudio did not start: %1").arg(m_server.errorString());
        return false;
    }
    // Polls every 50 ms for up to 15 seconds, and stops early if the server exits or if pactl
    // answers without both sinks.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_server.state() != QProcess::Running)
            break;
        // The server comes up even when a module failed, so both sinks are checked for.
        const std::optional<QString> sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        if (sinks) {
            if (sinks->contains(QLatin1String(speakers)) && sinks->contains(QLatin1String(headphones)))
                return true;
            // pactl answered, so the server is up, and waiting longer would not bring the missing
            // sink.
            break;
        }
        QThread::msleep(50);
    }
    QFile log(m_folder.filePath(QStringLiteral("server.log")));
    // Only the last 2000 bytes of the log go into the message.
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("pulseaudio did not come up:\n") + QString::fromUtf8(log.readAll().right(2000));
    // Also stops a server that is still running but lacks a sink.
    stop();
    return false;
}

void PrivateSoundServer::stop()
{
    // Nothing to do when the server was never started or has already exited.
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

std::optional<QString> PrivateSoundServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(QStringLiteral("pactl"), arguments);
    // A pactl that has not finished within ten seconds is killed, and the call counts as failed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // A crash or a nonzero exit code also gives nothing.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool PrivateSoundServer::setDefaultSink(const QString &name) const
{
    return pactl({QStringLiteral("set-default-sink"), name}).has_value();
}

QStringList PrivateSoundServer::volumeFields(const QString &sink, const QRegularExpression &field) const
{
    QStringList values;
    // A failed pactl gives empty text, and so an empty list.
    const QString text = pactl({QStringLiteral("get-sink-volume"), sink}).value_or(QString());
    // Only the first line carries the channels ("Volume: front-left: 78643 / 120% / 4.75 dB, …");
    // the balance line follows.
    const QString channels = text.section(QLatin1Char('\n'), 0, 0);
    for (auto match = field.globalMatch(channels); match.hasNext();)
        values.append(match.next().captured(1));
    return values;
}

QList<int> PrivateSoundServer::volumePercents(const QString &sink) const
{
    // Captures the number before each "%", for example 120 from "78643 / 120%".
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    QList<int> percents;
    for (const QString &value : volumeFields(sink, percent))
        percents.append(value.toInt());
    return percents;
}

QList<quint32> PrivateSoundServer::rawVolumes(const QString &sink) const
{
    // Captures the number between a colon and a slash, for example 78643 from "front-left: 78643
    // /"; "Volume:" is skipped because a word follows it.
    static const QRegularExpression raw(QStringLiteral(":\\s*(\\d+)\\s*/"));
    QList<quint32> values;
    for (const QString &value : volumeFields(sink, raw))
        values.append(value.toUInt());
    return values;
}

int PrivateSoundServer::muted(const QString &sink) const
{
    // Only these two exact texts count after trimming; any other output, or a failed pactl, gives
    // -1.
    const QString text = pactl({QStringLiteral("get-sink-mute"), sink}).value_or(QString()).trimmed();
    if (text == QLatin1String("Mute: yes"))
        return 1;
    if (text == QLatin1String("Mute: no"))
        return 0;
    return -1;
}
