/*
 * Turns images into PNG bytes with fixed resolution metadata, optionally coarsening colours first,
 * then hashes those bytes and writes them to disk. The generator uses the hash of the exact bytes
 * it writes.
 */
#include "content/generator/output.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QSaveFile>

#include <stdexcept>

namespace ContentGen {

QByteArray pngBytes(const QImage &image)
{
    // Premultiplied input is converted to plain ARGB32, or to RGB32 when there is no alpha.
    QImage plain = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Resolution metadata stays at a fixed value.
    plain.setDotsPerMeterX(2835);
    plain.setDotsPerMeterY(2835);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(25); // deflate level 7: level 9 takes three times as long for 3 % less
    if (!writer.write(plain))
        throw std::runtime_error("PNG encoding failed");
    return bytes;
}

QByteArray compactPngBytes(const QImage &image)
{
    QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(plain.scanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb pixel = line[x];
            // Alpha is kept at 255 when opaque and otherwise rounded down to a multiple of 8, so
            // 250 becomes 248. Any alpha below 8 becomes 0, and such pixels are zeroed entirely.
            const int alpha = qAlpha(pixel) == 255 ? 255 : qAlpha(pixel) & ~7;
            line[x] = alpha == 0 ? 0u : qRgba(qRed(pixel) & ~7, qGreen(pixel) & ~7, qBlue(pixel) & ~7, alpha);
        }
    }
    return pngBytes(plain);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file in
    // place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("Cannot write " + path).toStdString());
}

} // namespace ContentGen
