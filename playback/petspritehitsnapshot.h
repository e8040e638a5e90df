#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace PetPlayback {

// What the render side last painted in a sprite item: the frame's alpha mask and where it was drawn.
// Hit tests read a copy, so they never mix a new frame with an old rectangle.
struct PetSpriteHitSnapshot
{
    QString instanceID;
    QImage mask;       // QImage::Format_Alpha8; may cover only part of the frame, the rest is transparent
    QPoint maskOffset; // where mask lies in the frame
    QSize frameSize;   // of the whole frame; empty: the mask is the whole frame
    QRectF paintRect;
    QSizeF itemSize;
    quint64 frameVersion = 0;
    bool valid = false;
    bool smooth = true; // bilinear sampling of the mask; false: nearest pixel

    // Whether the point (item coordinates) lies on a visible pixel, for an item now of currentItemSize.
    bool hit(const QPointF &point, const QSizeF &currentItemSize) const;

    // hit() at the centre of every pixel of a grid of `pixels` whose top-left corner lies at `origin`
    // in item coordinates: one byte per pixel (1 hit, 0 miss), row by row.
    QByteArray footprint(const QSize &pixels, const QPointF &origin, const QSizeF &currentItemSize) const;
};

// The frame's alpha as QImage::Format_Alpha8, as convertToFormat gives it; a straight byte copy for the
// decoder's RGBA8888 formats, where Qt's generic conversion costs several times more on every frame.
QImage alphaMaskOf(const QImage &frame);

// alphaMaskOf cut to the pixels that are not fully transparent (one transparent pixel when none is), and
// where that lies in the frame: most of a pet's frame is clear, and a clip's masks are kept.
QImage visibleAlphaOf(const QImage &frame, QPoint *offset);

} // namespace PetPlayback
