/*
 * Tests RoomSceneItem, which loads a room's base and sunny layers from the application model's
 * player on another thread and paints them with weather, daylight and phase effects. Helpers build
 * rooms in memory as MemoryFiles plus a scene map from sceneFor, and install them into an
 * ApplicationFixture. Some tests hold the load behind the files' gate; others wait until the item
 * reports ready. Tests drive the item with setSource, setActive, setAtmosphere, setReduceMotion
 * and setSize, then check loading, ready, status, decodedBytes, animating and per-file read
 * counts. Paint tests render into a black image and compare sampled pixels with colours computed
 * by blend, within 2 per channel.
 */
#include "app/previewapplication.h"
#include "roomfixture.h"
#include "playback/roomsceneitem.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace PetPlayback;
using namespace RoomTest;

namespace {

// Solid colours of the base and sunny layers, so a sampled pixel shows which layer, and which tint
// over it, was painted.
const QColor kBase(200, 180, 160);
const QColor kSunny(250, 230, 150);
// Room size in pixels; loadInto gives the item this same size, so the room is painted at scale 1.
const QSize kRoom(256, 384);

// The colour of `under` after filling with `over` at `alpha` (source-over).
QColor blend(const QColor &under, double r, double g, double b, double alpha)
{
    // Source-over per channel in floating point: under × (1 − alpha) + over × alpha. For example,
    // kBase red 200/255 ≈ 0.784 under r 0.04 at alpha 0.66 gives 0.784 × 0.34 + 0.0264 ≈ 0.293,
    // about 75 out of 255.
    return QColor::fromRgbF(float(under.redF() * (1 - alpha) + r * alpha),
                            float(under.greenF() * (1 - alpha) + g * alpha),
                            float(under.blueF() * (1 - alpha) + b * alpha));
}

// Compares only red, green and blue, ignoring alpha, and allows a difference of 2 in each to leave
// room for rounding in compositing.
bool near(const QColor &actual, const QColor &expected)
{
    return qAbs(actual.red() - expected.red()) <= 2 && qAbs(actual.green() - expected.green()) <= 2
        && qAbs(actual.blue() - expected.blue()) <= 2;
}

QImage paintItem(RoomSceneItem &item)
{
    // The item's size is truncated to whole pixels, and the black fill makes any pixel the item
    // leaves unpainted differ from every expected colour.
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    // paint is called directly on a QPainter, so no window or scene graph is needed.
    item.paint(&painter);
    painter.end();
    return image;
}

// Defaults give full daylight, the day phase and standard motion; passing an invalid QVariant as
// daylight leaves the key out altogether, which the "daylight missing" row relies on.
QVariantMap atmosphereOf(const QString &weather, const QVariant &daylight = 1.0, const QString &phase = "day",
                         const QString &motion = "standard")
{
    QVariantMap atmosphere{{QStringLiteral("weather"), weather},
                           {QStringLiteral("phase"), phase},
                           {QStringLiteral("motion"), motion}};
    if (daylight.isValid())
        atmosphere.insert(QStringLiteral("daylight"), daylight);
    return atmosphere;
}

} // namespace

class RoomSceneItemTest : public QObject
{
    Q_OBJECT

    struct Room {
        // In-memory layer files, with per-name read counts and a gate that can hold reads.
        MemoryFiles files;
        // Scene description passed to install, carrying the room's size, its layer names and their
        // digests.
        QVariantMap scene;
    };

    // Both layers are encoded as PNG and stored under base.png and sunny.png, and the scene is
    // built from the same bytes, so the digests match until a test edits the files or the map.
    static Room makeRoom(const QImage &base, const QImage &sunny)
    {
        Room room;
        const QByteArray baseBytes = pngOf(base);
        const QByteArray sunnyBytes = pngOf(sunny);
        room.files.set(QStringLiteral("base.png"), baseBytes);
        room.files.set(QStringLiteral("sunny.png"), sunnyBytes);
        room.scene = sceneFor(base.width(), base.height(), baseBytes, sunnyBytes);
        return room;
    }

    static Room plainRoom() { return makeRoom(solid(kRoom, kBase), solid(kRoom, kSunny)); }

    // Installs the room and starts the item loading it; the load stays held until the gate opens.
    static bool startHeldLoad(ApplicationFixture &fixture, Room &room, RoomSceneItem &item)
    {
        // The room is installed before the gate closes, and the gate closes before activation, so
        // the load that setActive starts blocks inside the reader; the caller verifies the result
        // of waitUntilHeld.
        fixture.install(room.files.reader(), room.scene);
        room.files.closeGate();
        item.setSource(fixture.app());
        item.setActive(true);
        return room.files.waitUntilHeld();
    }

    // An item with a ready room of kRoom size at scale 1.
    static bool loadInto(RoomSceneItem &item, ApplicationFixture &fixture, Room &room)
    {
        fixture.install(room.files.reader(), room.scene);
        // The size is set before loading so the paint tests sample at scale 1; the wait gives up
        // after 5000 ms and then returns false.
        item.setSize(QSizeF(kRoom));
        item.setSource(fixture.app());
        item.setActive(true);
        return QTest::qWaitFor([&] { return item.ready(); }, 5000);
    }

private slots:
    // With no player installed, activation stays idle. The item is then made inactive before a
    // player appears, and it must still not load: base.png is read zero times.
    void staysIdleWithoutPlayerOrWhileInactive()
    {
        ApplicationFixture fixture;
        Room room = plainRoom();
        RoomSceneItem item;
        item.setSource(fixture.app());
        item.setActive(true);
        QVERIFY(!item.loading());
        QCOMPARE(item.status(), QString());
        QCOMPARE(item.decodedBytes(), qint64(0));

        item.setActive(false);
        fixture.install(room.files.reader(), room.scene);
        QVERIFY(fixture.app()->player());
        QVERIFY(!item.loading());
        QVERIFY(!item.ready());
        QCOMPARE(item.status(), QString());
        QCOMPARE(room.files.reads(QStringLiteral("base.png")), 0);
    }

    // Activation with a player starts the load at once: loading and the status text are set
    // synchronously, while ready arrives later through the event loop.
    void loadsTheRoomOffThread()
    {
        ApplicationFixture fixture;
        Room room = plainRoom();
        fixture.install(room.files.reader(), room.scene);
        RoomSceneItem item;
        item.setSource(fixture.app());
        item.setActive(true);
        QVERIFY(item.loading());
        QCOMPARE(item.status(), QStringLiteral("正在布置房间…"));
        QTRY_VERIFY(item.ready());
        QVERIFY(!item.loading());
        QCOMPARE(item.status(), QString());
        // Two layers at 4 bytes a pixel: 8 × 256 × 384 = 786432 bytes.
        QCOMPARE(item.decodedBytes(), qint64(8) * kRoom.width() * kRoom.height());

        // Deactivating releases both decoded layers immediately, not on a later event.
        item.setActive(false);
        QVERIFY(!item.ready());
        QCOMPARE(item.decodedBytes(), qint64(0));
    }

    // Each row gives the fault to inject, the status text expected, and whether any layer file
    // gets read; the "map" row is refused before any file is opened.
    void refusesABadRoom_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("readsFiles");
        QTest::newRow("base digest differs") << "digest" << "房间资源完整性未通过检查。" << true;
        QTest::newRow("sunny of another size") << "size" << "房间图片尺寸或帧数不符。" << true;
        QTest::newRow("layer missing") << "missing" << "房间资源完整性未通过检查。" << true;
        QTest::newRow("map refused") << "map" << "房间资源参数不受支持。" << false;
    }

    void refusesABadRoom()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(bool, readsFiles);
        ApplicationFixture fixture;
        Room room = plainRoom();
        // The recorded base digest is of different bytes, so base.png no longer matches.
        if (fault == QLatin1String("digest"))
            room.scene.insert(QStringLiteral("baseSHA256"), sha("another file"));
        // sunny.png becomes a 256 × 400 image with a matching digest, so only the size check can
        // refuse it.
        if (fault == QLatin1String("size")) {
            const QByteArray bigger = pngOf(solid(QSize(256, 400), kSunny));
            room.files.set(QStringLiteral("sunny.png"), bigger);
            room.scene.insert(QStringLiteral("sunnySHA256"), sha(bigger));
        }
        // The scene names a base file that the store does not hold.
        if (fault == QLatin1String("missing"))
            room.scene.insert(QStringLiteral("base"), QStringLiteral("elsewhere.png"));
        // A fractional width is a parameter the loader refuses before reading.
        if (fault == QLatin1String("map"))
            room.scene.insert(QStringLiteral("width"), 256.5);
        fixture.install(room.files.reader(), room.scene);

        RoomSceneItem item;
        item.setSource(fixture.app());
        item.setActive(true);
        QTRY_VERIFY(!item.loading());
        QCOMPARE(item.status(), status);
        QVERIFY(!item.ready());
        QCOMPARE(item.decodedBytes(), qint64(0));
        QVERIFY(!item.animating());
        // Reads of both names are summed because the "missing" row asks for elsewhere.png instead
        // of base.png.
        QCOMPARE(room.files.reads(QStringLiteral("base.png")) + room.files.reads(QStringLiteral("elsewhere.png")) > 0,
                 readsFiles);
    }

    // Deactivating while the read is held clears the status at once; when the gate opens, the
    // finished job's room is not kept, and base.png was read only once.
    void dropsAResultAfterDeactivation()
    {
        ApplicationFixture fixture;
        Room room = plainRoom();
        RoomSceneItem item;
        QVERIFY(startHeldLoad(fixture, room, item));

        item.setActive(false);
        QCOMPARE(item.status(), QString());
        room.files.openGate();
        QTRY_VERIFY(!item.loading());
        QVERIFY(!item.ready());
        QCOMPARE(item.status(), QString());
        QCOMPARE(item.decodedBytes(), qint64(0));
        QCOMPARE(room.files.reads(QStringLiteral("base.png")), 1);
    }

    // The held job is still in flight, so reactivating keeps loading true without a second read
    // yet; after the gate opens, exactly one more load runs, which shows as two reads of each
    // layer.
    void reactivationDuringALoadStartsExactlyOneMore()
    {
        ApplicationFixture fixture;
        Room room = plainRoom();
        RoomSceneItem item;
        QVERIFY(startHeldLoad(fixture, room, item));
        item.setActive(false);
        item.setActive(true);
        QVERIFY(item.loading());
        QCOMPARE(room.files.reads(QStringLiteral("base.png")), 1);

        room.files.openGate();
        QTRY_VERIFY(item.ready());
        // Lets queued events run, so any further job that was started would show as loading or as
        // a third read.
        QCoreApplication::processEvents();
        QVERIFY(!item.loading());
        QCOMPARE(room.files.reads(QStringLiteral("base.png")), 2);
        QCOMPARE(room.files.reads(QStringLiteral("sunny.png")), 2);
    }

    // A second room installed while the first load is held is the one that ends up ready: 8 × 256
    // × 256 = 524288 bytes. Each room's base is read once.
    void newContentDuringALoadWins()
    {
        ApplicationFixture fixture;
        Room first = plainRoom();
        RoomSceneItem item;
        QVERIFY(startHeldLoad(fixture, first, item));

        Room second = makeRoom(solid(QSize(256, 256), kBase), solid(QSize(256, 256), kSunny));
        fixture.install(second.files.reader(), second.scene);
        first.files.openGate();
        QTRY_VERIFY(item.ready());
        QCOMPARE(item.decodedBytes(), qint64(8) * 256 * 256);
        QCOMPARE(first.files.reads(QStringLiteral("base.png")), 1);
        QCOMPARE(second.files.reads(QStringLiteral("base.png")), 1);
    }

    // Destroying the model makes the item emit changed, clear its source to null and free the
    // decoded room.
    void losingTheModelClearsTheRoom()
    {
        ApplicationFixture fixture;
        Room room = plainRoom();
        RoomSceneItem item;
        QVERIFY(loadInto(item, fixture, room));
        QSignalSpy changed(&item, &RoomSceneItem::changed);
        fixture.destroyApp();
        QVERIFY(changed.count() > 0);
        QCOMPARE(item.source(), nullptr);
        QVERIFY(!item.ready());
        QCOMPARE(item.decodedBytes(), qint64(0));
    }

    // A QObject that is not the application model is refused as a source, and setting the same
    // model again emits no changed.
    void onlyTheApplicationModelIsASource()
    {
        QObject stranger;
        RoomSceneItem item;
        QSignalSpy changed(&item, &RoomSceneItem::changed);
        item.setSource(&stranger);
        QCOMPARE(item.source(), nullptr);
        ApplicationFixture fixture;
        item.setSource(fixture.app());
        QCOMPARE(item.source(), fixture.app());
        const int before = changed.count();
        item.setSource(fixture.app());
        QCOMPARE(changed.count(), before);
    }

    // Rows give weather, motion and reduce-motion, with the timer interval in milliseconds, where
    // 0 means no animation. An absent motion key behaves as standard, and the match on weather is
    // case-sensitive, so "Rain" does not animate.
    void animationTimer_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<int>("interval");

        QTest::newRow("rain, standard") << "rain" << "standard" << false << 42;
        QTest::newRow("rainstorm, standard") << "rainstorm" << "standard" << false << 42;
        QTest::newRow("snow, light") << "snow" << "light" << false << 67;
        QTest::newRow("rain, motion not given") << "rain" << "" << false << 42;
        QTest::newRow("rain, motion off") << "rain" << "off" << false << 0;
        QTest::newRow("snow, reduced motion") << "snow" << "standard" << true << 0;
        QTest::newRow("clear") << "clear" << "standard" << false << 0;
        QTest::newRow("fog") << "fog" << "standard" << false << 0;
        QTest::newRow("Rain in capitals") << "Rain" << "standard" << false << 0;
    }

    void animationTimer()
    {
        QFETCH(QString, weather);
        QFETCH(QString, motion);
        QFETCH(bool, reduceMotion);
        QFETCH(int, interval);
        ApplicationFixture fixture;
        Room room = plainRoom();
        RoomSceneItem item;
        QVariantMap atmosphere = atmosphereOf(weather, 1.0, "day", motion);
        // An empty motion column removes the key, so the default applies.
        if (motion.isEmpty())
            atmosphere.remove(QStringLiteral("motion"));
        item.setAtmosphere(atmosphere);
        item.setReduceMotion(reduceMotion);
        // Even with falling weather, nothing animates before a room is loaded.
        QVERIFY(!item.animating());
        QVERIFY(loadInto(item, fixture, room));

        // The timer is found by object name among the item's children.
        auto *timer = item.findChild<QTimer *>(QStringLiteral("animationTimer"));
        QVERIFY(timer);
        QCOMPARE(item.animating(), interval > 0);
        // Reduce-motion toggles animation off and back on, and deactivation stops it.
        if (interval > 0) {
            QCOMPARE(timer->interval(), interval);
            item.setReduceMotion(!reduceMotion);
            QVERIFY(!item.animating());
            item.setReduceMotion(reduceMotion);
            QVERIFY(item.animating());
            item.setActive(false);
            QVERIFY(!item.animating());
        }
    }

    // An item with no source and no room paints every pixel in one flat colour.
    void paintsInactiveItemPlain()
    {
        RoomSceneItem item;
        item.setSize(QSizeF(40, 30));
        const QImage image = paintItem(item);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y), QColor(QStringLiteral("#c7d3d9")));
    }

    void paintsTheAtmosphere_data()
    {
        QTest::addColumn<QVariantMap>("atmosphere");
        QTest::addColumn<QColor>("room");
        QTest::addColumn<QColor>("window");

        // At night the room gets a dark blue at 0.66 over the base layer, and the window gets a
        // further, darker blue at 0.65 over that.
        const QColor nightRoom = blend(kBase, 0.04, 0.075, 0.18, 0.66);
        QTest::newRow("clear full day") << atmosphereOf("clear") << kSunny << kSunny;
        QTest::newRow("clear night") << atmosphereOf("clear", 0.0) << nightRoom
                                     << blend(nightRoom, 0.018, 0.045, 0.14, 0.65);
        // A daylight given as a string, a value above 1 and a missing key all paint as full
        // daylight, the sunny layer.
        QTest::newRow("clear, daylight as text") << atmosphereOf("clear", QStringLiteral("0")) << kSunny << kSunny;
        QTest::newRow("clear, daylight above 1") << atmosphereOf("clear", 3.0) << kSunny << kSunny;
        QTest::newRow("clear, daylight missing") << atmosphereOf("clear", QVariant()) << kSunny << kSunny;
        // Cloudy shows the base layer with no tint in the room or the window.
        QTest::newRow("cloudy day") << atmosphereOf("cloudy") << kBase << kBase;
        // Dusk lays one warm tint at 0.12 over both the room and the window.
        QTest::newRow("dusk") << atmosphereOf("cloudy", 1.0, "dusk") << blend(kBase, 1.0, 0.57, 0.30, 0.12)
                              << blend(kBase, 1.0, 0.57, 0.30, 0.12);
        // Fog leaves the room as it is and whitens only the window, at 0.42.
        QTest::newRow("fog") << atmosphereOf("fog") << kBase << blend(kBase, 1, 1, 1, 0.42);
        // Snow with motion off adds a still white veil at 0.15 in the window.
        QTest::newRow("snow veil, still") << atmosphereOf("snow", 1.0, "day", "off") << kBase
                                          << blend(kBase, 1, 1, 1, 0.15);
        // Rain tints the whole room wet blue at 0.14; the window colour is left invalid, so the
        // window is not sampled, since streaks vary there.
        QTest::newRow("rain, wet tint") << atmosphereOf("rain", 1.0, "day", "off")
                                        << blend(kBase, 0.27, 0.34, 0.47, 0.14) << QColor();
    }

    void paintsTheAtmosphere()
    {
        QFETCH(QVariantMap, atmosphere);
        QFETCH(QColor, room);
        QFETCH(QColor, window);
        ApplicationFixture fixture;
        Room files = plainRoom();
        RoomSceneItem item;
        item.setAtmosphere(atmosphere);
        QVERIFY(loadInto(item, fixture, files));

        const QImage image = paintItem(item);
        // Outside the window (which covers the upper-left quarter), away from the lamp's corner.
        const QColor outside = image.pixelColor(190, 250);
        QVERIFY2(near(outside, room), qPrintable(outside.name() + " vs " + room.name()));
        if (window.isValid()) {
            // This point lies inside the window, which at scale 1 spans 128 × 192 pixels.
            const QColor inside = image.pixelColor(3, 190);
            QVERIFY2(near(inside, window), qPrintable(inside.name() + " vs " + window.name()));
        }
    }

    // With motion off, a rainstorm does not animate, and two paints give identical images.
    void stillPrecipitationIsTheSameEveryFrame()
    {
        ApplicationFixture fixture;
        Room files = plainRoom();
        RoomSceneItem item;
        item.setAtmosphere(atmosphereOf("rainstorm", 1.0, "day", "off"));
        QVERIFY(loadInto(item, fixture, files));
        QVERIFY(!item.animating());
        const QImage first = paintItem(item);
        QCOMPARE(paintItem(item), first);

        // Streaks fall only inside the window.
        item.setAtmosphere(atmosphereOf("cloudy"));
        const QImage dry = paintItem(item);
        int changedInside = 0;
        for (int y = 0; y < kRoom.height(); ++y) {
            for (int x = 0; x < kRoom.width(); ++x) {
                // The window edge sits at x 128 and y 192; a 2-pixel band on either side of it
                // belongs to neither region, so the streaks' edge and smoothing are not tested.
                const bool inWindow = x < 126 && y < 190;
                const bool clearOfWindow = x >= 130 || y >= 194;
                const QColor wet = blend(kBase, 0.27, 0.34, 0.47, 0.14);
                // Samples stop short of x 200 and y 300 to stay clear of the lamp's corner;
                // everything checked outside the window carries only the wet tint.
                if (clearOfWindow && x < 200 && y < 300)
                    QVERIFY(near(first.pixelColor(x, y), wet));
                if (inWindow && !near(first.pixelColor(x, y), wet))
                    ++changedInside;
            }
        }
        QVERIFY(changedInside > 0);
        QVERIFY(dry != first);
    }

    void widerItemCutsTopAndBottomEqually()
    {
        // Red fills the top 96 rows, blue the bottom 96, and grey the 192 rows in between.
        QImage bands = solid(kRoom, Qt::gray);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < kRoom.width(); ++x) {
                bands.setPixelColor(x, y, Qt::red);
                bands.setPixelColor(x, kRoom.height() - 1 - y, Qt::blue);
            }
        ApplicationFixture fixture;
        Room files = makeRoom(bands, bands);
        RoomSceneItem item;
        item.setAtmosphere(atmosphereOf("cloudy"));
        QVERIFY(loadInto(item, fixture, files));
        // The size changes after loading; painting uses the new size without another load.
        item.setSize(QSizeF(512, 384));
        const QImage image = paintItem(item);
        // Scale 2: the room's rows 96..287 fill the item; the red top and blue bottom are cut off.
        for (int x = 0; x < 512; x += 37) {
            QVERIFY(near(image.pixelColor(x, 1), QColor(Qt::gray)));
            QVERIFY(near(image.pixelColor(x, 382), QColor(Qt::gray)));
        }
    }
};

QTEST_MAIN(RoomSceneItemTest)
#include "tst_roomsceneitem.moc"
