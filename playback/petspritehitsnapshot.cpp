/*
 * Tests whether a point in item coordinates falls on a visible pixel of the frame last painted.
 * The point is mapped through the paint rectangle into frame pixels, then through the mask offset
 * into the possibly cropped alpha mask. It is then sampled either by nearest pixel or bilinearly,
 * following the snapshot's smooth flag. footprint repeats that test over a grid of pixel centres;
 * for nearest sampling it maps each column and row only once. alphaMaskOf and visibleAlphaOf build
 * the cropped mask and its offset, which a snapshot keeps as mask and maskOffset.
 */
#include "playback/petspritehitsnapshot.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace PetPlayback {

namespace {

// A snapshot taken before the item was resized no longer matches its paint rectangle, so it
// answers nothing. Any invalid, null, non-Alpha8 or zero-area snapshot is also rejected.
bool usable(const PetSpriteHitSnapshot &snapshot, const QSizeF &currentItemSize)
{
    // QSizeF compares fuzzily.
    return snapshot.itemSize == currentItemSize && snapshot.valid && !snapshot.mask.isNull() && snapshot.mask.format() == QImage::Format_Alpha8
        && !snapshot.paintRect.isEmpty();
}

// Position in mask pixels, where pixel centres lie at whole numbers.
double maskCoordinate(double value, double rectStart, double rectLength, int maskLength)
{
    // Example: paintRect starting at x 10 with width 100 over a 50 px mask. Item x 10 gives -0.5,
    // the left edge of pixel 0, and x 11 gives 0, its centre.
    return (value - rectStart) / rectLength * maskLength - 0.5;
}

int clampIndex(qint64 index, int length)
{
    // Indices past either end take the edge pixel, so bilinear sampling at a border blends with
    // the border pixel rather than with zero.
    return int(std::clamp<qint64>(index, 0, length - 1));
}

QSize frameOf(const PetSpriteHitSnapshot &snapshot)
{
    // An empty frameSize means the mask covers the whole frame, so the frame is the mask's size
    // and offsetOf gives no offset.
    return snapshot.frameSize.isEmpty() ? snapshot.mask.size() : snapshot.frameSize;
}

QPoint offsetOf(const PetSpriteHitSnapshot &snapshot)
{
    return snapshot.frameSize.isEmpty() ? QPoint() : snapshot.maskOffset;
}

// The frame's alpha at a pixel, clamped to the frame's edges; zero outside the mask's part of it.
int sample(const QImage &mask, const QSize &frame, const QPoint &offset, qint64 column, qint64 row)
{
    // Clamping happens in frame pixels before the offset is taken off, so a cropped mask reads
    // zero beyond its bounds but inside the frame. Example: offset (5,3) and column 4 give x -1,
    // so the result is 0.
    const int y = clampIndex(row, frame.height()) - offset.y();
    const int x = clampIndex(column, frame.width()) - offset.x();
    if (x < 0 || y < 0 || x >= mask.width() || y >= mask.height())
        return 0;
    return mask.constScanLine(y)[x];
}

int nearestIndex(double coordinate)
{
    // Rounds halves upward: 1.5 gives 2 and -0.5 gives 0.
    return int(std::floor(coordinate + 0.5));
}

} // namespace

bool PetSpriteHitSnapshot::hit(const QPointF &point, const QSizeF &currentItemSize) const
{
    if (!usable(*this, currentItemSize))
        return false;
    const double x = point.x();
    const double y = point.y();
    // Points off the item or off the paint rectangle miss before any sampling.
    if (x < 0 || y < 0 || x >= itemSize.width() || y >= itemSize.height() || !paintRect.contains(point))
        return false;
    const QSize frame = frameOf(*this);
    const QPoint offset = offsetOf(*this);
    const double fx = maskCoordinate(x, paintRect.x(), paintRect.width(), frame.width());
    const double fy = maskCoordinate(y, paintRect.y(), paintRect.height(), frame.height());
    const auto at = [&](qint64 column, qint64 row) { return sample(mask, frame, offset, column, row); };
    if (!smooth)
        return at(nearestIndex(fx), nearestIndex(fy)) > 0;
    // Bilinear weighting of the four surrounding pixels. Example: fx 2.25 gives c0 2 and tx 0.25.
    // If only column 3 has alpha 40 and ty is 0, the value is 10, which counts as a hit. A
    // whole-number fx gives tx 0, so the right neighbour adds nothing.
    const qint64 c0 = qint64(std::floor(fx));
    const qint64 r0 = qint64(std::floor(fy));
    const double tx = fx - double(c0);
    const double ty = fy - double(r0);
    const double value = (at(c0, r0 + 1) * (1 - tx) + at(c0 + 1, r0 + 1) * tx) * ty
        + (at(c0, r0) * (1 - tx) + at(c0 + 1, r0) * tx) * (1 - ty);
    return value > 0;
}

QByteArray PetSpriteHitSnapshot::footprint(const QSize &pixels, const QPointF &origin,
                                           const QSizeF &currentItemSize) const
{
    // Negative sizes count as zero, and the product is formed in qsizetype. An empty grid or an
    // unusable snapshot returns all zeros.
    QByteArray bytes(qsizetype(std::max(0, pixels.width())) * std::max(0, pixels.height()), '\0');
    if (bytes.isEmpty() || !usable(*this, currentItemSize))
        return bytes;
    if (smooth) {
        // Bilinear results do not split by axis, so each pixel goes through hit().
        for (int row = 0; row < pixels.height(); ++row) {
            for (int column = 0; column < pixels.width(); ++column) {
                const QPointF centre(origin.x() + column + 0.5, origin.y() + row + 0.5);
                bytes[qsizetype(row) * pixels.width() + column] = hit(centre, currentItemSize) ? 1 : 0;
            }
        }
        return bytes;
    }
    // Nearest sampling is separable: map every column and row once. -1 marks a centre outside the
    // item or the paint rectangle (whose right and bottom edges count as inside, as in QRectF).
    const QRectF rect = paintRect.normalized();
    const QSize frame = frameOf(*this);
    const QPoint offset = offsetOf(*this);
    auto axis = [](int count, double start, double itemLength, double rectStart, double rectEnd, double paintStart,
                   double paintLength, int maskLength) {
        std::vector<int> indices(size_t(count), -1);
        for (int i = 0; i < count; ++i) {
            const double centre = start + i + 0.5;
            if (centre < 0 || centre >= itemLength || centre < rectStart || centre > rectEnd)
                continue;
            // Clamped into the frame, as sample() does, before the mask offset is applied.
            indices[size_t(i)] = clampIndex(nearestIndex(maskCoordinate(centre, paintStart, paintLength, maskLength)),
                                            maskLength);
        }
        return indices;
    };
    std::vector<int> columns = axis(pixels.width(), origin.x(), itemSize.width(), rect.left(), rect.right(),
                                    paintRect.x(), paintRect.width(), frame.width());
    std::vector<int> rows = axis(pixels.height(), origin.y(), itemSize.height(), rect.top(), rect.bottom(),
                                 paintRect.y(), paintRect.height(), frame.height());
    // Frame pixels to mask pixels; those outside the mask are clear.
    const auto intoMask = [](std::vector<int> &indices, int start, int length) {
        for (int &index : indices)
            index = index < start || index >= start + length ? -1 : index - start;
    };
    intoMask(columns, offset.x(), mask.width());
    intoMask(rows, offset.y(), mask.height());
    char *out = bytes.data();
    // out steps a whole row even when the row is skipped, so skipped rows stay zero.
    for (int row = 0; row < pixels.height(); ++row, out += pixels.width()) {
        if (rows[size_t(row)] < 0)
            continue;
        const uchar *line = mask.constScanLine(rows[size_t(row)]);
        for (int column = 0; column < pixels.width(); ++column) {
            const int index = columns[size_t(column)];
            out[column] = index >= 0 && line[index] > 0 ? 1 : 0;
        }
    }
    return bytes;
}

QImage alphaMaskOf(const QImage &frame)
{
    // Other formats go through Qt's conversion.
    if (frame.format() != QImage::Format_RGBA8888_Premultiplied && frame.format() != QImage::Format_RGBA8888)
        return frame.convertToFormat(QImage::Format_Alpha8);
    QImage mask(frame.size(), QImage::Format_Alpha8);
    // A failed allocation returns the null image.
    if (mask.isNull())
        return mask;
    mask.setDevicePixelRatio(frame.devicePixelRatio());
    const int width = frame.width();
    for (int y = 0; y < frame.height(); ++y) {
        // Plus 3 selects the alpha byte of each 4-byte pixel, which is why the loop reads in[4 *
        // x].
        const uchar *in = frame.constScanLine(y) + 3; // R, G, B, A in memory order
        uchar *out = mask.scanLine(y);
        for (int x = 0; x < width; ++x)
            out[x] = in[4 * x];
    }
    return mask;
}

QImage visibleAlphaOf(const QImage &frame, QPoint *offset)
{
    *offset = QPoint();
    const QImage mask = alphaMaskOf(frame);
    if (mask.isNull())
        return mask;
    // Bounds start inverted, so right staying below 0 after the scan means no row had a visible
    // pixel.
    int left = mask.width(), right = -1, top = mask.height(), bottom = -1;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *line = mask.constScanLine(y);
        int x = 0;
        while (x < mask.width() && !line[x])
            ++x;
        if (x == mask.width())
            continue;
        int last = mask.width() - 1;
        // Ends, because line[x] is known to be nonzero.
        while (!line[last])
            --last;
        left = std::min(left, x);
        right = std::max(right, last);
        top = std::min(top, y);
        // Rows are scanned in order, so the last row with any alpha is the bottom.
        bottom = y;
    }
    if (right < 0) {
        // When nothing is visible, a single clear pixel is returned and the offset stays (0,0).
        QImage clear(1, 1, QImage::Format_Alpha8);
        clear.fill(0);
        return clear;
    }
    // QRect corners are inclusive: left 3 and right 7 give a width of 5.
    const QRect visible(QPoint(left, top), QPoint(right, bottom));
    *offset = visible.topLeft();
    // The mask is returned without copying when nothing can be cropped.
    return visible == mask.rect() ? mask : mask.copy(visible);
}

} // namespace PetPlayback
