/*
 * Draws a three-frame idle pack in code and runs a real shared frame store and playback controller
 * on it, so window tests can hold a chosen frame and compare footprints. frame() draws one frame,
 * atlasPng lays the three frames side by side into one PNG, and catalog describes that PNG as a
 * single page of one looping clip. The constructor serves the PNG through a reader that knows only
 * that file. show holds a frame and waits until the controller displays it.
 */
#pragma once

#include "playback/pack/actioncatalog.h"
#include "playback/petplaybackcontroller.h"
#include "playback/pack/sharedframestore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <memory>

// A three-frame action pack drawn in the test: frame 0 is a disc, frame 1 an upright bar with a hole, so
// the two frames have different opaque footprints; frame 2 is frame 0's disc in another colour, the same
// footprint. One pixel of each frame has alpha 1, the smallest alpha that still counts as visible.
class PetFixture
{
public:
    static constexpr int FrameSize = 40;
    static constexpr int FrameCount = 3;

    static QImage frame(int index)
    {
        QImage image(FrameSize, FrameSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        if (index != 1) {
            painter.setBrush(index == 0 ? QColor(220, 80, 60) : QColor(70, 200, 90));
            // The disc has radius 14 around (20, 22), so it covers about x 6 to 34 and y 8 to 36.
            // Frame 2 uses the same shape in another colour.
            painter.drawEllipse(QPointF(20, 22), 14, 14);
        } else {
            painter.setBrush(QColor(60, 90, 220));
            painter.drawRect(12, 4, 14, 34);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            // Clear mode punches a fully transparent 5 by 6 hole into the bar. That hole is what
            // makes the bar's footprint differ from a solid shape.
            painter.drawRect(16, 14, 5, 6);
        }
        painter.end();
        // The alpha-1 pixel sits at (2, 3) for the disc frames and at (37, 3) for the bar, outside
        // each drawn shape.
        image.setPixel(index == 1 ? 37 : 2, 3, qRgba(0, 0, 0, 1));
        return image;
    }

    static QByteArray atlasPng()
    {
        QImage atlas(FrameSize * FrameCount, FrameSize, QImage::Format_ARGB32);
        atlas.fill(Qt::transparent);
        QPainter painter(&atlas);
        // Source mode copies each frame's alpha as it is. Blending over the transparent atlas
        // could lose the alpha-1 pixel.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int index = 0; index < FrameCount; ++index)
            painter.drawImage(FrameSize * index, 0, frame(index));
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        atlas.save(&buffer, "png");
        return bytes;
    }

    static PetPlayback::ActionCatalog catalog(const QByteArray &png)
    {
        PetPlayback::AtlasPage page;
        page.file = QStringLiteral("idle-p01.png");
        // The page carries the PNG's own SHA-256 hex, so the store's check of the bytes passes.
        page.sha256 = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        page.startFrame = 0;
        page.frameCount = FrameCount;
        page.columns = FrameCount;
        page.width = FrameSize * FrameCount;
        page.height = FrameSize;
        page.paged = true;
        PetPlayback::ActionClip clip;
        clip.id = QStringLiteral("idle");
        clip.title = QStringLiteral("idle");
        clip.group = QStringLiteral("daily");
        clip.frameCount = FrameCount;
        clip.fps = 2;
        // Three frames at 2 fps last 3 / 2 = 1.5 seconds.
        clip.duration = 1.5;
        clip.loop = true;
        clip.pages = {page};
        PetPlayback::ActionCatalog catalog;
        catalog.runtimeSchema = 4;
        catalog.frameSize = FrameSize;
        catalog.packId = QStringLiteral("T1");
        catalog.clips.insert(clip.id, clip);
        return catalog;
    }

    PetFixture()
    {
        const QByteArray png = atlasPng();
        PetPlayback::ResourceReader reader = [png](const QString &file, qint64 limit) {
            // Any other file, or a limit below the PNG's size, yields an empty read with a missing
            // message.
            if (file != QLatin1String("idle-p01.png") || png.size() > limit)
                return PetPlayback::ReadResult{QByteArray(), QStringLiteral("missing %1").arg(file)};
            return PetPlayback::ReadResult{png, QString()};
        };
        store = std::make_unique<PetPlayback::SharedFrameStore>(reader, QStringLiteral("fixture"), nullptr,
                                                                 64 * 1024 * 1024, 15000);
        controller = std::make_unique<PetPlayback::PetPlaybackController>(store.get(), catalog(png),
                                                                         QStringLiteral("pet-fixture"));
    }

    ~PetFixture()
    {
        // The controller is given store.get(), so it is destroyed first while the store it points
        // at still exists.
        controller.reset();
        store.reset();
    }

    // Holds the idle clip on one frame and waits until the controller publishes it.
    bool show(int index)
    {
        if (!controller->holdFrame(QStringLiteral("idle"), index))
            return false;
        // Waits up to 5000 ms. The result is false if the frame is not displayed by then.
        return QTest::qWaitFor([this, index] { return controller->displayedFrame() == index; }, 5000);
    }

    std::unique_ptr<PetPlayback::SharedFrameStore> store;
    std::unique_ptr<PetPlayback::PetPlaybackController> controller;
};
