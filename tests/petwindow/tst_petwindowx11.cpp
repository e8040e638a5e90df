// The real pet window of Main.qml on an X server: its input shape follows the painted frame, clicks on
// transparent pixels pass through, and real (XTEST) presses drag it or touch the pet.
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "expectedfootprint.h"
#include "fakeclock.h"
#include "petfixture.h"
#include "playback/petspriteitem.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "qmlharness.h"
#include "shell/qmlmodules.h"
#include "shell/graph/shellcontext.h"
#include "playback/petwindow/x11windowpositions.h"
#include "windowmanager.h"
#include "windowtestmain.h"
#include "managerreleases.h"
#include "x11probe.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace {

const QPoint Home(600, 400);

} // namespace

class PetWindowX11Test : public QObject
{
    Q_OBJECT

private:
    WindowManager m_windowManager;
    std::unique_ptr<X11WindowPositions> m_positions;
    std::unique_ptr<PetFixture> m_pet;
    std::unique_ptr<MipoTest::QmlHarness> m_harness;
    QTemporaryDir m_temp;
    std::unique_ptr<PreviewPreferences> m_preferences;
    // The pet life a touch reaches, a new one for each test so that no care limit carries over.
    FakeClock m_clock{QDateTime::currentMSecsSinceEpoch(), 1000000};
    std::unique_ptr<LocalBusiness> m_petLife;
    std::unique_ptr<QSignalSpy> m_touches;
    PetApp::ShellContext m_context;
    int m_petLifeCount = 0;
    PetWindowController m_controller;
    QQuickWindow *m_window = nullptr;
    PetPlayback::PetSpriteItem *m_sprite = nullptr;
    X11Probe m_probe;

    unsigned long windowId() const { return m_window->winId(); }

    QByteArray expected(int frame) const
    {
        return expectedFootprint(PetFixture::frame(frame), PetPlayback::ClipPresentation(), m_window->width());
    }

    bool shapeBecomes(const QByteArray &footprint)
    {
        return QTest::qWaitFor([&] { return m_probe.inputFootprint(windowId()) == footprint; }, 5000);
    }

    // There is no application model: the sprite plays the fixture's frames. A new publication of the
    // models binds it to the missing application's player again.
    void playFixtureFrames()
    {
        if (m_sprite)
            m_sprite->setProperty("controller", QVariant::fromValue<QObject *>(m_pet->controller.get()));
    }

    void newPetLife()
    {
        auto petLife = std::make_unique<LocalBusiness>(
            m_temp.filePath(QStringLiteral("pet-life-%1").arg(++m_petLifeCount)), QStringLiteral("profile-x11"),
            QStringLiteral("pet-x11"), LocalBusiness::Clocks::from(m_clock.clock(), false));
        m_touches = std::make_unique<QSignalSpy>(petLife.get(), &LocalBusiness::localTouchAccepted);
        m_context.localBusiness = petLife.get();
        // The QML lets go of the old one before it goes.
        m_context.publish(m_harness->engine());
        m_petLife = std::move(petLife);
        playFixtureFrames();
    }

    QByteArray whole() const { return QByteArray(qsizetype(m_window->width()) * m_window->height(), '\1'); }

    // Both shapes as the server has them; what takes input is always their intersection.
    bool shapesBecome(const QByteArray &bounding, const QByteArray &input)
    {
        return QTest::qWaitFor([&] {
            return m_probe.shapeFootprint(windowId(), X11Probe::Shape::Bounding) == bounding
                && m_probe.shapeFootprint(windowId(), X11Probe::Shape::Input) == input;
        }, 5000);
    }

    // The pixels that take input at the window's top level (the frame a window manager put it in), where a
    // click is routed first: a frame's shapes can differ from the window's own.
    bool topLevelTakesInput(const QByteArray &footprint)
    {
        const unsigned long top = m_probe.topLevel(windowId());
        return QTest::qWaitFor([&] { return m_probe.inputFootprint(top) == footprint; }, 5000);
    }

    // Shows a frame and waits until it was painted, which is when its shape is decided.
    bool paint(int frame)
    {
        return m_pet->show(frame)
            && QTest::qWaitFor([&] { return m_sprite->hitSnapshot().frameVersion == m_sprite->frameVersion(); }, 5000);
    }

    bool windowAt(const QPoint &position)
    {
        return QTest::qWaitFor([&] { return m_window->position() == position && m_probe.geometry(windowId()).topLeft() == position; },
                               5000);
    }

    // A point of the window that the frame shown covers (frame 0: the disc's centre).
    QPoint opaquePoint() const { return m_window->position() + QPoint(127, 140); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_probe.isOpen(), "needs an X server");
        QString error;
        QVERIFY2(m_windowManager.start(&error), qPrintable(error));
        // As the program does: Qt's record of a framed window's position follows the X server.
        m_positions = X11WindowPositions::install();
        QVERIFY(m_positions);
        PetApp::registerQmlModules();
        m_pet = std::make_unique<PetFixture>();
        QVERIFY(m_temp.isValid());
        m_preferences = std::make_unique<PreviewPreferences>(m_temp.path());
        m_harness = std::make_unique<MipoTest::QmlHarness>();
        m_context.previewPreferences = m_preferences.get();
        m_context.petWindowController = &m_controller;
        m_context.uiCheckMode = true; // keeps the settings window hidden
        newPetLife();
        QObject *root = m_harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("Main.qml")));
        QVERIFY2(root, qPrintable(m_harness->warnings().join(QLatin1Char('\n'))));
        m_window = qobject_cast<QQuickWindow *>(root->property("petSurface").value<QObject *>());
        m_sprite = qobject_cast<PetPlayback::PetSpriteItem *>(root->property("petSpriteItem").value<QObject *>());
        QVERIFY(m_window && m_sprite);
        playFixtureFrames();
        QVERIFY2(m_controller.attach(m_window, m_sprite), qPrintable(m_controller.status()));
        m_window->setPosition(Home);
        QVERIFY(m_pet->show(0));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(m_window->width(), 254);
    }

    void cleanupTestCase()
    {
        m_controller.detach();
        m_harness.reset();
        m_touches.reset();
        m_petLife.reset();
        m_pet.reset();
    }

    void init()
    {
        m_probe.releaseLeft();
        QVERIFY(m_pet->show(0));
        m_window->setPosition(Home);
        QVERIFY(windowAt(Home));
        // No compositor unless a test brings its own.
        QVERIFY(shapesBecome(expected(0), whole()));
        newPetLife();
    }

    void theInputShapeFollowsTheOpaquePixels()
    {
        const QByteArray disc = expected(0);
        const QByteArray bar = expected(1);
        QVERIFY(differingPixels(disc, bar) > 1000);
        QVERIFY2(shapeBecomes(disc), qPrintable(QString::number(differingPixels(m_probe.inputFootprint(windowId()), disc))));
        QVERIFY(m_pet->show(1));
        QVERIFY2(shapeBecomes(bar), qPrintable(QString::number(differingPixels(m_probe.inputFootprint(windowId()), bar))));
        // The pixel of alpha 1 takes input; its transparent neighbour does not.
        QCOMPARE(bar.at(22 * 254 + 237), '\1');
        QCOMPARE(bar.at(22 * 254 + 242), '\0');
    }

    // X shows the transparent pixels of a window nobody composites black: the bounding shape is cut to the
    // opaque pixels and the input shape is left whole, so it follows.
    void withoutACompositorTheBoundingShapeIsCut()
    {
        QVERIFY(shapesBecome(expected(0), whole()));
        QVERIFY(m_pet->show(1));
        QVERIFY(shapesBecome(expected(1), whole()));
    }

    // A compositor blends the window's alpha itself: the window keeps its whole bounding shape and only the
    // input shape is cut. However the compositor goes, the bounding shape is cut again, and no input shape
    // of the compositor's time stays on the window's frame (xfwm4 copies the window's shapes there): the
    // pixels a later frame gains take clicks.
    void underACompositorOnlyTheInputShapeIsCut_data()
    {
        addManagerReleaseRows();
    }

    void underACompositorOnlyTheInputShapeIsCut()
    {
        QFETCH(X11Probe::ManagerSelection::Release, release);
        X11Probe::ManagerSelection compositor;
        QVERIFY(compositor.owned());
        QVERIFY(shapesBecome(whole(), expected(0)));
        QVERIFY(m_pet->show(1));
        QVERIFY(shapesBecome(whole(), expected(1)));
        QCOMPARE(m_probe.inputFootprint(windowId()), expected(1));
        compositor.release(release);
        QVERIFY(shapesBecome(expected(1), whole()));
        const auto topLevelDiffers = [&](int frame) {
            return QStringLiteral("%1 pixels differ at the top level")
                .arg(differingPixels(m_probe.inputFootprint(m_probe.topLevel(windowId())), expected(frame)));
        };
        // A new size after it: the pixels the pet gains beyond its old size take clicks too.
        m_preferences->setScalePercent(110);
        auto normalSize = qScopeGuard([&] { m_preferences->setScalePercent(100); });
        QCOMPARE(m_window->width(), 279);
        QVERIFY(shapesBecome(expected(1), whole()));
        QVERIFY2(topLevelTakesInput(expected(1)), qPrintable(topLevelDiffers(1)));
        normalSize.dismiss();
        m_preferences->setScalePercent(100);
        QVERIFY(m_pet->show(0));
        QVERIFY(shapesBecome(expected(0), whole()));
        QVERIFY2(topLevelTakesInput(expected(0)), qPrintable(topLevelDiffers(0)));
    }

    // New frames with the outline already shaped cost the server nothing; a new outline costs one shape.
    void onlyANewOutlineSendsAShape_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("no compositor") << false;
        QTest::newRow("compositor") << true;
    }

    void onlyANewOutlineSendsAShape()
    {
        QFETCH(bool, composited);
        std::optional<X11Probe::ManagerSelection> compositor;
        if (composited)
            compositor.emplace();
        QVERIFY(composited ? shapesBecome(whole(), expected(0)) : shapesBecome(expected(0), whole()));
        m_probe.watchShapes(windowId());
        // Frame 2 is frame 0 in another colour.
        QCOMPARE(expected(2), expected(0));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(paint(2));
            QVERIFY(paint(0));
        }
        QTest::qWait(100);
        QCOMPARE(m_probe.shapeChanges(), 0);
        QVERIFY(paint(1));
        QVERIFY(composited ? shapesBecome(whole(), expected(1)) : shapesBecome(expected(1), whole()));
        QTest::qWait(100);
        QCOMPARE(m_probe.shapeChanges(), 1);
    }

    // Pixels that a new frame adds to the shape show that frame at once, not what was behind or before.
    void pixelsTheShapeGainsShowTheNewFrame()
    {
        const QRgb red = qRgb(220, 80, 60);
        const QRgb blue = qRgb(60, 90, 220);
        const struct { int frame; QRgb colour; } steps[] = {{1, blue}, {0, red}, {1, blue}};
        int previous = 0;
        for (const auto &step : steps) {
            const QByteArray before = expected(previous);
            const QByteArray after = expected(step.frame);
            QVERIFY(m_pet->show(step.frame));
            QVERIFY(shapeBecomes(after));
            // Gained pixels well inside the new frame's shape, away from its anti-aliased edge.
            const int margin = 8;
            auto inside = [&](int x, int y) { return after.at(qsizetype(y) * 254 + x) != 0; };
            QList<QPoint> gained;
            for (int y = margin; y < 254 - margin; ++y)
                for (int x = margin; x < 254 - margin; ++x)
                    if (inside(x, y) && !before.at(qsizetype(y) * 254 + x) && inside(x - margin, y)
                        && inside(x + margin, y) && inside(x, y - margin) && inside(x, y + margin))
                        gained.append(QPoint(x, y));
            QVERIFY(gained.size() > 100);
            int wrong = 0;
            const bool painted = QTest::qWaitFor([&] {
                const QPoint origin = m_window->position();
                const QImage shot = m_window->screen()->grabWindow(0, origin.x(), origin.y(), 254, 254).toImage();
                wrong = int(std::count_if(gained.cbegin(), gained.cend(), [&](const QPoint &pixel) {
                    return (shot.pixel(pixel) & 0xffffff) != (step.colour & 0xffffff);
                }));
                return wrong == 0;
            }, 2000);
            QVERIFY2(painted, qPrintable(QStringLiteral("%1 of %2 gained pixels are not the frame's colour")
                                             .arg(wrong).arg(gained.size())));
            previous = step.frame;
        }
    }

    void transparentPixelsPassClicksThrough()
    {
        const QPoint corner = m_window->position() + QPoint(1, 1);
        QVERIFY(m_probe.windowAt(corner) != windowId());
        QCOMPARE(m_probe.windowAt(opaquePoint()), windowId());
        m_probe.movePointer(corner);
        m_probe.pressLeft();
        m_probe.movePointer(corner + QPoint(30, 30));
        m_probe.releaseLeft();
        // A person's next click comes long after the window manager handled this one.
        QVERIFY2(m_probe.windowManagerCaughtUp(), "the window manager did not answer");
        // X delivers in order: once a click on the pet has arrived, so would anything of the first one.
        m_probe.movePointer(opaquePoint());
        m_probe.pressLeft();
        m_probe.releaseLeft();
        QTRY_COMPARE(m_touches->count(), 1);
        QVERIFY(!m_controller.dragging());
        QCOMPARE(m_window->position(), Home);
    }

    void aDragMovesTheWindowByTheDragDistance()
    {
        const QPoint start = opaquePoint();
        const QPoint delta(143, -87);
        m_probe.movePointer(start);
        m_probe.pressLeft();
        QTRY_VERIFY(m_controller.dragging());
        for (int step = 1; step <= 10; ++step)
            m_probe.movePointer(start + delta * step / 10);
        QVERIFY(windowAt(Home + delta));
        m_probe.releaseLeft();
        QTRY_VERIFY(!m_controller.dragging());
        QVERIFY(windowAt(Home + delta));
        QCOMPARE(m_touches->count(), 0);
        // The shape moved with the window: the same pixels still take input.
        QCOMPARE(m_probe.windowAt(start + delta), windowId());
    }

    void aShortClickIsATouch()
    {
        const QPoint start = opaquePoint();
        m_probe.movePointer(start);
        m_probe.pressLeft();
        QTRY_VERIFY(m_controller.dragging());
        m_probe.releaseLeft();
        QTRY_COMPARE(m_touches->count(), 1);
        QVERIFY(!m_controller.dragging());
        QCOMPARE(m_window->position(), Home);
    }

    void aDragOffScreenIsNotClampedUntilTheSizeChanges()
    {
        const QPoint start = opaquePoint();
        const QPoint delta(1250, 0); // the window ends past the right edge of the 1920 px screen
        m_probe.movePointer(start);
        m_probe.pressLeft();
        QTRY_VERIFY(m_controller.dragging());
        for (int step = 1; step <= 5; ++step)
            m_probe.movePointer(start + QPoint(delta.x() * step / 5, 0));
        m_probe.releaseLeft();
        QTRY_VERIFY(!m_controller.dragging());
        // XTEST clamps the pointer to the screen, so the window moved as far as the pointer could go.
        const QPoint dropped = Home + QPoint(1919 - start.x(), 0);
        QVERIFY(windowAt(dropped));
        QVERIFY(dropped.x() + 254 > 1920);

        // A new size keeps the left edge 8 px inside the screen and the feet where they were.
        m_preferences->setScalePercent(110);
        QCOMPARE(m_window->width(), 279);
        QVERIFY(windowAt(QPoint(1920 - 279 - 8, Home.y() + 254 - 279)));
        QVERIFY(shapeBecomes(expectedFootprint(PetFixture::frame(0), PetPlayback::ClipPresentation(), 279)));
        m_preferences->setScalePercent(100);
        QVERIFY(windowAt(QPoint(1920 - 279 - 8, Home.y())));
    }
};

PETWINDOW_TEST_MAIN(PetWindowX11Test, "xcb")
#include "tst_petwindowx11.moc"
