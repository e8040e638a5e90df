// What an idle Mipo costs, side by side with the floor (bench/floor: a bare Qt Quick window animating a
// sprite of the pet window's size at the pet's frame rate). Each sample starts a fresh private X server,
// starts one program on a throw-away data root, notes when its pet-sized window is mapped, lets it warm
// up, then reads the CPU that the program and the X server used per wall second and the program's
// resident memory (from /proc). The floor and every mode run interleaved, repetition by repetition, so
// that a busy machine slows both alike; the summary gives medians, the spread and the ratios to the
// floor of the same repetition. Figures from a loaded machine are noise: the load average is printed
// before and after every sample, and when the 1-minute figure passes 1.0 per core the bench may run on,
// it prints no ratios and ends with exit code 3. Wake-ups are the context switches of all the program's
// threads (voluntary and not) per wall second.
//   idle_cpu [--reps N] [--warmup S] [--seconds S] [--modes pet,settings,paused,hidden,actions[,dance]] [--alone]
// --alone leaves out the floor and "wakes" runs (no ratios): for long runs that watch memory over time.
// Modes: pet (settings window closed to the tray), settings (as a user starts it, settings window open
// on the dashboard), paused (pet only, reduce motion on), hidden (settings closed and pet hidden),
// dance (pet only, dancing all the time), actions (pet only, measured once every other action has played
// once and the pet is back on its idle loop: what the actions leave behind). Every repetition also runs "wakes": the floor program showing
// nothing and only running a 50 ms and a 500 ms timer, what a policy tick and a social watchdog that
// never sleep would cost; paused and hidden are also given against it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr int PetWindowSize = 254;

// A figure of every thread of a process by thread id, read from one file of /proc/<pid>/task/<tid>.
using ThreadFigures = std::map<QString, double>;

template<typename Read>
ThreadFigures perThread(qint64 pid, const QString &file, Read read)
{
    ThreadFigures figures;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile source(tasks.filePath(tid + QLatin1Char('/') + file));
        if (source.open(QIODevice::ReadOnly))
            figures[tid] = read(source.readAll());
    }
    return figures;
}

// CPU seconds, to the nanosecond (from schedstat; /proc/<pid>/stat counts in clock ticks, too coarse
// for a program that sleeps nearly all the time).
ThreadFigures threadSeconds(qint64 pid)
{
    return perThread(pid, QStringLiteral("schedstat"),
                     [](const QByteArray &text) { return text.split(' ').first().toDouble() / 1e9; });
}

// Context switches: each one is the thread waking (or being woken) again.
ThreadFigures threadSwitches(qint64 pid)
{
    return perThread(pid, QStringLiteral("status"), [](const QByteArray &text) {
        double count = 0;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
        return count;
    });
}

// What the threads added between the two readings; a thread started in between counts whole, one that
// ended in between is lost (the program's pools keep theirs for the whole run).
double grownBetween(const ThreadFigures &before, const ThreadFigures &after)
{
    double total = 0;
    for (const auto &[tid, figure] : after) {
        const auto earlier = before.find(tid);
        total += figure - (earlier != before.end() ? earlier->second : 0);
    }
    return total;
}

// The 1-minute load average, or -1 when /proc does not give it.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double load = file.readAll().split(' ').first().toDouble(&ok);
    return ok ? load : -1;
}

// The cores this process (and so every program it starts) may run on.
int measuredCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, QThread::idealThreadCount());
}

double statusMiB(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// A private X server on a display number the server itself chose (-displayfd), so that two benches or
// a bench beside the tests never end up on one server.
struct XServer
{
    QProcess process;
    QString display;
    xcb_connection_t *connection = nullptr;
    xcb_atom_t pidAtom = XCB_NONE;

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!process.waitForStarted())
            return false;
        // The server writes its display number once it listens.
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        while (!number.contains('\n') && waited.elapsed() < 10000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            number += process.readAllStandardOutput();
        }
        bool ok = false;
        const int value = number.trimmed().toInt(&ok);
        if (ok)
            connection = xcb_connect(QStringLiteral(":%1").arg(value).toLatin1().constData(), nullptr);
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection)
                xcb_disconnect(connection);
            connection = nullptr;
            stop(process);
            return false;
        }
        display = QStringLiteral(":%1").arg(value);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        static const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        pidAtom = atom ? atom->atom : XCB_NONE;
        std::free(atom);
        xcb_flush(connection);
        return true;
    }

    qint64 windowPid(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    QSize windowSize(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return size;
    }

    // Milliseconds from `launch` until a pet-sized window of `pid` is mapped; -1 when none is in time.
    double waitForPetWindow(qint64 pid, const QElapsedTimer &launch, int timeoutMs)
    {
        while (launch.elapsed() < timeoutMs) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const double at = launch.nsecsElapsed() / 1e6;
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window : 0;
                std::free(event);
                if (mapped && windowSize(window) == QSize(PetWindowSize, PetWindowSize) && windowPid(window) == pid)
                    return at;
            }
            QThread::usleep(500);
        }
        return -1;
    }

    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
        stop(process);
    }
};

struct Sample
{
    double cpu = -1;    // % of one core
    double xCpu = -1;   // % of one core
    double rssStart = -1, rssEnd = -1, peak = -1; // MiB
    double mappedMs = -1;
    double wakes = -1;  // context switches of the program's threads per second
    double loadBefore = -1, loadAfter = -1;
};

struct Settings
{
    int warmup = 10;
    int seconds = 20;
};

QProcessEnvironment environmentFor(const QString &mode, const QString &display, const QTemporaryDir &scratch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (mode != QLatin1String("settings") && mode != QLatin1String("floor"))
        environment.insert(QStringLiteral("MIPO_BENCH_HIDE_SETTINGS"), QStringLiteral("1"));
    if (mode == QLatin1String("hidden"))
        environment.insert(QStringLiteral("MIPO_BENCH_HIDE_PET"), QStringLiteral("1"));
    if (mode == QLatin1String("paused"))
        environment.insert(QStringLiteral("MIPO_BENCH_REDUCE_MOTION"), QStringLiteral("1"));
    if (mode == QLatin1String("dance"))
        environment.insert(QStringLiteral("MIPO_BENCH_ACTION"), QStringLiteral("dance_brimo"));
    if (mode == QLatin1String("actions"))
        environment.insert(QStringLiteral("MIPO_BENCH_ACTIONS_ONCE"),
                           QStringLiteral("drink,stretch,jump,wave,kick,dance_brimo"));
    return environment;
}

bool runSample(const QString &mode, const Settings &settings, Sample *sample)
{
    sample->loadBefore = loadAverage();
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return false;
    }
    QTemporaryDir scratch;
    QDir().mkpath(scratch.filePath(QStringLiteral("data")));
    QDir().mkpath(scratch.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString path = QStringLiteral(MIPO_BENCH_HARNESS);
    QStringList arguments;
    const bool wakesOnly = mode == QLatin1String("wakes");
    if (mode == QLatin1String("floor"))
        path = QStringLiteral(MIPO_BENCH_FLOOR);
    if (wakesOnly) {
        path = QStringLiteral(MIPO_BENCH_FLOOR);
        arguments = {QStringLiteral("--wakes"), QStringLiteral("50,500")};
    }
    else if (mode == QLatin1String("settings"))
        path = QStringLiteral(MIPO_PROGRAM);

    QProcess program;
    program.setProcessEnvironment(environmentFor(mode, server.display, scratch));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer launch;
    launch.start();
    program.start(path, arguments);
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(path));
        return false;
    }
    const qint64 pid = program.processId();
    sample->mappedMs = wakesOnly ? -1 : server.waitForPetWindow(pid, launch, 20000);
    // The actions take about half a minute, and what they leave is given back 15 s after.
    const int warmup = settings.warmup + (mode == QLatin1String("actions") ? 60 : 0);
    const qint64 rest = warmup * 1000 - launch.elapsed();
    if (rest > 0)
        program.waitForFinished(int(rest));
    if (program.state() != QProcess::Running) {
        std::fprintf(stderr, "%s ended during the warm-up (exit %d)\n", qPrintable(mode), program.exitCode());
        return false;
    }
    const qint64 xPid = server.process.processId();
    QElapsedTimer wall;
    const ThreadFigures cpuBefore = threadSeconds(pid);
    const ThreadFigures switchesBefore = threadSwitches(pid);
    const ThreadFigures xBefore = threadSeconds(xPid);
    sample->rssStart = statusMiB(pid, "VmRSS:");
    wall.start();
    program.waitForFinished(settings.seconds * 1000);
    const ThreadFigures cpuAfter = threadSeconds(pid);
    const ThreadFigures switchesAfter = threadSwitches(pid);
    const ThreadFigures xAfter = threadSeconds(xPid);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    sample->rssEnd = statusMiB(pid, "VmRSS:");
    sample->peak = statusMiB(pid, "VmHWM:");
    const bool survived = program.state() == QProcess::Running;
    stop(program);
    if (!survived || cpuBefore.empty() || cpuAfter.empty() || xBefore.empty() || xAfter.empty()) {
        std::fprintf(stderr, "%s ended during the measurement\n", qPrintable(mode));
        return false;
    }
    sample->cpu = 100 * grownBetween(cpuBefore, cpuAfter) / elapsed;
    sample->xCpu = 100 * grownBetween(xBefore, xAfter) / elapsed;
    sample->wakes = grownBetween(switchesBefore, switchesAfter) / elapsed;
    sample->loadAfter = loadAverage();
    return true;
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString spread(std::vector<double> values, const char *format)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf(format, *low) + QLatin1Char('-') + QString::asprintf(format, *high);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    auto option = [&arguments](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };
    Settings settings;
    settings.warmup = option(QStringLiteral("--warmup"), QStringLiteral("10")).toInt();
    settings.seconds = option(QStringLiteral("--seconds"), QStringLiteral("20")).toInt();
    const int reps = std::max(1, option(QStringLiteral("--reps"), QStringLiteral("3")).toInt());
    const QStringList modes = option(QStringLiteral("--modes"), QStringLiteral("pet,settings,paused,hidden,actions"))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);

    const int cores = measuredCores();
    const double loadLimit = 1.0 * cores;
    std::printf("idle_cpu: %d repetitions, %d s warm-up, %d s measured; Xvfb 1920x1080x24; CPU in %% of one core; "
                "%d cores, load limit %.1f\n",
                reps, settings.warmup, settings.seconds, cores, loadLimit);
    std::printf("%-4s %-9s %8s %8s %9s %9s %8s %9s %9s %13s\n", "rep", "mode", "cpu%", "X cpu%", "rss MiB", "(start)",
                "peak", "mapped ms", "wakes/s", "load 1m b/a");
    std::map<QString, std::vector<Sample>> samples;
    const bool alone = arguments.contains(QStringLiteral("--alone"));
    const QStringList order =
        (alone ? QStringList() : QStringList{QStringLiteral("floor"), QStringLiteral("wakes")}) + modes;
    double worstLoad = -1;
    for (int rep = 1; rep <= reps; ++rep) {
        for (const QString &mode : order) {
            Sample sample;
            if (!runSample(mode, settings, &sample))
                return 1;
            samples[mode].push_back(sample);
            worstLoad = std::max({worstLoad, sample.loadBefore, sample.loadAfter});
            std::printf("%-4d %-9s %8.3f %8.3f %9.1f %9.1f %8.1f %9.0f %9.1f %6.2f/%-6.2f\n", rep, qPrintable(mode),
                        sample.cpu, sample.xCpu, sample.rssEnd, sample.rssStart, sample.peak, sample.mappedMs,
                        sample.wakes, sample.loadBefore, sample.loadAfter);
            std::fflush(stdout);
        }
    }
    const bool quiet = worstLoad >= 0 && worstLoad <= loadLimit;

    // Ratios pair each sample with the floor of the same repetition.
    const std::vector<Sample> &floor = samples[QStringLiteral("floor")];
    std::printf("\nmedians (spread min-max) over %d repetitions\n", reps);
    std::printf("%-9s %-18s %-18s %-18s %-18s %-12s %-16s %-14s %-18s\n", "mode", "cpu %", "cpu / floor", "X cpu %",
                "X / floor", "rss MiB", "mapped ms", "mapped / floor", "wakes/s");
    for (const QString &mode : order) {
        const std::vector<Sample> &list = samples[mode];
        std::vector<double> cpu, xCpu, cpuRatio, xRatio, rss, mapped, mappedRatio, wakes;
        for (size_t i = 0; i < list.size(); ++i) {
            cpu.push_back(list[i].cpu);
            xCpu.push_back(list[i].xCpu);
            rss.push_back(list[i].rssEnd);
            mapped.push_back(list[i].mappedMs);
            wakes.push_back(list[i].wakes);
            if (i >= floor.size())
                continue;
            cpuRatio.push_back(floor[i].cpu > 0 ? list[i].cpu / floor[i].cpu : -1);
            xRatio.push_back(floor[i].xCpu > 0 ? list[i].xCpu / floor[i].xCpu : -1);
            mappedRatio.push_back(floor[i].mappedMs > 0 && list[i].mappedMs > 0 ? list[i].mappedMs / floor[i].mappedMs : -1);
        }
        auto cell = [](const std::vector<double> &values, const char *format) {
            return (QString::asprintf(format, median(values)) + QStringLiteral(" (") + spread(values, format)
                    + QLatin1Char(')'))
                .toLocal8Bit();
        };
        // On a loaded machine the ratios would be read as findings; they are left out.
        auto ratio = [&](const std::vector<double> &values, const char *format) {
            return quiet ? cell(values, format) : QByteArray("-");
        };
        std::printf("%-9s %-18s %-18s %-18s %-18s %-12s %-16s %-14s %-18s\n", qPrintable(mode),
                    cell(cpu, "%.2f").constData(), ratio(cpuRatio, "%.2f").constData(), cell(xCpu, "%.2f").constData(),
                    ratio(xRatio, "%.2f").constData(), QString::asprintf("%.1f", median(rss)).toLocal8Bit().constData(),
                    cell(mapped, "%.0f").constData(),
                    quiet ? QString::asprintf("%.2f", median(mappedRatio)).toLocal8Bit().constData() : "-",
                    cell(wakes, "%.1f").constData());
    }
    if (!quiet) {
        if (worstLoad < 0)
            std::printf("\nno ratios: the load average could not be read from /proc/loadavg\n");
        else
            std::printf("\nno ratios: the 1-minute load average reached %.2f, above %.1f (1.0 per core on %d cores); "
                        "the figures above are not signal\n",
                        worstLoad, loadLimit, cores);
        return 3;
    }
    // A still or hidden pet cannot cost less than the timers its rules keep running.
    const std::vector<Sample> &wakes = samples[QStringLiteral("wakes")];
    for (const QString &mode : {QStringLiteral("paused"), QStringLiteral("hidden")}) {
        const std::vector<Sample> &list = samples[mode];
        std::vector<double> ratio;
        for (size_t i = 0; i < list.size() && i < wakes.size(); ++i)
            ratio.push_back(wakes[i].cpu > 0 ? list[i].cpu / wakes[i].cpu : -1);
        if (!ratio.empty())
            std::printf("%s against wakes: %.2f\n", qPrintable(mode), median(ratio));
    }
    std::printf("targets: pet cpu/floor <= 1.3, X/floor <= 1.3; paused and hidden <= 0.10 %% and <= 1 wake-up/s; "
                "settings <= 1.5 x pet; mapped/floor <= 2; rss <= 100 MiB\n");
    return 0;
}
