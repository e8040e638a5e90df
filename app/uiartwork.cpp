/*
 * Checks a UI artwork id and frame, builds a reader limited to that id's single file, and decodes
 * the PNG that reader returns. decode keeps no shared state: it reads through the reader it is
 * given, and it rejects byte counts and header dimensions outside the header's limits before any
 * pixels are decoded. It then converts the image to premultiplied ARGB and cuts out one of three
 * rest strips or the padded bounding box of an icon's visible pixels. Every failure comes back as
 * a null image with a short error text.
 */
#include "app/uiartwork.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace UiArtwork {

namespace {

const QString kRest = QStringLiteral("rest");

DecodedUiArtwork failed(const QString &error)
{
    return DecodedUiArtwork{QImage(), error};
}

QImage restStrip(const QImage &image, int frame)
{
    // Top edges of the three stacked strips that frames 0..2 select, as fractions of the image
    // height.
    static constexpr double stripTop[] = {0.033, 0.355, 0.681};
    const double w = image.width();
    const double h = image.height();
    // For example, frame 1 of a 400x400 image takes the source rectangle (16, 142, 120, 110) and
    // yields a 120x110 strip.
    const QRectF source(0.04 * w, stripTop[frame] * h, 0.3 * w, 0.275 * h);
    // The fractions are not exact in binary (0.275 x 400 is 110.00000000000001): round up only
    // what is really a fraction of a pixel.
    const auto pixels = [](double length) { return int(std::ceil(length - 1e-9)); };
    QImage strip(pixels(source.width()), pixels(source.height()), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    // The fractional source rectangle is resampled into whole pixels, so smooth filtering applies.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(strip.rect()), image, source);
    painter.end();
    return strip;
}

// The visible silhouette (alpha above 3) grown by 18 pixels on every side, clamped to the image.
DecodedUiArtwork iconSilhouette(const QImage &image)
{
    // The bounds start inverted so that the first visible pixel sets all four; maxX still at -1
    // afterwards means that no pixel passed.
    int minX = image.width();
    int minY = image.height();
    int maxX = -1;
    int maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading scan lines as QRgb relies on decode having converted the image to a 32-bit
        // format.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 3) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    // The strict comparisons also reject a silhouette only one pixel wide or tall.
    if (maxX < 0 || maxX <= minX || maxY <= minY)
        return failed(QStringLiteral("Artwork has no visible silhouette"));
    const int left = std::max(0, minX - 18);
    const int top = std::max(0, minY - 18);
    // 37 is the 18 pixels of padding on each side plus one, because max is inclusive; for example,
    // visible x from 30 to 99 in a 200-wide image gives left 12 and width min(188, 106) = 106.
    const int width = std::min(image.width() - left, maxX - minX + 37);
    const int height = std::min(image.height() - top, maxY - minY + 37);
    return DecodedUiArtwork{image.copy(left, top, width, height), QString()};
}

} // namespace

bool isKnownId(const QString &assetId)
{
    return assetId == kRest || assetId == QLatin1String("shortcuts") || assetId == QLatin1String("focus")
        || assetId == QLatin1String("clipboard");
}

bool isValidFrame(const QString &assetId, int frame)
{
    // Only rest has frames 1 and 2, so ("focus", 1) is false.
    return isKnownId(assetId) && frame >= 0 && frame <= (assetId == kRest ? 2 : 0);
}

QString fileName(const QString &assetId)
{
    if (!isKnownId(assetId))
        return {};
    return assetId == kRest ? QStringLiteral("rest-strips.png") : assetId + QStringLiteral(".png");
}

PetPlayback::ResourceReader makeReader(const QString &contentDirectory, const QString &assetId)
{
    if (!isKnownId(assetId))
        return {};
    // cleanPath folds the "..", so a content directory /x/Content reads from /x/Rest.
    const QString folder = QDir::cleanPath(contentDirectory + QStringLiteral("/../")
                                           + (assetId == kRest ? QStringLiteral("Rest") : QStringLiteral("Accessories")));
    const QString file = fileName(assetId);
    // folder and file are captured by value, so the reader stays usable on a worker thread after
    // this function returns.
    return [folder, file](const QString &relativePath, qint64 limit) -> PetPlayback::ReadResult {
        // Any other name, including a path into a subfolder, and any limit outside 1..maxFileBytes
        // are refused before the folder is read.
        if (relativePath != file || limit < 1 || limit > maxFileBytes)
            return {QByteArray(), QStringLiteral("UI artwork selection rejected")};
        return PetPlayback::readFolderFile(folder, relativePath, limit);
    };
}

DecodedUiArtwork decode(QString assetId, int frame, PetPlayback::ResourceReader reader)
{
    if (!reader || !isValidFrame(assetId, frame))
        return failed(QStringLiteral("Invalid artwork selection"));

    PetPlayback::ReadResult read;
    // Any exception from the reader becomes an error result, so nothing is thrown out of the
    // worker job.
    try {
        read = reader(fileName(assetId), maxFileBytes);
    } catch (...) {
        return failed(QStringLiteral("Artwork read rejected"));
    }
    // The size is checked again, since the reader is not bound to honour the limit it was given.
    if (!read.error.isEmpty() || read.bytes.isEmpty() || read.bytes.size() > maxFileBytes)
        return failed(QStringLiteral("Artwork is unavailable"));

    QBuffer buffer(&read.bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is forced to PNG, with sniffing and orientation transforms off, so the size the
    // header announces is the size that is decoded.
    QImageReader imageReader(&buffer, "png");
    imageReader.setAutoDetectImageFormat(false);
    imageReader.setAutoTransform(false);
    // size() and imageCount() come from the header, so an oversized or multi-image file is refused
    // before its pixels are decoded.
    const QSize announced = imageReader.size();
    if (announced.width() < minSide || announced.height() < minSide || announced.width() > maxSide
        || announced.height() > maxSide || imageReader.imageCount() != 1)
        return failed(QStringLiteral("Artwork dimensions rejected"));
    QImage image = imageReader.read();
    if (image.isNull() || image.size() != announced)
        return failed(QStringLiteral("Artwork decoding failed"));
    // restStrip and iconSilhouette both expect premultiplied ARGB32 pixels.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    if (assetId == kRest)
        return DecodedUiArtwork{restStrip(image, frame), QString()};
    return iconSilhouette(image);
}

} // namespace UiArtwork
