/*
 * Tests the hit testing of PetSpriteItem at two levels. Pure tests build PetSpriteHitSnapshot
 * values by hand from synthetic alpha masks and check hit, footprint, alphaMaskOf and
 * visibleAlphaOf against each other and against Qt's own conversion. The other tests paint fixture
 * frames in a 160 px window through PaintedSprite, whose paint waits until the render pass has
 * published a snapshot for the shown frame. They then check hits, the reuse of kept masks by cache
 * key, their release after idle time, and how resizes, opacity, visibility and controller changes
 * clear or keep hits.
 */
#include "petfixture.h"
#include "playback/petspriteitem.h"
#include "windowtestmain.h"

#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>

using PetPlayback::PetSpriteHitSnapshot;
using PetPlayback::PetSpriteItem;

namespace {

// A mask whose odd columns are opaque and even columns transparent.
QImage stripedMask(int size)
{
    // Alpha8 holds one byte per pixel, so scanLine(y)[x] is pixel (x, y); for size 10 the opaque
    // columns are 1, 3, 5, 7 and 9.
    QImage mask(size, size, QImage::Format_Alpha8);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            mask.scanLine(y)[x] = (x % 2) ? 255 : 0;
    return mask;
}

PetSpriteHitSnapshot snapshotOf(const QImage &mask, const QRectF &paintRect, const QSizeF &itemSize, bool smooth)
{
    // Builds a valid snapshot of a whole-frame mask, leaving maskOffset and frameSize at their
    // defaults, which the cut-mask test sets itself.
    PetSpriteHitSnapshot snapshot;
    snapshot.mask = mask;
    snapshot.paintRect = paintRect;
    snapshot.itemSize = itemSize;
    snapshot.frameVersion = 1;
    snapshot.valid = true;
    snapshot.smooth = smooth;
    return snapshot;
}

struct PaintedSprite
{
    // Declared before the window so the window, and the sprite parented to its content item, are
    // destroyed before the controller the sprite points at.
    PetFixture pet;
    QQuickWindow window;
    PetSpriteItem *sprite = new PetSpriteItem(window.contentItem());

    PaintedSprite()
    {
        // 160 px is four times the 40 px fixture frame, which the hit coordinates below rely on.
        window.resize(160, 160);
        sprite->setSize(QSizeF(160, 160));
        sprite->setController(pet.controller.get());
    }

    // Shows a frame and waits until a render pass has published it.
    bool paint(int frame)
    {
        // The window is shown only on the first call, and exposure is awaited so a render pass can
        // run.
        if (!pet.show(frame))
            return false;
        if (!window.isVisible()) {
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                return false;
        }
        // The snapshot is published by the render pass, so its frameVersion catches up with the
        // item's only after the frame has been drawn; the wait gives up after 5 s.
        return QTest::qWaitFor([this] { return sprite->hitSnapshot().frameVersion == sprite->frameVersion(); }, 5000);
    }
};

} // namespace

class PetSpriteItemTest : public QObject
{
    Q_OBJECT

private slots:
    // The mask must be byte for byte what Qt's own conversion gives, for every format a frame may have.
    void alphaMaskMatchesQtConversion_data()
    {
        QTest::addColumn<QImage>("frame");
        // Fixed seed: the same pixels on every run.
        QRandomGenerator random(7);
        QImage premultiplied(37, 11, QImage::Format_RGBA8888_Premultiplied); // odd width: mask rows are padded
        for (int y = 0; y < premultiplied.height(); ++y)
            for (int x = 0; x < premultiplied.width(); ++x) {
                const int alpha = int(random.bounded(256));
                // Setting a straight colour on a premultiplied image makes Qt premultiply it, so
                // colour and alpha vary together.
                premultiplied.setPixelColor(x, y, QColor(random.bounded(256), 0, 255, alpha));
            }
        QTest::newRow("RGBA8888 premultiplied") << premultiplied;
        // A copy of a region, 20 × 7 from (3, 2).
        QTest::newRow("sub-image of a page") << premultiplied.copy(3, 2, 20, 7);
        QTest::newRow("RGBA8888 straight") << premultiplied.convertToFormat(QImage::Format_RGBA8888);
        QTest::newRow("ARGB32 premultiplied") << premultiplied.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage scaled = premultiplied;
        // The mask must carry the ratio along, which is checked separately below.
        scaled.setDevicePixelRatio(2);
        QTest::newRow("device pixel ratio 2") << scaled;
    }

    void alphaMaskMatchesQtConversion()
    {
        QFETCH(QImage, frame);
        const QImage mask = PetPlayback::alphaMaskOf(frame);
        QCOMPARE(mask, frame.convertToFormat(QImage::Format_Alpha8));
        QCOMPARE(mask.devicePixelRatio(), frame.devicePixelRatio());
    }

    void hitTestSamplesTheMask_data()
    {
        QTest::addColumn<QRectF>("paintRect");
        QTest::addColumn<bool>("smooth");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("hit");
        const QRectF full(0, 0, 100, 100);
        // 100 px item, 10 px mask: with nearest sampling x = 9.99 reads column 0, x = 10.0 column 1.
        QTest::newRow("nearest, last point of column 0") << full << false << QPointF(9.99, 50) << false;
        QTest::newRow("nearest, first point of column 1") << full << false << QPointF(10.0, 50) << true;
        // x = 5.0 is the middle of column 0, which is transparent.
        QTest::newRow("nearest, half-way between columns") << full << false << QPointF(5.0, 50) << false;
        // The right edge itself is outside: 100.0 would read column 10, past the mask.
        QTest::newRow("right edge of the item") << full << false << QPointF(100.0, 50) << false;
        // 99.99 reads column 9, which is opaque.
        QTest::newRow("just inside the right edge") << full << false << QPointF(99.99, 50) << true;
        // At x = 15 column 1 is opaque, so the miss comes only from y = 100 lying outside.
        QTest::newRow("bottom edge of the item") << full << false << QPointF(15, 100.0) << false;
        QTest::newRow("left of the item") << full << false << QPointF(-0.01, 50) << false;
        // Bilinear: half-way between an opaque and a transparent pixel centre is a hit.
        QTest::newRow("smooth, between centres") << full << true << QPointF(10.0, 50) << true;
        // Pixel centres sit at 5, 15, 25 and so on; x = 25.0 is exactly the centre of transparent
        // column 2, so the sample is 0.
        QTest::newRow("smooth, on a transparent centre") << full << true << QPointF(25.0, 50) << false;
        // A hundredth past that centre takes a small weight from opaque column 3, and any nonzero
        // sample is a hit.
        QTest::newRow("smooth, next to a transparent centre") << full << true << QPointF(25.01, 50) << true;
        // The paint rectangle spans x 25 to 75 and y 50 to 100, so each mask column is 5 px wide.
        const QRectF scaled(25, 50, 50, 50);
        QTest::newRow("outside a scaled-down paint rectangle") << scaled << false << QPointF(10, 80) << false;
        // (31 - 25) / 5 = 1.2 reads column 1, which is opaque; x = 10 lies left of the rectangle.
        QTest::newRow("inside a scaled-down paint rectangle") << scaled << false << QPointF(31, 80) << true;
    }

    void hitTestSamplesTheMask()
    {
        QFETCH(QRectF, paintRect);
        QFETCH(bool, smooth);
        QFETCH(QPointF, point);
        QFETCH(bool, hit);
        const PetSpriteHitSnapshot snapshot = snapshotOf(stripedMask(10), paintRect, QSizeF(100, 100), smooth);
        QCOMPARE(snapshot.hit(point, QSizeF(100, 100)), hit);
    }

    void aSnapshotOfAnotherSizeNeverHits()
    {
        const PetSpriteHitSnapshot snapshot = snapshotOf(stripedMask(10), QRectF(0, 0, 100, 100), QSizeF(100, 100), false);
        // Same mask and point, but an item size one pixel off from the snapshot's makes it miss,
        // so a snapshot taken at an older size answers nothing.
        QVERIFY(snapshot.hit(QPointF(15, 50), QSizeF(100, 100)));
        QVERIFY(!snapshot.hit(QPointF(15, 50), QSizeF(101, 100)));
        // A default snapshot is not valid and never hits.
        PetSpriteHitSnapshot empty;
        QVERIFY(!empty.hit(QPointF(15, 50), QSizeF(100, 100)));
    }

    // The footprint that shapes the window must equal the hit test at every pixel centre.
    void footprintEqualsTheHitTestAtEveryPixel_data()
    {
        QTest::addColumn<bool>("smooth");
        QTest::addColumn<QRectF>("paintRect");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<QPointF>("origin");
        // Each row's item size is derived in the test from its paint rectangle.
        QTest::newRow("filling, nearest") << false << QRectF(0, 0, 97, 97) << QSize(97, 97) << QPointF(0, 0);
        QTest::newRow("scaled and lifted, nearest") << false << QRectF(19.4, 24.25, 58.2, 58.2) << QSize(97, 97)
                                                    << QPointF(0, 0);
        // The grid starts at (-7.5, -3) and reaches past the 83 × 80 item on every side.
        QTest::newRow("grid larger than the item, nearest") << false << QRectF(0, 0, 80, 80) << QSize(97, 90)
                                                            << QPointF(-7.5, -3);
        QTest::newRow("scaled, smooth") << true << QRectF(10, 30, 60.5, 60.5) << QSize(97, 97) << QPointF(0, 0);
    }

    void footprintEqualsTheHitTestAtEveryPixel()
    {
        QFETCH(bool, smooth);
        QFETCH(QRectF, paintRect);
        QFETCH(QSize, grid);
        QFETCH(QPointF, origin);
        QRandomGenerator random(7);
        QImage mask(37, 37, QImage::Format_Alpha8);
        // About one pixel in three gets a nonzero alpha from 1 to 255 and the rest get 0.
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x)
                mask.scanLine(y)[x] = random.bounded(3) == 0 ? uchar(random.bounded(1, 256)) : 0;
        // E.g. for QRectF(0, 0, 97, 97) this is 100 × 97: three spare pixels on the right, none
        // below.
        const QSizeF itemSize(paintRect.right() + 3, paintRect.bottom());
        const PetSpriteHitSnapshot snapshot = snapshotOf(mask, paintRect, itemSize, smooth);
        // One byte per grid pixel, row by row, so pixel (x, y) is byte y * width + x.
        const QByteArray footprint = snapshot.footprint(grid, origin, itemSize);
        int hits = 0;
        for (int y = 0; y < grid.height(); ++y) {
            for (int x = 0; x < grid.width(); ++x) {
                // Each grid pixel is judged at its centre, shifted by origin.
                const bool expected = snapshot.hit(origin + QPointF(x + 0.5, y + 0.5), itemSize);
                QVERIFY2(bool(footprint.at(y * grid.width() + x)) == expected, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                hits += expected;
            }
        }
        // Guards against a pass in which both sides are simply empty.
        QVERIFY(hits > 100);
    }

    // A mask cut to the frame's visible pixels answers every hit test as the whole frame's mask does.
    void aMaskCutToTheVisiblePixelsAnswersAsTheWholeFrame_data() { footprintEqualsTheHitTestAtEveryPixel_data(); }
    void aMaskCutToTheVisiblePixelsAnswersAsTheWholeFrame()
    {
        QFETCH(bool, smooth);
        QFETCH(QRectF, paintRect);
        QFETCH(QSize, grid);
        QFETCH(QPointF, origin);
        QRandomGenerator random(11);
        QImage frame(41, 39, QImage::Format_RGBA8888_Premultiplied);
        frame.fill(Qt::transparent);
        // Only the block from x 9 to 29 and y 5 to 32 may be visible, so the cut must be smaller
        // than the frame and start no earlier than (9, 5).
        for (int y = 5; y < 33; ++y) {
            for (int x = 9; x < 30; ++x) {
                const int alpha = random.bounded(3) == 0 ? random.bounded(1, 256) : 0;
                // Red equal to alpha keeps the colour valid for premultiplied storage.
                frame.setPixelColor(x, y, QColor(alpha, 0, 0, alpha));
            }
        }
        QPoint offset;
        const QImage cut = PetPlayback::visibleAlphaOf(frame, &offset);
        QVERIFY(cut.width() < frame.width() && cut.height() < frame.height());
        QVERIFY(offset.x() >= 9 && offset.y() >= 5);
        const QSizeF itemSize(paintRect.right() + 3, paintRect.bottom());
        const PetSpriteHitSnapshot whole = snapshotOf(PetPlayback::alphaMaskOf(frame), paintRect, itemSize, smooth);
        PetSpriteHitSnapshot part = snapshotOf(cut, paintRect, itemSize, smooth);
        // The cut mask needs its place within the frame and the frame's size to map points as the
        // whole mask does.
        part.maskOffset = offset;
        part.frameSize = frame.size();
        QCOMPARE(part.footprint(grid, origin, itemSize), whole.footprint(grid, origin, itemSize));
        for (int y = 0; y < 4 * grid.height(); ++y) {
            for (int x = 0; x < 4 * grid.width(); ++x) {
                // Four samples per pixel, offset by 0.1 so they fall off the pixel centres.
                const QPointF point = origin + QPointF(x / 4.0 + 0.1, y / 4.0 + 0.1);
                QVERIFY2(part.hit(point, itemSize) == whole.hit(point, itemSize),
                         qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
            }
        }
        // A frame with nothing visible keeps a single clear pixel.
        frame.fill(Qt::transparent);
        const QImage none = PetPlayback::visibleAlphaOf(frame, &offset);
        // The result is not an empty image: it holds one pixel with alpha 0.
        QCOMPARE(none.size(), QSize(1, 1));
        QCOMPARE(int(none.constScanLine(0)[0]), 0);
    }

    void aPaintedFrameAnswersHitTests()
    {
        PaintedSprite painted;
        QVERIFY(painted.paint(0));
        const PetSpriteHitSnapshot snapshot = painted.sprite->hitSnapshot();
        QVERIFY(snapshot.valid);
        QCOMPARE(snapshot.smooth, false); // the software renderer samples the nearest pixel
        QCOMPARE(snapshot.instanceID, QStringLiteral("pet-fixture"));
        QCOMPARE(snapshot.paintRect, QRectF(0, 0, 160, 160));
        // Frame 0 is a disc around (20, 22) of the 40 px frame, drawn four times larger.
        QVERIFY(painted.sprite->hit(80, 88));
        // (2, 150) falls on frame pixel (0, 37), in a corner the disc does not reach.
        QVERIFY(!painted.sprite->hit(2, 150));
        // Frame pixel (2, 3) covers item pixels 8 to 11 by 12 to 15; stepping one pixel in avoids
        // its edges, and even that faint alpha counts as a hit.
        QVERIFY(painted.sprite->hit(8 + 1, 12 + 1)); // the pixel with alpha 1
        QVERIFY(painted.paint(1));
        // Frame 1 leaves that pixel clear.
        QVERIFY(!painted.sprite->hit(8 + 1, 12 + 1));
        QVERIFY(!painted.sprite->hit(74, 70)); // the hole in the bar
        QVERIFY(painted.sprite->hit(52, 30));
    }

    // Masks and scaled frames are kept by frame: a frame shown again brings back its own mask and pixels,
    // and a different frame never shows a kept one.
    void framesShownAgainReuseTheirMaskAndPixels()
    {
        PaintedSprite painted;
        QList<QImage> masks;
        QList<QImage> shots;
        // Frames 0 and 1 are each shown twice, so entries 2 and 3 repeat entries 0 and 1.
        for (const int frame : {0, 1, 0, 1}) {
            QVERIFY(painted.paint(frame));
            const PetSpriteHitSnapshot snapshot = painted.sprite->hitSnapshot();
            const QImage displayed = painted.pet.controller->displayedImage();
            QPoint offset;
            // The kept mask is the cut to visible pixels, together with its offset and the frame
            // size, not the whole frame's mask.
            QCOMPARE(snapshot.mask, PetPlayback::visibleAlphaOf(displayed, &offset));
            QCOMPARE(snapshot.maskOffset, offset);
            QCOMPARE(snapshot.frameSize, displayed.size());
            masks.append(snapshot.mask);
            shots.append(painted.window.grabWindow());
        }
        QVERIFY(masks.at(0) != masks.at(1));
        // Equal cache keys mean the same image data came back, not a freshly computed equal copy.
        QCOMPARE(masks.at(2).cacheKey(), masks.at(0).cacheKey());
        QCOMPARE(masks.at(3).cacheKey(), masks.at(1).cacheKey());
        // Grabs compare what was drawn: repeated frames must look the same and different ones must
        // differ.
        QVERIFY(shots.at(0) != shots.at(1));
        QCOMPARE(shots.at(2), shots.at(0));
        QCOMPARE(shots.at(3), shots.at(1));
    }

    // A frame not shown for fifteen seconds (an action that has ended) gives its kept mask back: shown
    // again later it is worked out anew.
    void framesNotShownForAWhileAreGivenBack()
    {
        PaintedSprite painted;
        QVERIFY(painted.paint(0));
        const qint64 first = painted.sprite->hitSnapshot().mask.cacheKey();
        QVERIFY(painted.paint(1));
        // Sixteen seconds, just past the fifteen-second limit, so this test runs slowly.
        QTest::qWait(16000);
        QVERIFY(painted.paint(0));
        // A new cache key shows the mask was built again.
        QVERIFY(painted.sprite->hitSnapshot().mask.cacheKey() != first);
    }

    void aResizeInvalidatesHitsUntilTheNextPaint()
    {
        PaintedSprite painted;
        QVERIFY(painted.paint(0));
        QVERIFY(painted.sprite->hit(80, 88));
        // The scale drops from 4 to 3, so the disc centre moves to (60, 66).
        painted.sprite->setSize(QSizeF(120, 120));
        // The snapshot still carries the old size, so it misses until a render pass at 120 px
        // replaces it.
        QVERIFY(!painted.sprite->hit(60, 66));
        QTRY_VERIFY(painted.sprite->hit(60, 66));
    }

    void hiddenOrTransparentSpritesNeverHit()
    {
        PaintedSprite painted;
        QVERIFY(painted.paint(0));
        painted.sprite->setOpacity(0);
        // Zero opacity never hits, while any nonzero opacity still does.
        QVERIFY(!painted.sprite->hit(80, 88));
        painted.sprite->setOpacity(0.5);
        QVERIFY(painted.sprite->hit(80, 88));
        painted.sprite->setVisible(false);
        QVERIFY(!painted.sprite->hit(80, 88));
    }

    void controllerChangesClearTheFrame()
    {
        PaintedSprite painted;
        QVERIFY(painted.paint(0));
        QSignalSpy changed(painted.sprite, &PetSpriteItem::controllerChanged);
        // Setting the same controller again emits nothing.
        painted.sprite->setController(painted.pet.controller.get());
        QCOMPARE(changed.count(), 0);
        painted.sprite->setController(nullptr);
        QCOMPARE(changed.count(), 1);
        // Clearing the controller invalidates the snapshot at once, without waiting for a paint.
        QVERIFY(!painted.sprite->hit(80, 88));
        QVERIFY(!painted.sprite->hitSnapshot().valid);

        painted.sprite->setController(painted.pet.controller.get());
        QVERIFY(painted.paint(1));
        changed.clear();
        // Destroying the controller itself makes the sprite drop its pointer and emit once.
        painted.pet.controller.reset();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(painted.sprite->controller(), nullptr);
        QVERIFY(!painted.sprite->hit(52, 30));
    }
};

PETWINDOW_TEST_MAIN(PetSpriteItemTest, "offscreen")
#include "tst_petspriteitem.moc"
