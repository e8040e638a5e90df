/*
 * Checks and decodes a room scene: a map giving the room's pixel size, window and sun-patch
 * polygons in 0..1 coordinates, a lamp point and radius, and two PNG layers with their SHA-256
 * digests. validateRoomScene checks the map alone. decodeRoomScene then reads and verifies both
 * layers through a ResourceReader. roomWindowPath turns the windows into a pixel path.
 */
#include "playback/pack/roomscene.h"

#include "storage/contentlimits.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace PetPlayback {

namespace {

const QString kUnsupported = QStringLiteral("房间资源参数不受支持。");
const QString kReaderUnavailable = QStringLiteral("房间资源读取不可用。");
const QString kReadFailed = QStringLiteral("房间资源读取失败。");
const QString kIntegrity = QStringLiteral("房间资源完整性未通过检查。");
const QString kGeometry = QStringLiteral("房间图片尺寸或帧数不符。");
const QString kDecode = QStringLiteral("房间图片无法解码。");
const QString kMemory = QStringLiteral("房间图片超出内存限制。");

constexpr int kMaxPolygons = 12;
constexpr int kMinPoints = 3;
constexpr int kMaxPoints = 32;

// QVariant would convert these types to a number, so they are refused here; a string "5" or true
// is not read as a number.
bool isTextLike(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Accepts only finite numbers within the inclusive range; out is written only on success, so a
// caller's default otherwise stands.
bool readNumber(const QVariant &value, double minimum, double maximum, double *out = nullptr)
{
    if (!value.isValid() || isTextLike(value))
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < minimum || number > maximum)
        return false;
    if (out)
        *out = number;
    return true;
}

bool isPoint(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap point = value.toMap();
    // A point is a map with exactly the keys x and y, each within 0 to 1; any extra key fails it.
    return point.size() == 2 && point.contains(QStringLiteral("x")) && point.contains(QStringLiteral("y"))
        && readNumber(point.value(QStringLiteral("x")), 0, 1) && readNumber(point.value(QStringLiteral("y")), 0, 1);
}

bool isPolygonList(const QVariant &value, bool requireOne)
{
    if (value.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList polygons = value.toList();
    // Allows at most 12 polygons of 3 to 32 points each. requireOne makes an empty list fail, as
    // for windows, while sun patches may be empty.
    if (polygons.size() > kMaxPolygons || (requireOne && polygons.isEmpty()))
        return false;
    for (const QVariant &polygon : polygons) {
        if (polygon.typeId() != QMetaType::QVariantList)
            return false;
        const QVariantList points = polygon.toList();
        if (points.size() < kMinPoints || points.size() > kMaxPoints)
            return false;
        for (const QVariant &point : points) {
            if (!isPoint(point))
                return false;
        }
    }
    return true;
}

bool isLayerEntry(const QVariantMap &scene, const QString &layer)
{
    static const QRegularExpression fileName(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,140}\\.png\\z"));
    static const QRegularExpression digest(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    const QString name = scene.value(layer).toString();
    // The layer name is a plain PNG file name of at most 145 characters. Its digest is read from
    // the layer name plus "SHA256", for example baseSHA256, and must be 64 lowercase hex digits.
    return fileName.match(name).hasMatch() && !name.contains(QLatin1String(".."))
        && digest.match(scene.value(layer + QStringLiteral("SHA256")).toString()).hasMatch();
}

bool checkScene(const QVariantMap &scene)
{
    double schema = 0;
    if (!readNumber(scene.value(QStringLiteral("schemaVersion")), 1, 1, &schema))
        return false;
    double width = 0;
    double height = 0;
    if (!readNumber(scene.value(QStringLiteral("width")), 256, 2048, &width)
        || !readNumber(scene.value(QStringLiteral("height")), 256, 3072, &height))
        return false;
    // Sides must be whole numbers, so a width of 1024.5 fails, and their product must stay within
    // RoomScene::maxPixels.
    if (width != std::floor(width) || height != std::floor(height) || width * height > RoomScene::maxPixels)
        return false;
    const QString title = scene.value(QStringLiteral("title")).toString();
    if (title.isEmpty() || title.size() > 60)
        return false;
    if (!isPolygonList(scene.value(QStringLiteral("windows")), true)
        || !isPolygonList(scene.value(QStringLiteral("sunPatches")), false)
        || !isPoint(scene.value(QStringLiteral("lamp")))
        || !readNumber(scene.value(QStringLiteral("lampRadius")), 0.02, 0.5))
        return false;
    return isLayerEntry(scene, QStringLiteral("base")) && isLayerEntry(scene, QStringLiteral("sunny"));
}

DecodedRoomScene failed(const QString &error)
{
    DecodedRoomScene result;
    result.error = error;
    return result;
}

// One layer: read, digest, geometry, decode, memory bound. Empty error on success.
QString decodeLayer(const QVariantMap &scene, const QString &layer, const QSize &expected,
                    const ResourceReader &reader, QImage &out)
{
    ReadResult read;
    try {
        // A throwing reader yields kReadFailed instead of escaping.
        read = reader(scene.value(layer).toString(), ContentLimits::kRoomLayerBytes);
    } catch (...) {
        return kReadFailed;
    }
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256).toHex());
    // A read error, empty or oversize bytes and a digest mismatch all report kIntegrity. The
    // digest is lowercase hex, matching the form isLayerEntry required.
    if (!read.error.isEmpty() || read.bytes.isEmpty() || read.bytes.size() > ContentLimits::kRoomLayerBytes
        || digest != scene.value(layer + QStringLiteral("SHA256")).toString())
        return kIntegrity;

    QBuffer buffer(&read.bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return kGeometry;
    QImageReader imageReader(&buffer, "png");
    // Only the PNG decoder is tried on these bytes. With auto transform off, the decoded size is
    // the stored size that the checks compare.
    imageReader.setAutoDetectImageFormat(false);
    imageReader.setAutoTransform(false);
    // Header size and frame count are checked before decoding, and the decoded size again after.
    if (imageReader.size() != expected || imageReader.imageCount() != 1)
        return kGeometry;
    QImage image = imageReader.read();
    if (image.isNull() || image.size() != expected)
        return kDecode;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The memory bound is applied after conversion, at four bytes per pixel.
    if (image.sizeInBytes() > RoomScene::maxLayerDecodedBytes)
        return kMemory;
    out = image;
    return {};
}

} // namespace

bool validateRoomScene(const QVariantMap &scene, QString &status)
{
    if (checkScene(scene))
        return true;
    status = kUnsupported;
    return false;
}

DecodedRoomScene decodeRoomScene(QVariantMap scene, ResourceReader reader)
{
    QString status;
    const bool valid = validateRoomScene(scene, status);
    // Example: an invalid scene sets status to kUnsupported and reports it even without a reader;
    // a valid scene with no reader leaves status empty and reports kReaderUnavailable.
    if (!reader || !valid)
        return failed(status.isEmpty() ? kReaderUnavailable : status);

    const QSize expected(scene.value(QStringLiteral("width")).toInt(), scene.value(QStringLiteral("height")).toInt());
    DecodedRoomScene result;
    QString error = decodeLayer(scene, QStringLiteral("base"), expected, reader, result.base);
    // The sunny layer is decoded only if base succeeded; on any failure the result carries only
    // the error.
    if (error.isEmpty())
        error = decodeLayer(scene, QStringLiteral("sunny"), expected, reader, result.sunny);
    if (!error.isEmpty())
        return failed(error);
    result.scene = std::move(scene);
    return result;
}

double atmosphereNumber(const QVariantMap &map, const QString &key, double minimum, double maximum, double fallback)
{
    double value = fallback;
    // value starts at fallback and readNumber writes it only on success.
    return readNumber(map.value(key), minimum, maximum, &value) ? value : fallback;
}

QPainterPath roomWindowPath(const QVariantMap &scene)
{
    // Points in 0..1 are scaled by the room's size, so x 0.5 in a room 1024 wide lands at 512.
    const double width = scene.value(QStringLiteral("width")).toInt();
    const double height = scene.value(QStringLiteral("height")).toInt();
    QPainterPath path;
    // With winding fill, overlapping windows fill as their union instead of leaving a hole where
    // they overlap.
    path.setFillRule(Qt::WindingFill);
    const QVariantList polygons = scene.value(QStringLiteral("windows")).toList();
    for (const QVariant &polygon : polygons) {
        const QVariantList points = polygon.toList();
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QVariantMap point = points.at(i).toMap();
            const QPointF at(point.value(QStringLiteral("x")).toDouble() * width,
                             point.value(QStringLiteral("y")).toDouble() * height);
            if (i == 0)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        // Each polygon is closed as its own subpath; an empty one adds nothing.
        if (!points.isEmpty())
            path.closeSubpath();
    }
    return path;
}

} // namespace PetPlayback
