// The real program on an X server: its pet window stands 24 px in from the bottom-right corner and
// takes input exactly on the opaque pixels of the idle frames it plays.
#include "expectedfootprint.h"
#include "playback/petplaybackcontroller.h"
#include "playback/pack/sharedframestore.h"
#include "windowmanager.h"
#include "windowtestmain.h"
#include "x11probe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Title the probe searches for to find the program's window.
const QString PetTitle = QStringLiteral("咪珀桌宠");
// Side in pixels of the pet window, and of the footprint grid each expected frame is reduced to.
constexpr int PetSide = 254;

// The footprint of every idle frame of the built-in pack, as the sprite would show it.
QList<QByteArray> idleFootprints(const QString &packDirectory)
{
    QFile manifest(packDirectory + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly))
        return {};
    // Any failure returns an empty list, which the caller's size check turns into a failed test.
    std::optional<PetPlayback::ActionCatalog> catalog = PetPlayback::parseActionCatalog(manifest.readAll());
    if (!catalog)
        return {};
    const int frames = catalog->clip(QStringLiteral("idle")).frameCount;
    // Reads up to limit + 1 bytes, so a file longer than limit comes back longer than limit rather
    // than cut to it; a file that cannot open yields empty data and its error text.
    PetPlayback::ResourceReader reader = [packDirectory](const QString &file, qint64 limit) {
        QFile page(packDirectory + QLatin1Char('/') + file);
        if (!page.open(QIODevice::ReadOnly))
            return PetPlayback::ReadResult{QByteArray(), page.errorString()};
        return PetPlayback::ReadResult{page.read(limit + 1), QString()};
    };
    PetPlayback::SharedFrameStore store(reader, QStringLiteral("K7"), nullptr, 201326592, 15000);
    PetPlayback::PetPlaybackController controller(&store, *catalog, QStringLiteral("expected"));
    QList<QByteArray> footprints;
    // Each frame is held and then awaited for up to 10 s before its footprint is taken, since the
    // displayed frame changes asynchronously.
    for (int frame = 0; frame < frames; ++frame) {
        if (!controller.holdFrame(QStringLiteral("idle"), frame)
            || !QTest::qWaitFor([&] { return controller.displayedFrame() == frame; }, 10000))
            return {};
        footprints << expectedFootprint(controller.displayedImage(), controller.presentation(), PetSide);
    }
    return footprints;
}

} // namespace

class MipoProgramTest : public QObject
{
    Q_OBJECT

private:
    WindowManager m_windowManager;
    QTemporaryDir m_home;
    QProcess m_program;
    X11Probe m_probe;
    // X window id of the pet, 0 until initTestCase finds it.
    unsigned long m_window = 0;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_probe.isOpen(), "needs an X server");
        QString error;
        QVERIFY2(m_windowManager.start(&error), qPrintable(error));
        // Data and runtime directories inside the temporary home keep the program's files out of
        // the real user's.
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
        // Owner-only access, as the XDG base directory rules require of a runtime directory.
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_program.setProcessEnvironment(environment);
        // The program's standard error appears in the test log.
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(MIPO_PROGRAM), {});
        QVERIFY(m_program.waitForStarted());
        // The lambda stores the found id in m_window as a side effect; the window may take up to
        // 30 s to appear.
        QVERIFY2(QTest::qWaitFor([this] { return (m_window = m_probe.findWindow(PetTitle)) != 0; }, 30000),
                 "the pet window never showed");
    }

    void cleanupTestCase()
    {
        // Asks the program to quit, and kills it if it has not stopped after 5 s.
        m_program.terminate();
        if (!m_program.waitForFinished(5000)) {
            m_program.kill();
            m_program.waitForFinished();
        }
    }

    // Worked: x = 1919 - 254 - 24 = 1641 and y = 1079 - 254 - 24 = 801.
    void thePetStandsInTheBottomRightCorner()
    {
        // Xvfb's screen is 1920 × 1080 with no task bar; the last pixel column and row are 1919 and 1079.
        QCOMPARE(m_probe.geometry(m_window), QRect(1919 - PetSide - 24, 1079 - PetSide - 24, PetSide, PetSide));
    }

    void theInputShapeIsTheOpaquePixelsOfTheFramesPlayed()
    {
        // Frames come from the K7 pack next to the program binary.
        const QList<QByteArray> expected =
            idleFootprints(QFileInfo(QStringLiteral(MIPO_PROGRAM)).absolutePath() + QStringLiteral("/K7"));
        QVERIFY(expected.size() >= 2);
        QSet<QByteArray> distinctFrames(expected.cbegin(), expected.cend());
        // Two different footprints let the test tell a shape that follows playback from one fixed
        // shape.
        QVERIFY2(distinctFrames.size() >= 2, "the idle clip needs two frames with different footprints");

        QSet<QByteArray> seen;
        QByteArray unmatched;
        const bool twoShapes = QTest::qWaitFor([&] {
            // A shape is one byte per pixel; one with no byte equal to 1 takes input nowhere yet.
            const QByteArray shape = m_probe.inputFootprint(m_window);
            if (!shape.contains('\1'))
                return false; // nothing painted yet
            // A shape outside the expected set ends the wait at once so it can be reported.
            if (!expected.contains(shape)) {
                unmatched = shape;
                return true;
            }
            seen.insert(shape);
            return seen.size() >= 2;
        }, 15000);
        // Checked before the count so a wrong shape is reported as such rather than as a timeout.
        QVERIFY2(unmatched.isEmpty(), "the window took input on pixels that no idle frame covers");
        QVERIFY2(twoShapes, qPrintable(QStringLiteral("%1 distinct shapes seen").arg(seen.size())));
    }
};

PETWINDOW_TEST_MAIN(MipoProgramTest, "xcb")
#include "tst_mipoprogram.moc"
