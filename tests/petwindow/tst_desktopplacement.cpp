// The real program on an X server, once without a window manager and once under openbox (a reparenting
// window manager, as users have): the pet's dock, a reminder bubble and a demo visitor stand where the
// rules put them relative to the pet, a drag through XTEST moves the pet by the pointer's way, a new
// size keeps the pet's feet, and every small window is kept off the task bar and the pager. Every
// position is read from the X server in root coordinates.
#include "fakestatusnotifierwatcher.h"
#include "managerreleases.h"
#include "privatebus.h"
#include "programrun.h"
#include "windowmanager.h"
#include "x11probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {

const QSize Screen(1920, 1080); // the test command's Xvfb screen; no task bar
constexpr int PetSide = 254;

enum class Case { Dock, ReminderBubble, Drag, Scale, DemoVisit };

// The processor time a process has used so far, in clock ticks (user and system, from /proc); -1 if unread.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which may hold spaces, start with the state: utime and stime
    // are the 12th and 13th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// The share of one core, in per cent, the process used while `during` ran (or for `milliseconds`).
double cpuPercent(qint64 pid, int milliseconds, const std::function<void()> &during = {})
{
    const qint64 before = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    if (during)
        during();
    else
        QTest::qWait(milliseconds);
    const qint64 after = cpuTicks(pid);
    if (before < 0 || after < 0 || clock.elapsed() == 0)
        return -1;
    return 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / (double(clock.elapsed()) / 1000.0);
}

// One run of the program on a data root of its own.
class Program
{
public:
    // On a session bus of the test's own where one is given.
    explicit Program(const QString &home, const QString &sessionBus = {})
    {
        QDir().mkpath(home + QStringLiteral("/data"));
        QDir().mkpath(home + QStringLiteral("/runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!sessionBus.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(MIPO_DESKTOP_HARNESS), {});
    }

    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Sends a command (empty: none) and waits for its line.
    bool ask(const QByteArray &command, const QByteArray &answer) { return !reply(command, answer).isNull(); }

    // The facts of the line that answers a command; null when none came.
    QJsonDocument reply(const QByteArray &command, const QByteArray &answer)
    {
        if (!command.isEmpty())
            m_process.write(command + '\n');
        QJsonDocument facts;
        const bool answered = QTest::qWaitFor([&] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(answer + ':')) {
                    facts = QJsonDocument::fromJson(line.mid(answer.size() + 1));
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        }, 60000);
        return answered && m_process.state() == QProcess::Running ? facts : QJsonDocument();
    }

    // What the shell shows (see the harness's "state").
    QJsonObject state() { return reply("state", "state").object(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// A tint2 panel, whose tray takes icons, on a configuration of its own; stopped when destroyed.
class Panel
{
public:
    Panel() = default;
    ~Panel() { ProgramRun::stop(m_process); }
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("tint2"), {});
        return m_process.waitForStarted();
    }

private:
    QTemporaryDir m_config;
    QProcess m_process;
};

} // namespace

class DesktopPlacementTest : public QObject
{
    Q_OBJECT

private:
    WindowManager m_windowManager;
    QTemporaryDir m_homes;
    X11Probe m_probe;

    unsigned long window(const QString &title) const
    {
        unsigned long found = 0;
        if (!QTest::qWaitFor([&] { return (found = m_probe.findWindow(title)) != 0; }, 10000))
            return 0;
        return found;
    }

    // Waits until the window stands at the place, in root coordinates, within the tolerance.
    bool standsAt(unsigned long id, const QPoint &place, int tolerance = 0) const
    {
        return QTest::qWaitFor([&] {
            const QPoint actual = m_probe.geometry(id).topLeft();
            return std::abs(actual.x() - place.x()) <= tolerance && std::abs(actual.y() - place.y()) <= tolerance;
        }, 5000);
    }

    QString where(unsigned long id) const
    {
        const QRect geometry = m_probe.geometry(id);
        return QStringLiteral("%1,%2 %3x%4").arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height());
    }

    // A small window: its own title exactly, and no entry in the task bar or the pager.
    void checkToolWindow(const QString &title)
    {
        const unsigned long id = window(title);
        QVERIFY2(id, qPrintable(title));
        QCOMPARE(m_probe.title(id), title);
        const QStringList state = m_probe.netWmState(id);
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))
                     && state.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")),
                 qPrintable(title + QStringLiteral(": ") + state.join(u' ')));
    }

    // An opaque pixel well inside the pet's input shape, near its middle.
    QPoint opaquePoint(unsigned long pet) const
    {
        const QByteArray footprint = m_probe.inputFootprint(pet);
        const QRect geometry = m_probe.geometry(pet);
        const int side = geometry.width();
        const auto inside = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < side && y < side && footprint.at(qsizetype(y) * side + x) == 1;
        };
        QPoint best;
        int bestDistance = std::numeric_limits<int>::max();
        for (int y = 12; y < side - 12; ++y) {
            for (int x = 12; x < side - 12; ++x) {
                if (!inside(x, y) || !inside(x - 12, y) || !inside(x + 12, y) || !inside(x, y - 12) || !inside(x, y + 12))
                    continue;
                const int distance = std::abs(x - side / 2) + std::abs(y - side / 2);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = QPoint(x, y);
                }
            }
        }
        return bestDistance == std::numeric_limits<int>::max() ? QPoint(-1, -1) : geometry.topLeft() + best;
    }

    // The window's title for messages, or its id.
    QString named(unsigned long id) const
    {
        const QString title = m_probe.title(id);
        return title.isEmpty() ? QString::number(id, 16) : title;
    }

    // Whether each of the upper windows stands above each of the lower ones, as the X server stacks their
    // top-levels (their frames under a window manager) and as the window manager lists its clients.
    bool stackedAbove(const QList<unsigned long> &upper, const QList<unsigned long> &lower, QString *order) const
    {
        const QList<unsigned long> server = m_probe.rootStacking();
        const QList<unsigned long> clients = m_probe.clientStacking();
        QStringList names;
        for (unsigned long id : clients)
            names << named(id);
        *order = QStringLiteral("stacking, bottom first: ") + names.join(QStringLiteral(" | "));
        for (unsigned long high : upper) {
            for (unsigned long low : lower) {
                if (server.indexOf(m_probe.topLevel(high)) <= server.indexOf(m_probe.topLevel(low)))
                    return false;
                if (!clients.isEmpty() && clients.indexOf(high) <= clients.indexOf(low))
                    return false;
            }
        }
        return true;
    }

    // The program of the dock table, started by its first row and kept for the others.
    std::unique_ptr<Program> m_dockProgram;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_probe.isOpen(), "needs an X server");
        QString error;
        QVERIFY2(m_windowManager.start(&error), qPrintable(error));
        qInfo("window manager: %s", WindowManager::requested().isEmpty() ? "none" : qPrintable(WindowManager::requested()));
    }

    // The dock table's program lives through its rows only.
    void init()
    {
        if (qstrcmp(QTest::currentTestFunction(), "dockButtonsTakeAClickAnywhere") != 0)
            m_dockProgram.reset();
    }

    void smallWindowsStandBesideThePet_data()
    {
        QTest::addColumn<Case>("which");
        QTest::newRow("the dock beside the pet") << Case::Dock;
        QTest::newRow("a reminder bubble above the pet") << Case::ReminderBubble;
        QTest::newRow("a 350 px drag") << Case::Drag;
        QTest::newRow("140 % keeps the feet") << Case::Scale;
        QTest::newRow("a demo visitor left of the pet") << Case::DemoVisit;
    }

    void smallWindowsStandBesideThePet()
    {
        QFETCH(Case, which);
        Program program(m_homes.filePath(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");

        // The pet starts 24 px in from the bottom-right corner, in a frame of the window manager when one runs.
        const unsigned long pet = window(QStringLiteral("咪珀桌宠"));
        QVERIFY(pet);
        const QPoint home(Screen.width() - 1 - PetSide - 24, Screen.height() - 1 - PetSide - 24);
        QVERIFY2(standsAt(pet, home), qPrintable(where(pet)));
        QCOMPARE(m_probe.frame(pet) != 0, !WindowManager::requested().isEmpty());
        checkToolWindow(QStringLiteral("咪珀桌宠"));

        // The first dock button: 58 px into the pet less 63, 2 px more for its closed label; its top
        // 172 px above the pet's bottom less the larger of 32 and half the pet less 86.
        const unsigned long dock = window(QStringLiteral("快捷"));
        QVERIFY(dock);
        const auto dockPlace = [](const QPoint &petAt) { return petAt + QPoint(58 - 63 - 2, PetSide - 41 - 172); };
        QVERIFY2(standsAt(dock, dockPlace(home)), qPrintable(where(dock)));

        switch (which) {
        case Case::Dock: {
            for (const QString &title : {QStringLiteral("快捷"), QStringLiteral("呼吸"), QStringLiteral("剪贴板"),
                                         QStringLiteral("收起功能按钮")})
                checkToolWindow(title);
            // The settings window alone keeps its task bar entry.
            const unsigned long settings = window(QStringLiteral("咪珀"));
            QVERIFY(settings);
            QCOMPARE(m_probe.title(settings), QStringLiteral("咪珀"));
            QVERIFY(!m_probe.netWmState(settings).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
            break;
        }
        case Case::ReminderBubble: {
            QVERIFY(program.ask("reminder", "reminder"));
            const unsigned long bubble = window(QStringLiteral("咪珀提醒"));
            QVERIFY(bubble);
            checkToolWindow(QStringLiteral("咪珀提醒"));
            // Centred over the pet; its body ends 12 px above the pet, the 10 px tail below it.
            QVERIFY2(QTest::qWaitFor([&] {
                         const QRect geometry = m_probe.geometry(bubble);
                         return std::abs(geometry.center().x() + 1 - (home.x() + PetSide / 2)) <= 1
                             && std::abs(geometry.bottom() + 1 - (home.y() - 12 + 10)) <= 1;
                     }, 5000),
                     qPrintable(where(bubble)));
            break;
        }
        case Case::Drag: {
            // The shape follows the frames painted; the first may still be on its way.
            QPoint start;
            QVERIFY2(QTest::qWaitFor([&] { return (start = opaquePoint(pet)).x() >= 0; }, 10000),
                     "the pet shows no opaque pixels");
            const QPoint way(-350, 0);
            m_probe.movePointer(start);
            m_probe.pressLeft();
            for (int step = 1; step <= 14; ++step) {
                QTest::qWait(16);
                m_probe.movePointer(start + way * step / 14);
            }
            QTest::qWait(100);
            m_probe.releaseLeft();
            QVERIFY2(standsAt(pet, home + way, 2), qPrintable(where(pet)));
            QVERIFY2(standsAt(dock, dockPlace(m_probe.geometry(pet).topLeft())), qPrintable(where(dock)));
            break;
        }
        case Case::Scale: {
            QVERIFY(program.ask("scale 140", "scale"));
            // 356 px: the left edge stays 8 px inside the screen, the feet where they were.
            const int side = 356;
            const QPoint scaled(std::max(8, std::min(home.x(), Screen.width() - side - 8)),
                                std::max(8, std::min(home.y() + PetSide - side, Screen.height() - side - 8)));
            QVERIFY2(QTest::qWaitFor([&] { return m_probe.geometry(pet) == QRect(scaled, QSize(side, side)); }, 5000),
                     qPrintable(where(pet)));
            break;
        }
        case Case::DemoVisit: {
            QVERIFY(program.ask("visit", "visit"));
            const unsigned long visitor = window(QStringLiteral("好友的咪珀"));
            const unsigned long bubble = window(QStringLiteral("咪珀捎话"));
            QVERIFY(visitor && bubble);
            checkToolWindow(QStringLiteral("好友的咪珀"));
            checkToolWindow(QStringLiteral("咪珀捎话"));
            // Left of the pet, overlapping it by 45 px, at its height; the bubble overlaps its top by 50 px.
            const QPoint visitorAt(home.x() - PetSide + 45, home.y());
            QVERIFY2(standsAt(visitor, visitorAt), qPrintable(where(visitor)));
            QVERIFY2(QTest::qWaitFor([&] {
                         const QRect geometry = m_probe.geometry(bubble);
                         return geometry.x() == visitorAt.x() && geometry.bottom() + 1 == visitorAt.y() + 50;
                     }, 5000),
                     qPrintable(where(bubble)));
            break;
        }
        }
    }

    // Ordinary windows opened before and after the program, raised and focused, never cover the pet, its
    // dock or a bubble: not after the settings window was minimised and restored (which put xfwm4's
    // utility windows of the program's window group into the group's layer), nor after the pet was hidden
    // and shown, dragged, or another window raised by its title bar.
    void alwaysOnTopWindowsStayAboveOrdinaryOnes()
    {
        if (WindowManager::requested().isEmpty())
            QSKIP("without a window manager nothing keeps a window above others");
        const unsigned long early = m_probe.openWindow(QStringLiteral("早开的窗口"), QRect(20, 20, 1860, 1020), 0x3050a0);
        QVERIFY(early);
        unsigned long late = 0;
        const auto closeWindows = qScopeGuard([&] {
            m_probe.destroyWindow(early);
            if (late)
                m_probe.destroyWindow(late);
        });
        Program program(m_homes.filePath(QStringLiteral("stacking")));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        late = m_probe.openWindow(QStringLiteral("后开的窗口"), QRect(900, 500, 1000, 560), 0x60a050);
        QVERIFY(late);
        const unsigned long pet = window(QStringLiteral("咪珀桌宠"));
        const unsigned long settings = window(QStringLiteral("咪珀"));
        QList<unsigned long> above = {pet};
        for (const QString &title : {QStringLiteral("快捷"), QStringLiteral("呼吸"), QStringLiteral("剪贴板"),
                                     QStringLiteral("收起功能按钮")})
            above << window(title);
        QVERIFY(!above.contains(0) && settings);
        QVERIFY(program.ask("reminder", "reminder"));
        above << window(QStringLiteral("咪珀提醒"));
        QVERIFY(above.constLast());

        QString order;
        const auto raise = [&](unsigned long ordinary, unsigned long over) {
            m_probe.activate(ordinary);
            return QTest::qWaitFor([&] { return stackedAbove({ordinary}, {over}, &order); }, 5000);
        };
        const auto holds = [&](const char *step) {
            QVERIFY2(stackedAbove(above, {early, late}, &order), qPrintable(QString::fromLatin1(step) + QStringLiteral(": ") + order));
        };

        QVERIFY2(raise(early, late), qPrintable(order));
        QVERIFY2(raise(late, early), qPrintable(order));
        holds("ordinary windows raised in turn");

        // Minimised and restored, the settings window is unmapped and mapped again.
        m_probe.minimize(settings);
        QVERIFY(QTest::qWaitFor([&] { return !m_probe.isViewable(settings); }, 5000));
        m_probe.activate(settings);
        QVERIFY(QTest::qWaitFor([&] { return m_probe.isViewable(settings); }, 5000));
        QVERIFY2(raise(early, settings), qPrintable(order));
        holds("the settings window minimised and restored, then an ordinary window raised");
        QVERIFY2(raise(late, early), qPrintable(order));
        holds("then the other ordinary window raised");

        QVERIFY(program.ask("pet hide", "pet"));
        QVERIFY(program.ask("pet show", "pet"));
        QVERIFY2(raise(early, late), qPrintable(order));
        holds("the pet hidden and shown, then an ordinary window raised");

        // The pet dragged 200 px to the left, then an ordinary window raised.
        QPoint start;
        QVERIFY2(QTest::qWaitFor([&] { return (start = opaquePoint(pet)).x() >= 0; }, 10000), "no opaque pixel");
        m_probe.movePointer(start);
        m_probe.pressLeft();
        for (int step = 1; step <= 10; ++step) {
            QTest::qWait(16);
            m_probe.movePointer(start + QPoint(-20 * step, 0));
        }
        m_probe.releaseLeft();
        QVERIFY2(raise(late, early), qPrintable(order));
        holds("the pet dragged, then an ordinary window raised");

        // Raised by a click on its title bar, as a person does: the early window's lies clear of the later one.
        const QRect frame = m_probe.geometry(m_probe.topLevel(early));
        const QRect client = m_probe.geometry(early);
        m_probe.movePointer(QPoint(frame.x() + 60, (frame.y() + client.y()) / 2));
        m_probe.pressLeft();
        m_probe.releaseLeft();
        QVERIFY2(QTest::qWaitFor([&] { return stackedAbove({early}, {late}, &order); }, 5000), qPrintable(order));
        holds("an ordinary window raised by its title bar");
        m_probe.movePointer(QPoint(5, 5));
    }

    // A click at the centre of the dock's toggle and of each dock button does what the button does, with a
    // compositor and without one (where the windows are cut to what they paint).
    void dockButtonsTakeAClickAnywhere_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shows");
        QTest::newRow("the toggle folds the dock away and back") << QStringLiteral("收起功能按钮") << QStringLiteral("collapsed");
        QTest::newRow("快捷 opens the quick shortcuts") << QStringLiteral("快捷") << QStringLiteral("shortcuts");
        QTest::newRow("呼吸 opens the breathing window") << QStringLiteral("呼吸") << QStringLiteral("breathing");
        QTest::newRow("剪贴板 opens the clipboard page") << QStringLiteral("剪贴板") << QStringLiteral("clipboard");
    }

    void dockButtonsTakeAClickAnywhere()
    {
        QFETCH(QString, button);
        QFETCH(QString, shows);
        if (!m_dockProgram) {
            m_dockProgram = std::make_unique<Program>(m_homes.filePath(QStringLiteral("dock")));
            QVERIFY2(m_dockProgram->ask({}, "shown"), "the pet never came");
        }
        Program &program = *m_dockProgram;
        QVERIFY(program.ask("reset", "reset"));
        const unsigned long id = window(button);
        QVERIFY2(id, qPrintable(button));
        const unsigned long firstButton = window(QStringLiteral("快捷"));
        QVERIFY(firstButton);
        // The button's area is the 52 px at the window's right: the window grows to the left for the label.
        const QRect area = m_probe.geometry(id);
        const QPoint centre = button == QStringLiteral("收起功能按钮") ? area.topLeft() + QPoint(area.width() / 2, area.height() / 2)
                                                                      : QPoint(area.right() - 25, area.top() + 28);
        const auto click = [&] {
            m_probe.movePointer(centre);
            QTest::qWait(300); // the label opens under the pointer
            m_probe.pressLeft();
            m_probe.releaseLeft();
        };
        click();
        if (shows == QLatin1String("collapsed")) {
            QVERIFY2(QTest::qWaitFor([&] { return program.state().value(QStringLiteral("collapsed")).toBool(); }, 5000),
                     "the toggle took no click at its centre");
            QVERIFY(QTest::qWaitFor([&] { return !m_probe.isViewable(firstButton); }, 5000));
            QCOMPARE(m_probe.title(window(QStringLiteral("展开功能按钮"))), QStringLiteral("展开功能按钮"));
            click();
            QVERIFY2(QTest::qWaitFor([&] { return !program.state().value(QStringLiteral("collapsed")).toBool(); }, 5000),
                     "the folded toggle took no click at its centre");
            QVERIFY(QTest::qWaitFor([&] { return m_probe.isViewable(firstButton); }, 5000));
        } else if (shows == QLatin1String("clipboard")) {
            QVERIFY2(QTest::qWaitFor([&] {
                         const QJsonObject state = program.state();
                         return state.value(QStringLiteral("page")).toString() == shows
                             && state.value(QStringLiteral("settings")).toBool();
                     }, 5000),
                     qPrintable(button + QStringLiteral(" took no click at its centre")));
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return program.state().value(shows).toBool(); }, 5000),
                     qPrintable(button + QStringLiteral(" took no click at its centre")));
        }
        m_probe.movePointer(QPoint(5, 5));
    }

    // The dock in each state of the compositor: started with one, started without, one switched off after
    // having been on (xfwm4's own, or picom stopped), and one switched on again. Where none blends, the
    // button is cut to its plate, so its transparent corner shows the window behind. With the pointer
    // resting on the icon the label opens to the left and holds still at its full width, the program's
    // CPU stays near its idle figure, and a click on each button's icon opens what the button opens.
    void theDockComesThroughTheCompositorGoingAndComing_data()
    {
        QTest::addColumn<bool>("startsComposited");
        QTest::addColumn<QList<bool>>("switches");
        QTest::newRow("started with the compositor") << true << QList<bool>();
        QTest::newRow("started without it") << false << QList<bool>();
        QTest::newRow("switched off after having been on") << true << QList<bool>{false};
        QTest::newRow("switched on again") << true << QList<bool>{false, true};
    }

    void theDockComesThroughTheCompositorGoingAndComing()
    {
        QFETCH(bool, startsComposited);
        QFETCH(QList<bool>, switches);
        if (!WindowManager::compositing() && (startsComposited || !switches.isEmpty()))
            QSKIP("needs a compositor to switch off and on");
        constexpr unsigned long behind = 0x3050a0;
        const unsigned long backdrop = m_probe.openWindow(QStringLiteral("背后的窗口"), QRect(0, 0, 1920, 1080), behind);
        QVERIFY(backdrop);
        QString error;
        const auto restore = qScopeGuard([&] {
            m_probe.movePointer(QPoint(5, 5));
            m_probe.destroyWindow(backdrop);
            if (WindowManager::compositing())
                m_windowManager.setCompositing(true, &error);
        });
        if (WindowManager::compositing() && !startsComposited)
            QVERIFY2(m_windowManager.setCompositing(false, &error), qPrintable(error));
        Program program(m_homes.filePath(QStringLiteral("compositor ") + QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        QVERIFY(program.ask("reset", "reset"));
        const unsigned long button = window(QStringLiteral("快捷"));
        QVERIFY(button);
        const QRect closed = m_probe.geometry(button);
        const QPoint corner = closed.topLeft() + QPoint(1, 1);
        const auto cutToItsPlate = [&] { return QTest::qWaitFor([&] { return m_probe.screenPixel(corner) == behind; }, 5000); };
        const auto atTheCorner = [&] {
            return QStringLiteral("#%1 at the corner of the uncomposited button").arg(m_probe.screenPixel(corner), 6, 16, QLatin1Char('0'));
        };
        if (!startsComposited)
            QVERIFY2(cutToItsPlate(), qPrintable(atTheCorner()));
        for (bool on : switches) {
            QVERIFY2(m_windowManager.setCompositing(on, &error), qPrintable(error));
            if (!on)
                QVERIFY2(cutToItsPlate(), qPrintable(atTheCorner()));
        }

        // The program at rest, the pointer away from its windows.
        QTest::qWait(1000);
        const double idle = cpuPercent(program.pid(), 3000);

        // Under the pointer the label opens to the left and holds still at its full width.
        const auto icon = [&](unsigned long id) {
            const QRect area = m_probe.geometry(id);
            return QPoint(area.right() - 25, area.top() + 28);
        };
        const QPoint firstIcon = icon(button);
        m_probe.movePointer(firstIcon);
        const auto width = [&] { return m_probe.geometry(button).width(); };
        // Once open it holds still; where it never does, the samples show how it swings.
        const bool heldOpen = QTest::qWaitFor([&] {
            const int before = width();
            QTest::qWait(300);
            return before > closed.width() && width() == before;
        }, 5000);
        if (!heldOpen)
            qInfo("the label never held open for 300 ms");
        QList<int> widths;
        const double hovering = cpuPercent(program.pid(), 0, [&] {
            for (int sample = 0; sample < 60; ++sample) {
                widths << width();
                QTest::qWait(50);
            }
        });
        int changes = 0;
        for (qsizetype sample = 1; sample < widths.size(); ++sample)
            changes += widths.at(sample) != widths.at(sample - 1);
        const bool underThePointer = m_probe.windowAt(firstIcon) == button;

        // A click on each icon, the pointer resting there first as a person's does.
        const QList<std::pair<QString, std::function<bool(const QJsonObject &)>>> buttons = {
            {QStringLiteral("快捷"), [](const QJsonObject &state) { return state.value(QStringLiteral("shortcuts")).toBool(); }},
            {QStringLiteral("呼吸"), [](const QJsonObject &state) { return state.value(QStringLiteral("breathing")).toBool(); }},
            {QStringLiteral("剪贴板"), [](const QJsonObject &state) {
                 return state.value(QStringLiteral("page")).toString() == QLatin1String("clipboard")
                     && state.value(QStringLiteral("settings")).toBool();
             }},
        };
        QStringList opened;
        for (const auto &[title, opens] : buttons) {
            QVERIFY(program.ask("reset", "reset"));
            const unsigned long id = window(title);
            QVERIFY2(id, qPrintable(title));
            m_probe.movePointer(icon(id));
            QTest::qWait(300);
            m_probe.pressLeft();
            m_probe.releaseLeft();
            if (QTest::qWaitFor([&] { return opens(program.state()); }, 3000))
                opened << title;
            m_probe.movePointer(QPoint(5, 5));
            QTest::qWait(300);
        }

        QStringList seen;
        for (int sample : std::as_const(widths))
            seen << QString::number(sample);
        const QString figures = QStringLiteral("closed %1 px; %2 width changes in %3 samples (%4); "
                                               "CPU idle %5 %, hovering %6 %; opened: %7")
                                    .arg(closed.width())
                                    .arg(changes)
                                    .arg(widths.size())
                                    .arg(seen.join(u' '))
                                    .arg(idle, 0, 'f', 1)
                                    .arg(hovering, 0, 'f', 1)
                                    .arg(opened.isEmpty() ? QStringLiteral("nothing") : opened.join(u' '));
        qInfo("%s", qPrintable(figures));
        QVERIFY2(idle >= 0 && hovering >= 0, "no processor time read for the program");
        QVERIFY2(changes == 0 && widths.constFirst() > closed.width(), qPrintable(figures));
        QVERIFY2(underThePointer, qPrintable(QStringLiteral("another window under the icon: ") + where(button)));
        // A guard against a busy loop, not a benchmark: an open label costs nothing once it stands still.
        QVERIFY2(hovering <= 2 * idle + 1, qPrintable(figures));
        QCOMPARE(opened.join(u' '), QStringLiteral("快捷 呼吸 剪贴板"));
    }

    // A maximised settings window stays maximised whichever entry of its side bar is clicked (陪伴 among
    // them, which showed the window again at its normal size), and comes back maximised from the tray and,
    // once minimised, through a link to one of its pages.
    void aMaximisedSettingsWindowStaysMaximised()
    {
        if (WindowManager::requested().isEmpty())
            QSKIP("without a window manager nothing maximises a window");
        Program program(m_homes.filePath(QStringLiteral("maximised")));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        X11Probe::ManagerSelection tray(X11Probe::ManagerSelection::tray);
        QVERIFY2(QTest::qWaitFor([&] { return tray.dockRequests() > 0; }, 10000), "the icon never went to the tray");
        const unsigned long settings = window(QStringLiteral("咪珀"));
        QVERIFY(settings);
        const QRect normal = m_probe.geometry(settings);
        const auto maximised = [&] {
            const QStringList state = m_probe.netWmState(settings);
            return m_probe.isViewable(settings) && state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"))
                && state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"))
                && m_probe.geometry(settings).width() > normal.width();
        };
        // Held for half a second: going back to the normal size takes the window manager a moment.
        const auto staysMaximised = [&] { return !QTest::qWaitFor([&] { return !maximised(); }, 500); };
        const auto describe = [&](const QString &step) {
            return qPrintable(step + QStringLiteral(": ") + where(settings) + u' ' + m_probe.netWmState(settings).join(u' '));
        };
        m_probe.maximize(settings);
        QVERIFY2(QTest::qWaitFor(maximised, 5000), describe(QStringLiteral("maximised")));

        for (const char *page : {"development", "home", "settings", "computer", "shortcuts", "home"}) {
            const QJsonObject entry = program.reply(QByteArray("entry ") + page, "entry").object();
            const QPoint centre(entry.value(QStringLiteral("x")).toInt(), entry.value(QStringLiteral("y")).toInt());
            QVERIFY2(centre.x() > 0, page);
            m_probe.movePointer(m_probe.geometry(settings).topLeft() + centre);
            m_probe.pressLeft();
            m_probe.releaseLeft();
            QVERIFY2(QTest::qWaitFor([&] { return program.state().value(QStringLiteral("page")).toString() == QLatin1String(page); }, 5000),
                     page);
            QVERIFY2(staysMaximised(), describe(QStringLiteral("the side bar's ") + QLatin1String(page)));
        }
        m_probe.movePointer(QPoint(5, 5));

        closeSettings(program);
        QVERIFY(program.ask("settings", "settings"));
        QVERIFY2(QTest::qWaitFor(maximised, 5000) && staysMaximised(), describe(QStringLiteral("from the tray")));

        m_probe.minimize(settings);
        QVERIFY(QTest::qWaitFor([&] { return !m_probe.isViewable(settings); }, 5000));
        QVERIFY(program.ask("page clipboard", "page"));
        QVERIFY2(QTest::qWaitFor(maximised, 5000) && staysMaximised(), describe(QStringLiteral("minimised, then a link")));
    }

    // Without a compositor X shows a translucent window's pixels as they are: what it does not paint
    // opaque must not be part of it, or it shows black and grey boxes.
    void transparentPixelsShowWhatLiesBehind_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("title");
        QTest::newRow("the breathing window") << QByteArray("breathing") << QStringLiteral("咪珀 · 呼吸练习");
        QTest::newRow("a reminder bubble") << QByteArray("reminder") << QStringLiteral("咪珀提醒");
        // A button takes clicks on its whole window, and still shows only its plate.
        QTest::newRow("a dock button") << QByteArray() << QStringLiteral("快捷");
    }

    void transparentPixelsShowWhatLiesBehind()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, title);
        if (WindowManager::compositing())
            QSKIP("a compositor blends the transparent pixels");
        // A window of one colour behind everything the program shows; the settings window goes away.
        constexpr unsigned long behind = 0x3050a0;
        const unsigned long backdrop = m_probe.openWindow(QStringLiteral("背后的窗口"), QRect(0, 0, 1920, 1080), behind);
        QVERIFY(backdrop);
        const auto closeBackdrop = qScopeGuard([&] { m_probe.destroyWindow(backdrop); });
        Program program(m_homes.filePath(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        QVERIFY(program.ask("reset", "reset"));
        if (!command.isEmpty())
            QVERIFY(program.ask(command, command));
        const unsigned long id = window(title);
        QVERIFY(id);
        // A bubble takes its size from its text once it shows: the place is read once it holds still.
        QRect geometry;
        QVERIFY(QTest::qWaitFor([&] {
            const QRect before = m_probe.geometry(id);
            QTest::qWait(300);
            geometry = m_probe.geometry(id);
            return geometry == before;
        }, 5000));
        const auto hex = [](unsigned long colour) { return QStringLiteral("#%1").arg(colour, 6, 16, QLatin1Char('0')); };

        // The corner lies outside what the window paints: the window behind shows there.
        const QPoint corner = geometry.topLeft() + QPoint(2, 2);
        QVERIFY2(QTest::qWaitFor([&] { return m_probe.screenPixel(corner) == behind; }, 5000),
                 qPrintable(QStringLiteral("%1 at the corner of %2").arg(hex(m_probe.screenPixel(corner)), title)));
        if (command == "reminder") {
            // The film is pale all the way down its left side, left of the text: no grey where it was translucent.
            const int bodyBottom = geometry.bottom() - 10;
            for (int y = geometry.top() + 24; y <= bodyBottom - 24; y += 3) {
                const unsigned long pixel = m_probe.screenPixel(QPoint(geometry.left() + 12, y));
                const int darkest = std::min({int(pixel >> 16) & 0xff, int(pixel >> 8) & 0xff, int(pixel) & 0xff});
                QVERIFY2(darkest >= 180, qPrintable(QStringLiteral("%1 at %2 px into the bubble").arg(hex(pixel)).arg(y - geometry.top())));
            }
        }
    }

private:
    // Whether the program's icon is embedded, and shown, in the tray of the panel.
    bool iconInPanel() const
    {
        return QTest::qWaitFor([&] {
            const unsigned long bar = m_probe.findWindow(QStringLiteral("tint2"));
            const QList<unsigned long> inside = bar ? m_probe.descendants(bar) : QList<unsigned long>();
            return std::any_of(inside.cbegin(), inside.cend(), [&](unsigned long id) {
                return m_probe.windowClass(id) == QLatin1String("MipoQt") && m_probe.isViewable(id);
            });
        }, 20000);
    }

    // Closes the settings window through the window manager, as its close button does.
    void closeSettings(Program &program)
    {
        const unsigned long settings = window(QStringLiteral("咪珀"));
        QVERIFY(settings);
        m_probe.close(settings);
        QVERIFY2(QTest::qWaitFor([&] { return !program.running() || !m_probe.isViewable(settings); }, 5000),
                 "the settings window stayed");
    }

private slots:
    // A panel that starts after the program (as one often does at login) brings a tray: the icon goes
    // there, and closing the settings window from then on hides it instead of ending the program.
    void aTrayThatComesLaterTakesTheIcon()
    {
        Program program(m_homes.filePath(QStringLiteral("tray")));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        Panel panel;
        QVERIFY2(panel.start(), "tint2 did not start");
        QVERIFY2(iconInPanel(), "no icon of the program in the panel's tray");

        closeSettings(program);
        QTest::qWait(500);
        QVERIFY2(program.running(), "closing the settings window ended the program");
        QVERIFY(m_probe.isViewable(window(QStringLiteral("咪珀桌宠"))));
        QCOMPARE(program.state().value(QStringLiteral("settings")).toBool(), false);
    }

    // A panel that is restarted takes the icon again and closing the settings window hides it; a panel
    // that is gone leaves nothing to bring the window back, so closing it ends the program.
    void aPanelThatGoesAndComesBack_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("restarted") << true;
        QTest::newRow("gone") << false;
    }

    void aPanelThatGoesAndComesBack()
    {
        QFETCH(bool, restarted);
        Program program(m_homes.filePath(QStringLiteral("panel ") + QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        auto panel = std::make_unique<Panel>();
        QVERIFY2(panel->start(), "tint2 did not start");
        QVERIFY2(iconInPanel(), "no icon of the program in the panel's tray");
        panel.reset();
        QVERIFY(QTest::qWaitFor([&] { return !m_probe.findWindow(QStringLiteral("tint2")); }, 5000));
        if (restarted) {
            panel = std::make_unique<Panel>();
            QVERIFY2(panel->start(), "tint2 did not start again");
            QVERIFY2(iconInPanel(), "the icon did not come back to the restarted panel");
        }

        closeSettings(program);
        if (restarted) {
            QTest::qWait(500);
            QVERIFY2(program.running(), "closing the settings window ended the program");
            QCOMPARE(program.state().value(QStringLiteral("settings")).toBool(), false);
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return !program.running(); }, 5000),
                     "the settings window went with no tray to bring it back");
        }
    }

    // Closing the settings window follows the tray as it is at that moment. While a tray that came after
    // the start is there, the window hides and the program runs on; once it went, however it went (a panel
    // that drops its tray, one whose tray window goes, one that quits or crashes), nothing is left to bring
    // the window back and closing it ends the program.
    void closingFollowsTheTrayAsItIsThen_data()
    {
        addManagerReleaseRows();
    }

    void closingFollowsTheTrayAsItIsThen()
    {
        QFETCH(X11Probe::ManagerSelection::Release, release);
        Program program(m_homes.filePath(QStringLiteral("tray came and went ") + QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        X11Probe::ManagerSelection tray(X11Probe::ManagerSelection::tray);
        QVERIFY(tray.owned());
        QVERIFY2(QTest::qWaitFor([&] { return tray.dockRequests() > 0; }, 10000), "the icon never went to the tray");

        closeSettings(program);
        QTest::qWait(500);
        QVERIFY2(program.running(), "closing the settings window ended the program although a tray is there");
        QCOMPARE(program.state().value(QStringLiteral("settings")).toBool(), false);
        QVERIFY(program.ask("settings", "settings"));

        tray.release(release);
        closeSettings(program);
        QVERIFY2(QTest::qWaitFor([&] { return !program.running(); }, 5000),
                 "the settings window went with no tray to bring it back");
    }

    // A tray over D-Bus (a StatusNotifier watcher, as the panels of GNOME, KDE and Xfce offer) that goes
    // sends the X server no notice: closing the settings window still follows it as it is at that moment.
    void closingFollowsATrayOverDBus()
    {
        MipoTest::PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
        auto tray = std::make_unique<MipoTest::FakeStatusNotifierWatcher>(bus.address());
        QVERIFY(tray->isRegistered());
        Program program(m_homes.filePath(QStringLiteral("tray over D-Bus")), bus.address());
        QVERIFY2(program.ask({}, "shown"), "the pet never came");
        QVERIFY2(QTest::qWaitFor([&] { return !tray->items().isEmpty(); }, 10000), "the icon never went to the tray");

        closeSettings(program);
        QTest::qWait(500);
        QVERIFY2(program.running(), "closing the settings window ended the program although a tray is there");
        QVERIFY(program.ask("settings", "settings"));

        tray.reset();
        closeSettings(program);
        QVERIFY2(QTest::qWaitFor([&] { return !program.running(); }, 5000),
                 "the settings window went with no tray to bring it back");
    }
};

QTEST_GUILESS_MAIN(DesktopPlacementTest)
#include "tst_desktopplacement.moc"
