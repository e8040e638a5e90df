// The real program on an X server, once without a window manager and once under openbox (a reparenting
// window manager, as users have): the pet's dock, a reminder bubble and a demo visitor stand where the
// rules put them relative to the pet, a drag through XTEST moves the pet by the pointer's way, a new
// size keeps the pet's feet, and every small window is kept off the task bar and the pager. Every
// position is read from the X server in root coordinates.
#include "windowmanager.h"
#include "x11probe.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

const QSize Screen(1920, 1080); // the test command's Xvfb screen; no task bar
constexpr int PetSide = 254;

enum class Case { Dock, ReminderBubble, Drag, Scale, DemoVisit };

// One run of the program on a data root of its own.
class Program
{
public:
    explicit Program(const QString &home)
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
    bool ask(const QByteArray &command, const QByteArray &answer)
    {
        if (!command.isEmpty())
            m_process.write(command + '\n');
        return QTest::qWaitFor([&] {
            while (m_process.canReadLine()) {
                if (m_process.readLine().startsWith(answer + ':'))
                    return true;
            }
            return m_process.state() == QProcess::NotRunning;
        }, 60000) && m_process.state() == QProcess::Running;
    }

private:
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

private slots:
    void initTestCase()
    {
        QVERIFY2(m_probe.isOpen(), "needs an X server");
        QString error;
        QVERIFY2(m_windowManager.start(&error), qPrintable(error));
        qInfo("window manager: %s", WindowManager::requested().isEmpty() ? "none" : qPrintable(WindowManager::requested()));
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
};

QTEST_GUILESS_MAIN(DesktopPlacementTest)
#include "tst_desktopplacement.moc"
