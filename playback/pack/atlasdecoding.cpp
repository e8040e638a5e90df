/*
 * Turns an atlas page descriptor into a premultiplied RGBA image or an error text. It checks the
 * descriptor, reads the file through the ResourceReader, verifies the digest of paged pages, and
 * decodes the PNG only after its header matches the descriptor. The SharedFrameStore entry points
 * wrap this work so that nothing the reader throws escapes; readSound applies the same size limit
 * to audio.
 */
#include "playback/pack/sharedframestore.h"

#include "storage/contentlimits.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QRegularExpression>

#include <exception>

namespace PetPlayback {

namespace {

constexpr qint64 MaxDecodedBytes = 128000000;
constexpr qint64 MaxPagedDecodedBytes = 16777216;
constexpr int MaxPagedSide = 4096;

DecodedAtlas atlasFailure(const QString &text)
{
    return DecodedAtlas{QImage(), text};
}

bool validDescriptor(const AtlasPage &page, const ResourceReader &reader)
{
    static const QRegularExpression pngName(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]*\\.png\\z"));
    if (!reader || !pngName.match(page.file).hasMatch() || page.width < 1 || page.height < 1)
        return false;
    // Width times height times four bytes, computed in 64 bits so large sides cannot overflow int.
    // Paged pages are held tighter: 2048x2048 gives 16777216 bytes and passes, while 4096x4096 is
    // within the side limit but gives 67108864 and fails.
    const qint64 bytes = static_cast<qint64>(page.width) * page.height * 4;
    if (bytes > MaxDecodedBytes)
        return false;
    return !page.paged || (page.width <= MaxPagedSide && page.height <= MaxPagedSide && bytes <= MaxPagedDecodedBytes);
}

DecodedAtlas decode(const AtlasPage &page, const ResourceReader &reader)
{
    if (!validDescriptor(page, reader))
        return atlasFailure(QStringLiteral("Invalid atlas descriptor"));
    const ReadResult read = reader(page.file, ContentLimits::kModuleFileBytes);
    if (!read.error.isEmpty())
        return atlasFailure(read.error);
    if (read.bytes.isEmpty() || read.bytes.size() > ContentLimits::kModuleFileBytes)
        return atlasFailure(QStringLiteral("Atlas read size invalid"));
    if (page.paged) {
        // Only paged pages are checked against a digest; the lowercase hex of the raw file bytes
        // must equal the descriptor's sha256 text exactly, so case matters.
        const QByteArray digest = QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256).toHex();
        if (QString::fromLatin1(digest) != page.sha256)
            return atlasFailure(QStringLiteral("Page plaintext digest mismatch"));
    }

    QBuffer buffer;
    buffer.setData(read.bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return atlasFailure(QStringLiteral("PNG dimensions or image count invalid"));
    QImageReader imageReader(&buffer, "png");
    imageReader.setAutoTransform(false);
    // The header must agree with the descriptor before any pixels are decoded, so a file of the
    // wrong size or with several images is refused without a full decode.
    if (imageReader.format() != "png" || imageReader.size() != QSize(page.width, page.height)
        || imageReader.imageCount() != 1)
        return atlasFailure(QStringLiteral("PNG dimensions or image count invalid"));
    QImage image;
    if (!imageReader.read(&image) || image.isNull())
        return atlasFailure(QStringLiteral("PNG decode failed"));
    // Consumers get one fixed pixel layout; conversion can fail or leave another format, so the
    // result is checked again.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull() || image.format() != QImage::Format_RGBA8888_Premultiplied)
        return atlasFailure(QStringLiteral("PNG conversion failed"));
    return DecodedAtlas{image, QString()};
}

} // namespace

DecodedAtlas SharedFrameStore::decodeAtlasPage(const AtlasPage &page, const ResourceReader &reader)
{
    // Anything the reader throws becomes a failure result: a std::exception keeps its message,
    // anything else gets a fixed text.
    try {
        return decode(page, reader);
    } catch (const std::exception &failure) {
        return atlasFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        return atlasFailure(QStringLiteral("Resource reader failed"));
    }
}

ReadResult SharedFrameStore::readSound(const ResourceReader &reader, const QString &file)
{
    ReadResult result;
    try {
        if (!reader)
            throw std::runtime_error("no reader");
        result = reader(file, ContentLimits::kModuleFileBytes);
        if (result.error.isEmpty() && (result.bytes.isEmpty() || result.bytes.size() > ContentLimits::kModuleFileBytes))
            result.error = QStringLiteral("Audio read size invalid");
    } catch (...) {
        result.error = QStringLiteral("Audio resource read failed");
    }
    // Callers never see partial bytes beside an error.
    if (!result.error.isEmpty())
        result.bytes.clear();
    return result;
}

} // namespace PetPlayback
