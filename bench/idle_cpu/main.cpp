// Starts the real program under a private X server on a throw-away data root, lets the pet play for a
// while and prints the CPU seconds it used per wall second and its peak resident memory (from /proc).
//   idle_cpu [--dance] [--desktop-only] [--seconds N] [--warmup N] [--program PATH]
// Plain idle runs Mipo itself, as a user starts it (the settings window open on the dashboard, which
// shows the pet too). --desktop-only and --dance run the bench harness built beside Mipo, which runs the
// same start-up and then hides the settings window (as closing it to the tray does) and/or keeps asking
// for dance_brimo. Without a display it runs itself again under xvfb-run.
// Targets: idle ≤ 2 % of one core, peak RSS ≤ 150 MiB.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace {

// User plus system CPU seconds of a process.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces) start after the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double peakRssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool dance = arguments.contains(QStringLiteral("--dance"));
    const bool desktopOnly = arguments.contains(QStringLiteral("--desktop-only"));
    auto option = [&arguments](const QString &name, int fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
    };
    const int seconds = option(QStringLiteral("--seconds"), 20);
    const int warmup = option(QStringLiteral("--warmup"), 5);

    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        arguments.removeFirst();
        return QProcess::execute(QStringLiteral("xvfb-run"),
                                 QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24"),
                                             QCoreApplication::applicationFilePath()}
                                     + arguments);
    }

    QTemporaryDir scratch;
    QDir().mkpath(scratch.filePath(QStringLiteral("data")));
    QDir().mkpath(scratch.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (dance)
        environment.insert(QStringLiteral("MIPO_BENCH_ACTION"), QStringLiteral("dance_brimo"));
    if (desktopOnly)
        environment.insert(QStringLiteral("MIPO_BENCH_HIDE_SETTINGS"), QStringLiteral("1"));
    const qsizetype programAt = arguments.indexOf(QStringLiteral("--program"));
    QString path = dance || desktopOnly ? QStringLiteral(MIPO_BENCH_DANCER) : QStringLiteral(MIPO_PROGRAM);
    if (programAt >= 0 && programAt + 1 < arguments.size())
        path = arguments.at(programAt + 1);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(path, {});
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "cannot start the program\n");
        return 1;
    }
    const qint64 pid = program.processId();
    program.waitForFinished(warmup * 1000);
    if (program.state() != QProcess::Running) {
        std::fprintf(stderr, "the program ended during the warm-up (exit %d)\n", program.exitCode());
        return 1;
    }

    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds(pid);
    wall.start();
    program.waitForFinished(seconds * 1000);
    const double cpuAfter = cpuSeconds(pid);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double rss = peakRssMiB(pid);
    const bool survived = program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
    if (!survived || cpuBefore < 0 || cpuAfter < 0) {
        std::fprintf(stderr, "the program ended during the measurement\n");
        return 1;
    }
    const double share = (cpuAfter - cpuBefore) / elapsed;
    std::printf("mode: %s%s\nwall seconds: %.1f\ncpu seconds per wall second: %.4f (%.2f %% of one core; idle target 2 %%)\n"
                "peak RSS: %.1f MiB (target 150 MiB)\n",
                dance ? "dance_brimo" : "idle", desktopOnly ? " (settings window hidden)" : " (settings window open)", elapsed, share, share * 100, rss);
    return 0;
}
