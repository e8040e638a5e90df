/*
 * Loads RoomWindow.qml through a QmlHarness whose engine receives a ShellContext with the
 * application model, preferences, local tools and check-mode flag. Scene creates the window and
 * finds the backdrop, pet sprite and status card by object name. Tests show the window, wait for
 * the backdrop's ready property and read QML properties to check window limits, pet geometry, the
 * atmosphere and reduce-motion passed to the backdrop, the room mode buttons writing to the tools,
 * and status card messages. Every test ends by checking that the harness recorded no QML warnings.
 */
#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "qmlharness.h"
#include "shell/qmlmodules.h"
#include "roomfixture.h"
#include "shell/graph/shellcontext.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace RoomTest;

class RoomWindowTest : public QObject
{
    Q_OBJECT

    struct Scene {
        // The harness owns the engine and the created window; the item pointers below are borrowed
        // from it.
        MipoTest::QmlHarness harness;
        QQuickWindow *window = nullptr;
        QQuickItem *backdrop = nullptr;
        QQuickItem *pet = nullptr;
        QQuickItem *card = nullptr;

        // The context is published before the window is created so its bindings see the models
        // from the start; any of the pointers may be null.
        Scene(PreviewApplication *application, PreviewPreferences *preferences, LocalTools *tools,
              bool uiCheckMode = false)
        {
            PetApp::ShellContext context;
            context.previewApp = application;
            context.previewPreferences = preferences;
            context.localTools = tools;
            context.uiCheckMode = uiCheckMode;
            context.publish(harness.engine());
            window = qobject_cast<QQuickWindow *>(harness.create(MipoTest::QmlHarness::uiUrl("RoomWindow.qml")));
            // If the QML failed to create a window, the item pointers stay null, which each test
            // checks first.
            if (!window)
                return;
            backdrop = MipoTest::findItem(window->contentItem(), QStringLiteral("roomBackdrop"));
            pet = MipoTest::findItem(window->contentItem(), QStringLiteral("roomPetSprite"));
            card = MipoTest::findItem(window->contentItem(), QStringLiteral("roomStatusCard"));
        }

        bool show()
        {
            window->show();
            return QTest::qWaitForWindowExposed(window);
        }

        QQuickItem *item(const char *name) const
        {
            return MipoTest::findItem(window->contentItem(), QString::fromLatin1(name));
        }

        // Reads the text of the card's label by its own object name.
        QString cardText() const { return item("roomStatusText")->property("text").toString(); }
    };

private slots:
    void initTestCase()
    {
        // QML types are registered once, before any window is created.
        PetApp::registerQmlModules();
    }

    void showsThePetInItsRoom()
    {
        ApplicationFixture fixture;
        // reload gives the model a player, so the backdrop has a room to load.
        fixture.reload();
        RoomTools tools;
        // The tools are fixed to rain at dusk, so the backdrop's atmosphere animates.
        QVERIFY(tools.fix(QStringLiteral("rain"), QStringLiteral("dusk")));
        Scene scene(fixture.app(), fixture.preferences(), tools.tools());
        QVERIFY(scene.window && scene.backdrop && scene.pet && scene.card);
        QCOMPARE(scene.window->title(), QStringLiteral("咪珀 · 窗边小屋"));
        QCOMPARE(scene.window->size(), QSize(480, 760));
        QCOMPARE(scene.window->minimumSize(), QSize(360, 600));
        QCOMPARE(scene.window->maximumSize(), QSize(720, 1100));
        // Before the window is shown, the backdrop is inactive and the pet hidden; the backdrop's
        // activity follows the window's visibility.
        QVERIFY(!scene.window->isVisible());
        QVERIFY(!scene.backdrop->property("active").toBool());
        QVERIFY(!scene.pet->isVisible());

        QVERIFY(scene.show());
        QVERIFY(scene.backdrop->property("active").toBool());
        QCOMPARE(scene.cardText(), QStringLiteral("正在布置房间…"));
        QTRY_VERIFY(scene.backdrop->property("ready").toBool());
        QVERIFY(scene.pet->isVisible());
        QVERIFY(!scene.card->isVisible());
        QCOMPARE(scene.pet->property("controller").value<QObject *>(), static_cast<QObject *>(fixture.app()->player()));
        // Width 0.58 × 480 = 278.4, x 0.15 × 480 = 72, and y 0.69 × 760 − 0.58 × 278.4 = 524.4 −
        // 161.472 = 362.928.
        QCOMPARE(scene.pet->width(), 480 * 0.58);
        QCOMPARE(scene.pet->x(), 480 * 0.15);
        QCOMPARE(scene.pet->y(), 760 * 0.69 - 480 * 0.58 * 0.58);
        QVERIFY(scene.backdrop->property("animating").toBool());
        QCOMPARE(scene.backdrop->property("atmosphere").toMap(), tools.tools()->atmosphere());
        QCOMPARE(scene.backdrop->property("atmosphere").toMap().value(QStringLiteral("weather")), QStringLiteral("rain"));

        // The preference reaches the backdrop's reduceMotion and stops its animation.
        fixture.preferences()->setReduceMotion(true);
        QVERIFY(scene.backdrop->property("reduceMotion").toBool());
        QVERIFY(!scene.backdrop->property("animating").toBool());

        // Closing the window frees the decoded room.
        scene.window->hide();
        // Hiding deactivates the backdrop, possibly after queued events, hence the wait.
        QTRY_VERIFY(!scene.backdrop->property("active").toBool());
        QVERIFY(!scene.backdrop->property("ready").toBool());
        QCOMPARE(scene.backdrop->property("decodedBytes").toLongLong(), 0);
        QCOMPARE(scene.harness.warnings(), QStringList());
    }

    // The tools start on daylight, snow, dusk and light motion.
    void modeButtonsAskTheTools()
    {
        ApplicationFixture fixture;
        RoomTools tools;
        QVERIFY(tools.tools()->setRoom(QStringLiteral("daylight"), QStringLiteral("snow"), QStringLiteral("dusk"),
                                       QStringLiteral("light")));
        Scene scene(fixture.app(), fixture.preferences(), tools.tools());
        QVERIFY(scene.window);
        QVERIFY(scene.show());
        // Spies on configureRoom through its signature string.
        QSignalSpy configure(scene.window, SIGNAL(configureRoom()));
        QQuickItem *daylight = scene.item("roomFollowDaylight");
        QQuickItem *clear = scene.item("roomFixedClear");
        QQuickItem *rainNight = scene.item("roomFixedRainNight");
        QQuickItem *more = scene.item("roomMoreAtmosphere");
        QVERIFY(daylight && clear && rainNight && more);
        QVERIFY(more->isVisible() && more->isEnabled());
        QVERIFY(daylight->property("selected").toBool());
        QVERIFY(!clear->property("selected").toBool());

        QStringList rooms;
        MipoTest::clickItem(rainNight);
        rooms.append(tools.room());
        QVERIFY(rainNight->property("selected").toBool());
        QVERIFY(!daylight->property("selected").toBool());
        MipoTest::clickItem(daylight);
        rooms.append(tools.room());
        MipoTest::clickItem(clear);
        rooms.append(tools.room());
        QVERIFY(clear->property("selected").toBool());
        MipoTest::clickItem(more);
        QCOMPARE(configure.count(), 1);
        QVERIFY(!more->property("selected").toBool());
        // Each click writes mode, weather, phase and motion. Rain at night keeps the light motion;
        // daylight keeps rain at night and changes only the mode; clear sets the day phase. The
        // "more" button only asks for configuration and never becomes selected.
        QCOMPARE(rooms, (QStringList{QStringLiteral("fixed,rain,night,light"),
                                     QStringLiteral("daylight,rain,night,light"),
                                     QStringLiteral("fixed,clear,day,light")}));
        QCOMPARE(tools.room(), QStringLiteral("fixed,clear,day,light"));
        QCOMPARE(scene.harness.warnings(), QStringList());
    }

    void worksWithoutToolsOrPreferences()
    {
        ApplicationFixture fixture;
        fixture.reload();
        // No tools and no preferences: the backdrop still loads the room.
        Scene scene(fixture.app(), nullptr, nullptr);
        QVERIFY(scene.window);
        QVERIFY(scene.show());
        QTRY_VERIFY(scene.backdrop->property("ready").toBool());
        // Without preferences, the backdrop reduces motion and has an empty atmosphere.
        QVERIFY(scene.backdrop->property("reduceMotion").toBool());
        QCOMPARE(scene.backdrop->property("atmosphere").toMap(), QVariantMap());
        // Without the tools nothing can be chosen, nor the room's settings opened.
        for (const char *name : {"roomFollowDaylight", "roomFixedClear", "roomFixedRainNight", "roomMoreAtmosphere"}) {
            QVERIFY(scene.item(name));
            QVERIFY2(!scene.item(name)->isEnabled(), name);
            QVERIFY(!scene.item(name)->property("selected").toBool());
        }
        QCOMPARE(scene.harness.warnings(), QStringList());
    }

    // With no room installed, the card shows a placeholder; its width is the 480-pixel window less
    // 50.
    void statusCardTellsWhyThereIsNoRoom()
    {
        ApplicationFixture fixture;
        Scene scene(fixture.app(), fixture.preferences(), nullptr);
        QVERIFY(scene.window);
        QVERIFY(scene.show());
        // No content yet: the placeholder line.
        QVERIFY(scene.card->isVisible());
        QVERIFY(!scene.cardText().isEmpty());
        QCOMPARE(scene.card->width(), 480.0 - 50);

        MemoryFiles files;
        const QByteArray layer = pngOf(solid(QSize(256, 256), Qt::gray));
        files.set(QStringLiteral("base.png"), layer);
        files.set(QStringLiteral("sunny.png"), layer);
        QVariantMap room = sceneFor(256, 256, layer, layer);
        // The sunny digest is of other bytes, so the loader reports an integrity failure on the
        // card and the pet stays hidden.
        room.insert(QStringLiteral("sunnySHA256"), sha("tampered"));
        fixture.install(files.reader(), room);
        QTRY_COMPARE(scene.cardText(), QStringLiteral("房间资源完整性未通过检查。"));
        QVERIFY(scene.card->isVisible());
        QVERIFY(!scene.pet->isVisible());
        QCOMPARE(scene.harness.warnings(), QStringList());
    }

    void checkModeLoadsNothing()
    {
        ApplicationFixture fixture;
        fixture.reload();
        // With check mode on, showing the window does not activate the backdrop, so it never
        // loads.
        Scene scene(fixture.app(), fixture.preferences(), nullptr, true);
        QVERIFY(scene.window);
        QVERIFY(scene.show());
        QVERIFY(!scene.backdrop->property("active").toBool());
        QVERIFY(!scene.backdrop->property("loading").toBool());
        QCOMPARE(scene.harness.warnings(), QStringList());
    }

    void loadsWithNoModelsAtAll()
    {
        // With every model null, clicking a mode button must leave the card shown and the pet
        // hidden, without warnings.
        Scene scene(nullptr, nullptr, nullptr, true);
        QVERIFY(scene.window);
        QVERIFY(scene.show());
        MipoTest::clickItem(scene.item("roomFixedClear"));
        QVERIFY(scene.card->isVisible());
        QVERIFY(!scene.pet->isVisible());
        QCOMPARE(scene.harness.warnings(), QStringList());
    }
};

QTEST_MAIN(RoomWindowTest)
#include "tst_roomwindow.moc"
