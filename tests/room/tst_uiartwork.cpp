/*
 * Tests UiArtwork::decode, UiArtwork::makeReader, the application model's uiArtworkReader and the
 * ProtectedUiArtwork item. decode takes an asset id, a frame and a ResourceReader, and returns an
 * image or an error text; its data rows cover frame selection, reader failures, size limits,
 * formats and the cropping of an icon to its visible silhouette. ProgramFolder builds a temporary
 * program folder with the built-in manifest in K7 and artwork in Rest and Accessories, so readers
 * and the item see real files. Item tests count decode jobs from the rising edges of loading and
 * paint onto transparent canvases to check placement.
 */
#include "app/previewapplication.h"
#include "roomfixture.h"
#include "app/uiartwork.h"
#include "app/uiartworkitem.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace RoomTest;

namespace {

// Three bands, one per strip of the resting artwork: red, green, blue from the top.
QImage restStrips()
{
    // The bands change at rows 130 and 260; decode samples pixel (30, 55) as red for frame 0 and
    // blue for frame 2, so each frame comes from its own band.
    QImage image(200, 400, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QColor colour = y < 130 ? Qt::red : y < 260 ? Qt::green : Qt::blue;
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, colour);
    }
    return image;
}

// An empty QRect has bottom −1 and right −1, so neither loop runs and the image stays fully
// transparent.
QImage iconWith(const QRect &visible, const QSize &size = QSize(100, 100), int alpha = 255)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = visible.top(); y <= visible.bottom(); ++y)
        for (int x = visible.left(); x <= visible.right(); ++x)
            image.setPixelColor(x, y, QColor(245, 117, 36, alpha));
    return image;
}

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Gives JPEG bytes, which the tests pass where a PNG is named.
    image.save(&buffer, "jpg");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders first, and counts as success only if every byte was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class UiArtworkTest : public QObject
{
    Q_OBJECT

    // A program folder of its own: the pack's manifest in K7, the artwork beside it.
    struct ProgramFolder {
        QTemporaryDir dir;
        QString pack() const { return dir.filePath(QStringLiteral("K7")); }
        ProgramFolder()
        {
            QFile manifest(ApplicationFixture::builtInPack() + QStringLiteral("/manifest.json"));
            manifest.open(QIODevice::ReadOnly);
            writeFile(dir.filePath(QStringLiteral("K7/manifest.json")), manifest.readAll());
            writeFile(dir.filePath(QStringLiteral("Rest/rest-strips.png")), pngOf(restStrips()));
            // The focus icon's visible block is 20 × 10 at (40, 30), which decodes to a 56 × 46
            // cut.
            writeFile(dir.filePath(QStringLiteral("Accessories/focus.png")), pngOf(iconWith(QRect(40, 30, 20, 10))));
        }
    };

    // Follows `loading` through every change, so a test can count the decode jobs started.
    // What the item paints at the given size, on a transparent canvas.
    static QImage paintedAt(ProtectedUiArtwork &item, const QSize &size)
    {
        // The size is set first because paint lays out the artwork within the item's size.
        item.setSize(QSizeF(size));
        QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        item.paint(&painter);
        painter.end();
        return canvas;
    }

    // Only rises of loading from false to true count as jobs; wasLoading starts from the current
    // state, so a job already running is not counted, and the connection is dropped before the
    // captured locals go out of scope.
    static int countJobs(ProtectedUiArtwork &item, const std::function<void()> &drive)
    {
        int jobs = 0;
        bool wasLoading = item.loading();
        QMetaObject::Connection connection = QObject::connect(&item, &ProtectedUiArtwork::changed, [&] {
            if (item.loading() && !wasLoading)
                ++jobs;
            wasLoading = item.loading();
        });
        drive();
        QObject::disconnect(connection);
        return jobs;
    }

private slots:
    // Reader kind "" serves the bytes, "none" is an empty reader, "throws" raises, and "error"
    // returns the bytes with an error text. The cut column is used for its size and its left edge.
    void decoding_data()
    {
        QTest::addColumn<QString>("assetId");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("readerKind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QRect>("cut");

        const QByteArray strips = pngOf(restStrips());
        const QByteArray focus = pngOf(iconWith(QRect(40, 30, 20, 10)));
        // The rest artwork has frames 0 to 2, each cut to 60 × 110; focus has only frame 0.
        QTest::newRow("rest frame 0") << "rest" << 0 << "" << strips << "" << QRect(0, 0, 60, 110);
        QTest::newRow("rest frame 2") << "rest" << 2 << "" << strips << "" << QRect(0, 0, 60, 110);
        QTest::newRow("rest frame 3") << "rest" << 3 << "" << strips << "Invalid artwork selection" << QRect();
        QTest::newRow("focus frame 1") << "focus" << 1 << "" << focus << "Invalid artwork selection" << QRect();
        QTest::newRow("negative frame") << "focus" << -1 << "" << focus << "Invalid artwork selection" << QRect();
        QTest::newRow("id in capitals") << "Focus" << 0 << "" << focus << "Invalid artwork selection" << QRect();
        QTest::newRow("no reader") << "focus" << 0 << "none" << focus << "Invalid artwork selection" << QRect();
        QTest::newRow("reader throws") << "focus" << 0 << "throws" << focus << "Artwork read rejected" << QRect();
        QTest::newRow("reader error") << "focus" << 0 << "error" << focus << "Artwork is unavailable" << QRect();
        QTest::newRow("empty file") << "focus" << 0 << "" << QByteArray() << "Artwork is unavailable" << QRect();
        // One byte over maxFileBytes is refused as unavailable; maxFileBytes is also the
        // 4194304-byte limit checked on each request below.
        QTest::newRow("over 4 MiB") << "focus" << 0 << "" << QByteArray(UiArtwork::maxFileBytes + 1, 'x')
                                    << "Artwork is unavailable" << QRect();
        QTest::newRow("2049 wide") << "focus" << 0 << "" << pngOf(iconWith(QRect(1, 1, 4, 4), QSize(2049, 10)))
                                   << "Artwork dimensions rejected" << QRect();
        QTest::newRow("1 wide") << "focus" << 0 << "" << pngOf(iconWith(QRect(0, 0, 1, 4), QSize(1, 10)))
                                << "Artwork dimensions rejected" << QRect();
        QTest::newRow("JPEG named png") << "focus" << 0 << "" << jpegOf(iconWith(QRect(1, 1, 4, 4)))
                                        << "Artwork dimensions rejected" << QRect();
        QTest::newRow("truncated") << "focus" << 0 << "" << pngOf(iconWith(QRect(1, 1, 60, 60))).left(90)
                                   << "Artwork decoding failed" << QRect();
        // A fully transparent image, an alpha of 3 only, and lines one pixel wide or tall all
        // count as having no visible silhouette.
        QTest::newRow("nothing visible") << "clipboard" << 0 << "" << pngOf(iconWith(QRect()))
                                         << "Artwork has no visible silhouette" << QRect();
        QTest::newRow("only alpha 3") << "clipboard" << 0 << "" << pngOf(iconWith(QRect(10, 10, 20, 20), {100, 100}, 3))
                                      << "Artwork has no visible silhouette" << QRect();
        QTest::newRow("one vertical line") << "shortcuts" << 0 << "" << pngOf(iconWith(QRect(50, 10, 1, 60)))
                                           << "Artwork has no visible silhouette" << QRect();
        QTest::newRow("one horizontal line") << "shortcuts" << 0 << "" << pngOf(iconWith(QRect(10, 50, 60, 1)))
                                             << "Artwork has no visible silhouette" << QRect();
        // The cut grows the visible block by 18 on every side: from (40, 40), size 2, it becomes
        // (22, 22) with size 2 + 36 = 38.
        QTest::newRow("2x2 block in the middle") << "shortcuts" << 0 << "" << pngOf(iconWith(QRect(40, 40, 2, 2)))
                                                 << "" << QRect(22, 22, 38, 38);
        // From (96, 97) the cut starts at (78, 79); its right and bottom would reach 116 and 117
        // but stop at the image edge of 100, leaving 22 × 21.
        QTest::newRow("2x2 block near the corner") << "shortcuts" << 0 << "" << pngOf(iconWith(QRect(96, 97, 2, 2)))
                                                   << "" << QRect(78, 79, 22, 21);
        QTest::newRow("2x2 block at the origin") << "shortcuts" << 0 << "" << pngOf(iconWith(QRect(0, 0, 2, 2)))
                                                 << "" << QRect(0, 0, 38, 38);
    }

    void decoding()
    {
        QFETCH(QString, assetId);
        QFETCH(int, frame);
        QFETCH(QString, readerKind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QRect, cut);

        QStringList requests;
        // Records each request as path and limit, so the test can check that exactly one was made.
        PetPlayback::ResourceReader reader = [&](const QString &path, qint64 limit) {
            requests.append(path + QLatin1Char(':') + QString::number(limit));
            return PetPlayback::ReadResult{bytes, QString()};
        };
        if (readerKind == QLatin1String("none"))
            reader = {};
        if (readerKind == QLatin1String("throws"))
            reader = [](const QString &, qint64) -> PetPlayback::ReadResult { throw std::runtime_error("gone"); };
        if (readerKind == QLatin1String("error"))
            reader = [&](const QString &, qint64) { return PetPlayback::ReadResult{bytes, QStringLiteral("denied")}; };

        const DecodedUiArtwork result = UiArtwork::decode(assetId, frame, reader);
        QCOMPARE(result.error, error);
        // The image is null exactly when an error is reported.
        QCOMPARE(result.image.isNull(), !error.isEmpty());
        if (!error.isEmpty())
            return;
        QCOMPARE(result.image.size(), cut.size());
        QCOMPARE(result.image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(requests, QStringList{UiArtwork::fileName(assetId) + QStringLiteral(":4194304")});
        if (assetId == QLatin1String("rest")) {
            const QColor expected = frame == 0 ? Qt::red : frame == 1 ? Qt::green : Qt::blue;
            QCOMPARE(result.image.pixelColor(30, 55), expected);
        } else {
            // The visible block sits 18 pixels in unless the border clamped the cut.
            const QPoint block = cut.topLeft().x() == 0 ? QPoint(0, 0) : QPoint(18, 18);
            QCOMPARE(result.image.pixelColor(block).alpha(), 255);
            // The cut's top-right corner lies in the transparent margin.
            QCOMPARE(result.image.pixelColor(cut.width() - 1, 0).alpha(), 0);
        }
    }

    void readerServesOnlyItsFile()
    {
        ProgramFolder folder;
        // Readers are refused for folder names such as K7 and Rest that are not artwork ids.
        QVERIFY(!UiArtwork::makeReader(folder.pack(), QStringLiteral("K7")));
        QVERIFY(!UiArtwork::makeReader(folder.pack(), QStringLiteral("Rest")));
        const PetPlayback::ResourceReader reader = UiArtwork::makeReader(folder.pack(), QStringLiteral("focus"));
        QVERIFY(reader);
        const PetPlayback::ReadResult good = reader(QStringLiteral("focus.png"), UiArtwork::maxFileBytes);
        QCOMPARE(good.error, QString());
        QCOMPARE(good.bytes, pngOf(iconWith(QRect(40, 30, 20, 10))));

        const QString rejected = QStringLiteral("UI artwork selection rejected");
        // A limit of zero, a limit above maxFileBytes, another asset's file and relative paths out
        // of the folder are all refused with the same text.
        QCOMPARE(reader(QStringLiteral("focus.png"), 0).error, rejected);
        QCOMPARE(reader(QStringLiteral("focus.png"), UiArtwork::maxFileBytes + 1).error, rejected);
        QCOMPARE(reader(QStringLiteral("clipboard.png"), 100).error, rejected);
        QCOMPARE(reader(QStringLiteral("../Rest/rest-strips.png"), 100).error, rejected);
        QCOMPARE(reader(QStringLiteral("../K7/manifest.json"), 100).error, rejected);

        // A file that is not there reads as an error, not as empty success.
        const PetPlayback::ResourceReader missing = UiArtwork::makeReader(folder.pack(), QStringLiteral("shortcuts"));
        QVERIFY(!missing(QStringLiteral("shortcuts.png"), 100).error.isEmpty());
    }

    void modelServesReadersOnlyWithAPlayer()
    {
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        // Without a player the model gives no reader; after reload it gives one for a known id but
        // not for an unknown one, and that reader returns the strips file from the program folder.
        QVERIFY(!fixture.app()->uiArtworkReader(QStringLiteral("rest")));
        fixture.reload();
        QVERIFY(fixture.app()->player());
        QVERIFY(fixture.app()->uiArtworkReader(QStringLiteral("rest")));
        QVERIFY(!fixture.app()->uiArtworkReader(QStringLiteral("cat")));
        const PetPlayback::ReadResult read =
            fixture.app()->uiArtworkReader(QStringLiteral("rest"))(QStringLiteral("rest-strips.png"), 4194304);
        QCOMPARE(read.bytes, pngOf(restStrips()));
    }

    void invalidFrameStartsNoJob_data()
    {
        QTest::addColumn<QString>("assetId");
        QTest::addColumn<int>("frame");
        QTest::newRow("rest frame 3") << "rest" << 3;
        QTest::newRow("focus frame 1") << "focus" << 1;
        QTest::newRow("unknown id") << "sofa" << 0;
    }

    // An out-of-range frame or an unknown id must start no decode job on activation.
    void invalidFrameStartsNoJob()
    {
        QFETCH(QString, assetId);
        QFETCH(int, frame);
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        fixture.reload();
        ProtectedUiArtwork item;
        item.setSource(fixture.app());
        item.setAssetId(assetId);
        item.setFrame(frame);
        const int jobs = countJobs(item, [&] { item.setActive(true); });
        QCOMPARE(jobs, 0);
        QVERIFY(!item.loading());
        QVERIFY(!item.ready());
    }

    void showsArtworkAndDropsItWhenHidden()
    {
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        ProtectedUiArtwork item;
        item.setSource(fixture.app());
        item.setAssetId(QStringLiteral("focus"));
        item.setActive(true);
        // The item is active, but there is no player yet, so nothing loads until reload.
        QVERIFY(!item.loading());

        fixture.reload();
        QVERIFY(item.loading());
        QTRY_VERIFY(item.ready());
        // The silhouette 20 x 10 grown by 18 on every side.
        QCOMPARE(item.decodedBytes(), qint64(56 * 46 * 4));

        // Hiding frees the image, and showing again starts a new decode.
        item.setVisible(false);
        QVERIFY(!item.ready());
        QCOMPARE(item.decodedBytes(), qint64(0));
        item.setVisible(true);
        QVERIFY(item.loading());
        QTRY_VERIFY(item.ready());

        item.setActive(false);
        QVERIFY(!item.ready());
    }

    void frameChangeDuringAJobRunsOneMore()
    {
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        fixture.reload();
        ProtectedUiArtwork item;
        item.setSource(fixture.app());
        item.setAssetId(QStringLiteral("rest"));
        // Changing the frame while the first job runs leaves the item not ready and causes exactly
        // one more job, for frame 2.
        const int jobs = countJobs(item, [&] {
            item.setActive(true);
            QVERIFY(item.loading());
            item.setFrame(2);
            QVERIFY(!item.ready());
            QTRY_VERIFY(item.ready());
        });
        QCOMPARE(jobs, 2);
        QVERIFY(!item.loading());

        // Painted at its cut size, the centre of frame 2 is blue.
        const QImage canvas = paintedAt(item, QSize(60, 110));
        QCOMPARE(canvas.pixelColor(30, 55), QColor(Qt::blue));
        // The resting artwork is clipped to rounded corners.
        QCOMPARE(canvas.pixelColor(0, 0).alpha(), 0);
    }

    void iconIsFittedAndCentred()
    {
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        fixture.reload();
        ProtectedUiArtwork item;
        item.setSource(fixture.app());
        item.setAssetId(QStringLiteral("focus"));
        item.setActive(true);
        QTRY_VERIFY(item.ready());

        // The 56 x 46 cut fits a 112 x 200 box as 112 x 92, centred vertically.
        const QImage canvas = paintedAt(item, QSize(112, 200));
        QCOMPARE(canvas.pixelColor(56, 100).alpha(), 255);
        QCOMPARE(canvas.pixelColor(56, 50).alpha(), 0);
        QCOMPARE(canvas.pixelColor(56, 150).alpha(), 0);
        QCOMPARE(canvas.pixelColor(0, 100).alpha(), 0);
    }

    void losingTheModelClearsAndStops()
    {
        ProgramFolder folder;
        ApplicationFixture fixture(folder.pack());
        fixture.reload();
        ProtectedUiArtwork item;
        item.setSource(fixture.app());
        item.setAssetId(QStringLiteral("rest"));
        item.setActive(true);
        QTRY_VERIFY(item.ready());

        // Destroying the model clears the source and the image, and a later frame change starts no
        // job.
        fixture.destroyApp();
        QCOMPARE(item.source(), nullptr);
        QVERIFY(!item.ready());
        const int jobs = countJobs(item, [&] { item.setFrame(1); });
        QCOMPARE(jobs, 0);
    }

    void onlyTheApplicationModelIsASource()
    {
        QObject stranger;
        ProtectedUiArtwork item;
        // An object that is not the application model is refused as a source.
        item.setSource(&stranger);
        QCOMPARE(item.source(), nullptr);
    }
};

QTEST_MAIN(UiArtworkTest)
#include "tst_uiartwork.moc"
