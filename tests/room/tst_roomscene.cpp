/*
 * Tests the room scene functions. validateRoomScene gets one map changed a key at a time and a
 * bound on total pixels. decodeRoomScene gets each way reading or decoding a layer can fail.
 * atmosphereNumber is tested for its fallback, and roomWindowPath for its mapping of fractions to
 * pixels. MemoryFiles from the fixture serves layer bytes and counts reads, and sceneFor supplies
 * matching digests. Validation looks only at the map, so validScene fills in well-formed digests.
 */
#include "roomfixture.h"
#include "playback/pack/roomscene.h"
#include "storage/contentlimits.h"

#include <QBuffer>
#include <QPainterPath>
#include <QTest>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace PetPlayback;
using namespace RoomTest;

namespace {

// Every refused map must set the status to this exact text.
const QString kUnsupported = QStringLiteral("房间资源参数不受支持。");

QVariantMap validScene()
{
    // 64 lowercase hex characters, the only digest form validation accepts.
    const QString digest(64, QLatin1Char('a'));
    QVariantMap scene = sceneFor(640, 960, {}, {});
    scene.insert(QStringLiteral("baseSHA256"), digest);
    scene.insert(QStringLiteral("sunnySHA256"), digest);
    return scene;
}

// Takes QVariants, so rows can put text or other types into a coordinate.
QVariantMap point(const QVariant &x, const QVariant &y)
{
    return QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QVariantList polygon(int points)
{
    // x alternates between 0 and 1 while y climbs by 1/points, so every point stays in the unit
    // square. For example, 4 points give (0,0), (1,0.25), (0,0.5), (1,0.75).
    QVariantList list;
    for (int i = 0; i < points; ++i)
        list.append(point(i % 2, i / double(points)));
    return list;
}

QVariantList polygons(int count, int points = 4)
{
    QVariantList list;
    // Wrapping in QVariant appends each polygon as one nested list rather than splicing its points
    // into the outer list.
    for (int i = 0; i < count; ++i)
        list.append(QVariant(polygon(points)));
    return list;
}

} // namespace

class RoomSceneTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row changes one key of a valid map. A valid value replaces the key, an invalid QVariant
    // removes it, and an empty key leaves the map as shipped.
    void validation_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("as shipped") << QString() << QVariant() << true;
        QTest::newRow("schema 2") << "schemaVersion" << QVariant(2) << false;
        QTest::newRow("schema as text") << "schemaVersion" << QVariant(QStringLiteral("1")) << false;
        QTest::newRow("schema missing") << "schemaVersion" << QVariant() << false;
        QTest::newRow("width as text") << "width" << QVariant(QStringLiteral("640")) << false;
        // Sizes must be integral numbers: 1024.0 passes, while 640.5, text and bool are refused.
        QTest::newRow("width fractional") << "width" << QVariant(640.5) << false;
        QTest::newRow("width as bool") << "width" << QVariant(true) << false;
        // Rejects width 255 and height 3073.
        QTest::newRow("width 255") << "width" << QVariant(255) << false;
        QTest::newRow("width 1024 integral double") << "width" << QVariant(1024.0) << true;
        QTest::newRow("height 3073") << "height" << QVariant(3073) << false;
        QTest::newRow("height infinite") << "height" << QVariant(std::numeric_limits<double>::infinity()) << false;
        QTest::newRow("title empty") << "title" << QVariant(QString()) << false;
        // The title length is counted in characters: 60 copies of one character pass, 61 fail.
        QTest::newRow("title 60") << "title" << QVariant(QString(60, QChar(0x5c4b))) << true;
        QTest::newRow("title 61") << "title" << QVariant(QString(61, QChar(0x5c4b))) << false;
        QTest::newRow("windows empty") << "windows" << QVariant(QVariantList()) << false;
        // Windows are limited to 1 to 12 polygons, and each polygon to 3 to 32 points.
        QTest::newRow("windows 12") << "windows" << QVariant(polygons(12)) << true;
        QTest::newRow("windows 13") << "windows" << QVariant(polygons(13)) << false;
        QTest::newRow("polygon of 2") << "windows" << QVariant(polygons(1, 2)) << false;
        QTest::newRow("polygon of 32") << "windows" << QVariant(polygons(1, 32)) << true;
        QTest::newRow("polygon of 33") << "windows" << QVariant(polygons(1, 33)) << false;
        QTest::newRow("windows not a list") << "windows" << QVariant(QVariantMap()) << false;
        // sunPatches may be an empty list but must be present.
        QTest::newRow("sun patches empty") << "sunPatches" << QVariant(QVariantList()) << true;
        QTest::newRow("sun patches missing") << "sunPatches" << QVariant() << false;
        QVariantMap threeKeys = point(0.5, 0.5);
        threeKeys.insert(QStringLiteral("z"), 0);
        // A point must be a map with exactly x and y, both numbers.
        QTest::newRow("lamp with a third key") << "lamp" << QVariant(threeKeys) << false;
        // Coordinates are fractions in the closed range 0 to 1: the edge at 1 passes, and a value
        // just above it fails.
        QTest::newRow("lamp outside") << "lamp" << QVariant(point(1.0000001, 0.5)) << false;
        QTest::newRow("lamp on the edge") << "lamp" << QVariant(point(0, 1)) << true;
        QTest::newRow("lamp as list") << "lamp" << QVariant(QVariantList{0.5, 0.5}) << false;
        QTest::newRow("lamp coordinate as text") << "lamp" << QVariant(point(QStringLiteral("0.5"), 0.5)) << false;
        // The lamp radius is accepted from 0.02 to 0.5 inclusive.
        QTest::newRow("lamp radius 0.02") << "lampRadius" << QVariant(0.02) << true;
        QTest::newRow("lamp radius 0.5") << "lampRadius" << QVariant(0.5) << true;
        QTest::newRow("lamp radius 0.019") << "lampRadius" << QVariant(0.019) << false;
        QTest::newRow("lamp radius 0.51") << "lampRadius" << QVariant(0.51) << false;
        QTest::newRow("lamp radius NaN") << "lampRadius" << QVariant(std::nan("")) << false;
        // A layer name must be one plain file name with a lowercase .png ending, with no leading
        // dot, no "..", no folder and no trailing newline.
        QTest::newRow("base leading dot") << "base" << QVariant(QStringLiteral(".base.png")) << false;
        QTest::newRow("base double dot") << "base" << QVariant(QStringLiteral("a..b.png")) << false;
        QTest::newRow("base jpg") << "base" << QVariant(QStringLiteral("base.jpg")) << false;
        QTest::newRow("base upper-case ending") << "base" << QVariant(QStringLiteral("base.PNG")) << false;
        QTest::newRow("base with folder") << "base" << QVariant(QStringLiteral("rooms/base.png")) << false;
        // 141 characters plus ".png" is accepted and 142 is refused, so the longest name is 145
        // characters.
        QTest::newRow("base 141 before ending")
            << "base" << QVariant(QString(141, QLatin1Char('b')) + QStringLiteral(".png")) << true;
        QTest::newRow("base 142 before ending")
            << "base" << QVariant(QString(142, QLatin1Char('b')) + QStringLiteral(".png")) << false;
        QTest::newRow("sunny missing") << "sunny" << QVariant() << false;
        // Digests must be exactly 64 lowercase hex characters with nothing after them.
        QTest::newRow("base digest upper case") << "baseSHA256" << QVariant(QString(64, QLatin1Char('A'))) << false;
        QTest::newRow("sunny digest short") << "sunnySHA256" << QVariant(QString(63, QLatin1Char('a'))) << false;
        QTest::newRow("base trailing newline") << "base" << QVariant(QStringLiteral("base.png\n")) << false;
        QTest::newRow("base digest trailing newline")
            << "baseSHA256" << QVariant(QString(64, QLatin1Char('a')) + QLatin1Char('\n')) << false;
    }

    void validation()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QVariantMap scene = validScene();
        if (!key.isEmpty()) {
            if (value.isValid())
                scene.insert(key, value);
            else
                scene.remove(key);
        }
        // The status is preset, so a valid map must leave it untouched and a refused one must
        // overwrite it.
        QString status = QStringLiteral("unchanged");
        QCOMPARE(validateRoomScene(scene, status), accepted);
        QCOMPARE(status, accepted ? QStringLiteral("unchanged") : kUnsupported);
    }

    // 2048×768 and 512×3072 both equal 1572864 pixels and pass, while 2048×769 is one row over.
    // 2049×256 is far under that total, so width alone refuses it.
    void pixelBound_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("2048 x 768") << 2048 << 768 << true;
        QTest::newRow("2048 x 769") << 2048 << 769 << false;
        QTest::newRow("512 x 3072") << 512 << 3072 << true;
        QTest::newRow("2049 x 256") << 2049 << 256 << false;
    }

    void pixelBound()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        QVariantMap scene = validScene();
        scene.insert(QStringLiteral("width"), width);
        scene.insert(QStringLiteral("height"), height);
        // The status text is not checked here; only the result matters.
        QString status;
        QCOMPARE(validateRoomScene(scene, status), accepted);
    }

    // Each fault names one change made in decoding(), and error is the exact message expected. An
    // empty error means success. The "invalid map" row also has no reader, yet it gets the
    // parameter message.
    void decoding_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");

        QTest::newRow("both layers good") << "" << "";
        QTest::newRow("no reader") << "no reader" << "房间资源读取不可用。";
        QTest::newRow("invalid map and no reader") << "invalid map" << "房间资源参数不受支持。";
        QTest::newRow("reader throws") << "throws" << "房间资源读取失败。";
        QTest::newRow("read error text") << "read error" << "房间资源完整性未通过检查。";
        QTest::newRow("empty file") << "empty" << "房间资源完整性未通过检查。";
        QTest::newRow("file over 16 MiB") << "oversize" << "房间资源完整性未通过检查。";
        QTest::newRow("sunny digest differs") << "digest" << "房间资源完整性未通过检查。";
        QTest::newRow("layer of another size") << "size" << "房间图片尺寸或帧数不符。";
        QTest::newRow("JPEG named png") << "jpeg" << "房间图片尺寸或帧数不符。";
        QTest::newRow("corrupt image data") << "corrupt" << "房间图片无法解码。";
    }

    void decoding()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);

        const QSize size(256, 384);
        // The base is opaque and the sunny layer has alpha 128, which is checked after decoding.
        QByteArray base = pngOf(solid(size, QColor(200, 180, 160)));
        QByteArray sunny = pngOf(solid(size, QColor(250, 230, 150, 128)));
        if (fault == QLatin1String("size"))
            sunny = pngOf(solid(QSize(256, 385), Qt::white));
        if (fault == QLatin1String("jpeg")) {
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            solid(size, Qt::white).save(&buffer, "jpg");
            // JPEG bytes are served under the name sunny.png. They get the same error as a layer
            // of the wrong size, not the decode error.
            sunny = jpeg;
        }
        if (fault == QLatin1String("corrupt")) {
            // Keeps the header and the size it announces, but the image data is cut short.
            QImage noisy(size, QImage::Format_ARGB32);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    noisy.setPixel(x, y, qRgba((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256, 255));
            // The varied pattern keeps the PNG well over the 200 bytes kept here.
            sunny = pngOf(noisy).left(200);
        }
        QVariantMap scene = sceneFor(size.width(), size.height(), base, sunny);
        if (fault == QLatin1String("digest"))
            scene.insert(QStringLiteral("sunnySHA256"), sha(base));
        if (fault == QLatin1String("invalid map"))
            scene.insert(QStringLiteral("schemaVersion"), 2);

        MemoryFiles files;
        files.set(QStringLiteral("base.png"), base);
        files.set(QStringLiteral("sunny.png"), sunny);
        if (fault == QLatin1String("empty"))
            files.set(QStringLiteral("base.png"), QByteArray());
        if (fault == QLatin1String("oversize")) {
            // One byte over kRoomLayerBytes, with a matching digest, so only the size can fail.
            files.set(QStringLiteral("base.png"), QByteArray(ContentLimits::kRoomLayerBytes + 1, 'x'));
            scene.insert(QStringLiteral("baseSHA256"), sha(QByteArray(ContentLimits::kRoomLayerBytes + 1, 'x')));
        }
        ResourceReader reader = files.reader();
        if (fault == QLatin1String("no reader") || fault == QLatin1String("invalid map"))
            reader = {};
        if (fault == QLatin1String("throws"))
            reader = [](const QString &, qint64) -> ReadResult { throw std::runtime_error("disk gone"); };
        if (fault == QLatin1String("read error"))
            reader = [base](const QString &, qint64) { return ReadResult{base, QStringLiteral("denied")}; };

        const DecodedRoomScene result = decodeRoomScene(scene, reader);
        QCOMPARE(result.error, error);
        if (!error.isEmpty()) {
            // Any failure must leave the whole result empty: both images null and no scene.
            QVERIFY(result.base.isNull());
            QVERIFY(result.sunny.isNull());
            QVERIFY(result.scene.isEmpty());
            return;
        }
        QCOMPARE(result.base.size(), size);
        // Both layers come back as premultiplied ARGB32, whatever format they were saved in.
        QCOMPARE(result.base.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(result.sunny.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(result.base.pixelColor(10, 10), QColor(200, 180, 160));
        QCOMPARE(qAlpha(result.sunny.pixel(10, 10)), 128);
        QCOMPARE(result.scene, scene);
        // Each layer is read exactly once for a successful decode.
        QCOMPARE(files.reads(QStringLiteral("base.png")), 1);
        QCOMPARE(files.reads(QStringLiteral("sunny.png")), 1);
    }

    // Reads "daylight" against the range 0 to 1 with 1 as the fallback. -0.1 gives 1, not 0, so
    // out-of-range values are replaced rather than clamped. Text, bool, NaN and a missing key also
    // give 1.
    void boundedNumbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("inside") << QVariant(0.25) << 0.25;
        QTest::newRow("integer") << QVariant(0) << 0.0;
        QTest::newRow("above") << QVariant(1.5) << 1.0;
        QTest::newRow("below") << QVariant(-0.1) << 1.0;
        QTest::newRow("text") << QVariant(QStringLiteral("0.3")) << 1.0;
        QTest::newRow("bool") << QVariant(false) << 1.0;
        QTest::newRow("NaN") << QVariant(std::nan("")) << 1.0;
        QTest::newRow("missing") << QVariant() << 1.0;
    }

    void boundedNumbers()
    {
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        QVariantMap atmosphere;
        if (value.isValid())
            atmosphere.insert(QStringLiteral("daylight"), value);
        QCOMPARE(atmosphereNumber(atmosphere, QStringLiteral("daylight"), 0, 1, 1), expected);
    }

    void windowPathInRoomPixels()
    {
        QVariantMap scene = validScene();
        // Fractions are scaled by 640×960. The first window maps to x 80 to 320 and y 240 to 480,
        // the second to x 480 to 640 and y 720 to 960. Together their bounds start at (80,240) and
        // span 560×720.
        QVariantList windows = rectangleWindows(0.125, 0.25, 0.5, 0.5);
        windows.append(rectangleWindows(0.75, 0.75, 1, 1));
        scene.insert(QStringLiteral("windows"), windows);
        const QPainterPath path = roomWindowPath(scene);
        QCOMPARE(path.fillRule(), Qt::WindingFill);
        QCOMPARE(path.boundingRect(), QRectF(80, 240, 560, 720));
        QVERIFY(path.contains(QPointF(100, 300)));
        // (400,600) falls in the gap between the two windows, so only the windows themselves are
        // filled, not their bounding rectangle.
        QVERIFY(!path.contains(QPointF(400, 600)));
        QVERIFY(path.contains(QPointF(600, 900)));
    }
};

QTEST_MAIN(RoomSceneTest)
#include "tst_roomscene.moc"
