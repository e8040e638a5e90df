/*
 * Validates a room scene module. scene.json is read through a resource reader and held to exact
 * keys, bounded integers and unit-square geometry. Each of the two PNG layers it names is then
 * read, checked to decode as one image of the scene's size, and hashed. The digests are written
 * into the returned scene, and the set of files read must equal the module's signed file list.
 * loadRoomModule builds such a module itself for the built-in folder, checks that the folder holds
 * exactly those three files, and then runs the same validation.
 */
#include "updates/roommodule.h"

#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "storage/storagepaths.h"
#include "updates/cachefiles.h"
#include "updates/pinnedreaders.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <cmath>
#include <stdexcept>

namespace PetUpdates {

namespace {

// Width times height may not exceed this. For example, 2048 by 768 is exactly 1,572,864 and
// passes, while 2048 by 1024 (2,097,152) is refused even though each side is within its own range.
constexpr qint64 kPixelLimit = 1572864;
constexpr int kMaxTitle = 60;
constexpr int kMaxPolygons = 12;
constexpr int kMinPoints = 3;
constexpr int kMaxPoints = 32;

const QString kScene = QStringLiteral("scene.json");

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// Reads one named resource or throws. An error text, an empty result or more bytes than the limit
// all count as unreadable, so no caller gets a partial or empty file.
QByteArray readResource(const PetPlayback::ResourceReader &reader, const QString &name, qint64 limit)
{
    const PetPlayback::ReadResult read = reader(name, limit);
    if (!read.error.isEmpty() || read.bytes.isEmpty() || read.bytes.size() > limit)
        refuse("Module resource unreadable");
    return read.bytes;
}

// Coordinates are fractions of the room: finite numbers from 0 to 1 inclusive, so NaN, infinities,
// -0.1 and 1.5 all fail, while the integers 0 and 1 pass.
bool isUnitNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= 0.0 && number <= 1.0;
}

bool isPoint(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject point = value.toObject();
    // The object must hold exactly x and y, so {x, y, z} fails even when x and y are valid.
    return point.size() == 2 && isUnitNumber(point.value(QStringLiteral("x")))
        && isUnitNumber(point.value(QStringLiteral("y")));
}

bool isPolygon(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray points = value.toArray();
    // A polygon has 3 to 32 points, so a two-point line or a 33-point array fails.
    if (points.size() < kMinPoints || points.size() > kMaxPoints)
        return false;
    for (const QJsonValue &point : points) {
        if (!isPoint(point))
            return false;
    }
    return true;
}

bool isPolygonList(const QJsonValue &value, int minimum)
{
    if (!value.isArray())
        return false;
    const QJsonArray polygons = value.toArray();
    // Windows pass a minimum of 1 and so need at least one polygon, while sunPatches pass 0 and
    // may be empty; both are capped at 12.
    if (polygons.size() < minimum || polygons.size() > kMaxPolygons)
        return false;
    for (const QJsonValue &polygon : polygons) {
        if (!isPolygon(polygon))
            return false;
    }
    return true;
}

bool isLayerName(const QString &name)
{
    // The suffix test is case-sensitive, so base.PNG fails.
    return isSafeFileName(name) && name.endsWith(QLatin1String(".png"));
}

QString layerName(const QJsonObject &scene, const QString &key)
{
    const QJsonValue value = scene.value(key);
    // A missing or non-string key gives an empty name, which the safe-name pattern rejects because
    // it needs a first character.
    return value.isString() ? value.toString() : QString();
}

} // namespace

QJsonObject validateRoomModule(const ContentModule &module, PetPlayback::ResourceReader reader)
{
    // Only this one kind, id and schema version is accepted, and anything else is refused before
    // any resource is read.
    if (module.kind != QLatin1String("room.scene") || module.id != QLatin1String("cozy-room")
        || module.schemaVersion != 1)
        refuse("Unknown room module");

    QJsonObject scene = readStrictJsonObject(readResource(reader, kScene, ContentLimits::kSceneBytes), ContentLimits::kSceneBounds);
    // The ten keys are required. The two digest keys are optional and, when present, must equal
    // the digests of the layers read below.
    requireExactKeys(scene,
                     {QStringLiteral("schemaVersion"), QStringLiteral("title"), QStringLiteral("width"),
                      QStringLiteral("height"), QStringLiteral("base"), QStringLiteral("sunny"),
                      QStringLiteral("windows"), QStringLiteral("sunPatches"), QStringLiteral("lamp"),
                      QStringLiteral("lampRadius")},
                     {QStringLiteral("baseSHA256"), QStringLiteral("sunnySHA256")});

    if (!isIntegerWithin(scene.value(QStringLiteral("schemaVersion")), 1, 1))
        refuse("Invalid integer metadata");
    const QJsonValue title = scene.value(QStringLiteral("title"));
    if (!title.isString() || title.toString().isEmpty() || title.toString().size() > kMaxTitle)
        refuse("Invalid room metadata");
    const QJsonValue width = scene.value(QStringLiteral("width"));
    const QJsonValue height = scene.value(QStringLiteral("height"));
    if (!isIntegerWithin(width, 256, 2048) || !isIntegerWithin(height, 256, 3072))
        refuse("Invalid integer metadata");
    // This one size is the exact size both PNG layers must have.
    const QSize size(width.toInt(), height.toInt());
    if (qint64(size.width()) * size.height() > kPixelLimit)
        refuse("Room runtime pixel limit exceeded");

    // lampRadius is a fraction from 0.02 to 0.5 inclusive, and lamp is a single point.
    const QJsonValue radius = scene.value(QStringLiteral("lampRadius"));
    if (!isPolygonList(scene.value(QStringLiteral("windows")), 1)
        || !isPolygonList(scene.value(QStringLiteral("sunPatches")), 0) || !isPoint(scene.value(QStringLiteral("lamp")))
        || !radius.isDouble() || !std::isfinite(radius.toDouble()) || radius.toDouble() < 0.02
        || radius.toDouble() > 0.5)
        refuse("Invalid room geometry");

    // referenced collects every name read, starting with scene.json, and signedNames holds the
    // module's file list. The final comparison requires the signed list to name scene.json and the
    // layers and nothing else.
    QSet<QString> referenced {kScene};
    QSet<QString> signedNames;
    for (const ContentFile &file : module.files)
        signedNames.insert(file.name);

    // For each layer, the name must be signed before it is read, the PNG must have the scene's
    // size, and the digest is taken from the bytes actually read.
    for (const QString &key : {QStringLiteral("base"), QStringLiteral("sunny")}) {
        const QString name = layerName(scene, key);
        if (!isLayerName(name) || !signedNames.contains(name))
            refuse("Room image missing from signed release");
        referenced.insert(name);
        const QByteArray bytes = readResource(reader, name, ContentLimits::kRoomLayerBytes);
        checkPngLayer(bytes, size);
        const QString digest = sha256Hex(bytes);
        const QString digestKey = key + QStringLiteral("SHA256");
        // A declared digest is only a cross-check. The computed digest is always inserted, so the
        // returned scene carries baseSHA256 and sunnySHA256 whether or not scene.json had them.
        if (scene.contains(digestKey)) {
            const QJsonValue declared = scene.value(digestKey);
            if (!declared.isString() || declared.toString() != digest)
                refuse("Room plaintext digest mismatch");
        }
        scene.insert(digestKey, digest);
    }

    // Any signed file that was never read, such as an extra image, makes the sets differ and
    // refuses the module.
    if (referenced != signedNames)
        refuse("Unexpected room resources");
    return scene;
}

void validateRoomSceneModule(const ContentModule &module, PetPlayback::ResourceReader reader)
{
    // The scene is discarded so the function fits the ModuleValidator signature; only the throw
    // matters.
    validateRoomModule(module, std::move(reader));
}

void checkPngLayer(const QByteArray &bytes, const QSize &expected)
{
    // The bytes are decoded from memory through a read-only buffer.
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        refuse("Cannot inspect PNG");
    QImageReader reader(&buffer, "png");
    // Only the PNG decoder: a JPEG behind a ".png" name must not be sniffed and accepted.
    reader.setAutoDetectImageFormat(false);
    // Auto-transform is off so the decoded image keeps its stored orientation and size.
    reader.setAutoTransform(false);
    // Format, header size and frame count are checked before decoding, so an image of the wrong
    // size or with more than one frame is refused without a full decode.
    if (reader.format() != "png" || reader.size() != expected || reader.imageCount() != 1)
        refuse("PNG geometry/frame count mismatch");
    // The full decode must then succeed at the same size, because a truncated or corrupt file
    // gives a null image.
    const QImage image = reader.read();
    if (image.isNull() || image.size() != expected)
        refuse("PNG decode failed");
}

LoadedRoom loadRoomModule(const QString &sceneSha256, const QString &folder)
{
    // Every read, scene.json included, goes through the reader built from sceneSha256 and folder,
    // and scene.json is read first to learn the layer names.
    PetPlayback::ResourceReader reader = createPinnedRoomReader(sceneSha256, folder);
    const QJsonObject scene = readStrictJsonObject(readResource(reader, kScene, ContentLimits::kSceneBytes), ContentLimits::kSceneBounds);

    // The module is built by hand with the kind, id and version that validateRoomModule demands.
    // Only the file names are filled in, because that function uses no sizes or digests from the
    // list.
    ContentModule module;
    module.id = QStringLiteral("cozy-room");
    module.kind = QStringLiteral("room.scene");
    module.schemaVersion = 1;
    // If base and sunny name the same file, or either is scene.json, the set holds fewer than 3
    // names and the folder is refused.
    const QSet<QString> names {kScene, layerName(scene, QStringLiteral("base")),
                               layerName(scene, QStringLiteral("sunny"))};
    if (names.size() != 3)
        refuse("Room layers must use distinct files");
    for (const QString &name : names)
        module.files.append(ContentFile {name, QString(), 0});

    // Raw names, read up to one more than expected: a name that is not UTF-8 is an entry too.
    const StoragePaths::Listing entries = StoragePaths::list(requireCleanAbsolutePath(folder, folder), int(names.size()));
    // With the three names distinct, three entries that each match one of them mean the folder
    // holds exactly that set.
    if (entries.status != StateFile::Status::Ok || entries.overLimit || entries.entries.size() != names.size())
        refuse("Unexpected bundled room entries");
    for (const StoragePaths::Entry &entry : entries.entries) {
        if (!StoragePaths::isUtf8Name(entry.name) || !names.contains(QString::fromUtf8(entry.name))
            || entry.type != StoragePaths::Entry::Type::File)
            refuse("Unsafe bundled room entry");
    }

    LoadedRoom loaded;
    // Validation gets a copy of the reader, and the original is then moved into the result for
    // later reads.
    loaded.scene = validateRoomModule(module, reader);
    loaded.reader = std::move(reader);
    return loaded;
}

} // namespace PetUpdates
