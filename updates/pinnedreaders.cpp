/*
 * Builds readers over the built-in pack and room folders that trust a folder only after its entry
 * file matches a compiled digest. openPinnedBundle checks manifest.json and collects every audio,
 * atlas page and room image name it lists into a Pin. readerOver then freezes that Pin in a shared
 * copy captured by the returned reader. createPinnedRoomReader does the same from scene.json.
 * Every later read goes through readPinnedFile.
 */
#include "updates/pinnedreaders.h"

#include "playback/pack/actioncatalog.h"
#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "updates/cachefiles.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <memory>
#include <stdexcept>

namespace PetUpdates {

namespace {


// What one pinned reader trusts, fixed when it is made.
struct Pin
{
    QString folder;
    QString digest;
    QString entry;
    // Names besides the entry that the reader may serve; an empty set means only the entry file is
    // served.
    QSet<QString> names;
    const char *unlisted;
    const char *changed;
};

bool isDigest(const QString &text)
{
    // \A and \z anchor the whole text, so only exactly 64 lowercase hex characters pass; a
    // trailing newline or uppercase letter fails.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return pattern.match(text).hasMatch();
}

// The built-in content lies wherever the program is installed: links are refused from its folder down.
QString requireFolder(const QString &folder, const char *missing)
{
    if (!isCacheFolder(folder, folder))
        throw std::runtime_error(missing);
    return folder;
}

// The entry file, refused unless it has the compiled digest.
QByteArray readPinnedEntry(const QString &folder, const QString &entry, qint64 limit, const QString &digest,
                           const char *mismatch)
{
    const QByteArray bytes = readCacheFile(folder, folder + QLatin1Char('/') + entry, limit);
    if (sha256Hex(bytes) != digest)
        throw std::runtime_error(mismatch);
    return bytes;
}

PetPlayback::ReadResult readPinnedFile(const Pin &pin, const QString &path, qint64 limit)
{
    // Every failure, including one thrown by readCacheFile, comes back as empty bytes plus the
    // message, so a reader never throws.
    try {
        // A zero or negative limit is refused before any file is opened.
        if (limit < 1 || limit > ContentLimits::kModuleFileBytes)
            throw std::runtime_error("Read limit out of range");
        // Names are compared as exact strings, so "./a.png" is refused even when "a.png" is
        // listed.
        if (path != pin.entry && !pin.names.contains(path))
            throw std::runtime_error(pin.unlisted);
        QByteArray bytes = readCacheFile(pin.folder, pin.folder + QLatin1Char('/') + path, limit);
        // The entry file is what vouches for the others, so a swap after start-up is caught here.
        if (path == pin.entry && sha256Hex(bytes) != pin.digest)
            throw std::runtime_error(pin.changed);
        return {std::move(bytes), QString()};
    } catch (const std::exception &error) {
        return {QByteArray(), QString::fromUtf8(error.what())};
    }
}

PetPlayback::ResourceReader readerOver(Pin pin)
{
    // The pin is frozen in a shared const copy, so every copy of the reader sees one unchangeable
    // name set.
    auto shared = std::make_shared<const Pin>(std::move(pin));
    return [shared](const QString &path, qint64 limit) { return readPinnedFile(*shared, path, limit); };
}

QString stringValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// The pack's pinned reader and the manifest bytes it checked on the way.
struct PinnedBundle
{
    PetPlayback::ResourceReader reader;
    QByteArray manifest;
};

PinnedBundle openPinnedBundle(const QString &manifestSha256, const QString &folder)
{
    if (!isDigest(manifestSha256))
        throw std::runtime_error("Compiled manifest pin required");
    Pin pin {requireFolder(folder, "Bundle missing"), manifestSha256, QStringLiteral("manifest.json"), {},
             "Unsigned bundle reference", "Bundled integrity/session changed"};
    const QByteArray manifest =
        readPinnedEntry(pin.folder, pin.entry, ContentLimits::kManifestBytes, manifestSha256, "Bundled manifest pin mismatch");
    // The strict JSON parse and the catalog parse both read the bytes whose digest just matched,
    // so every name collected below comes from pinned content.
    const QJsonObject object = readStrictJsonObject(manifest, ContentLimits::kManifestBounds);
    const std::optional<PetPlayback::ActionCatalog> catalog = PetPlayback::parseActionCatalog(manifest);
    if (!catalog)
        throw std::runtime_error("Bundled catalog invalid");

    for (const PetPlayback::ActionClip &clip : catalog->clips) {
        if (!clip.audio.isEmpty())
            pin.names.insert(clip.audio);
        for (const PetPlayback::AtlasPage &page : clip.pages)
            pin.names.insert(page.file);
    }
    const QJsonValue room = object.value(QStringLiteral("roomScene"));
    // A roomScene that is absent or not an object adds nothing, and neither does a base or sunny
    // value that is not a string.
    if (room.isObject()) {
        for (const QString &key : {QStringLiteral("base"), QStringLiteral("sunny")}) {
            if (room.toObject().value(key).isString())
                pin.names.insert(room.toObject().value(key).toString());
        }
    }
    // Names are vetted only after all are collected, so one unsafe name rejects the whole bundle,
    // not just that file.
    for (const QString &name : std::as_const(pin.names)) {
        if (!isSafeFileName(name))
            throw std::runtime_error("Unsafe bundled reference");
    }
    // The checked manifest bytes are handed back so preparePinnedBundle prepares from them instead
    // of reading the file again.
    return {readerOver(std::move(pin)), manifest};
}

} // namespace

PetPlayback::ResourceReader createPinnedBundleReader(const QString &manifestSha256, const QString &folder)
{
    return openPinnedBundle(manifestSha256, folder).reader;
}

std::shared_ptr<const PetPlayback::PreparedResources> preparePinnedBundle(const QString &manifestSha256,
                                                                          const QString &folder,
                                                                          PetPlayback::RoomLoader room)
{
    PinnedBundle pack = openPinnedBundle(manifestSha256, folder);
    std::shared_ptr<PetPlayback::PreparedResources> bundle =
        PetPlayback::prepareFromManifest(pack.manifest, std::move(pack.reader));
    bundle->deferredRoom = std::move(room);
    return bundle;
}

PetPlayback::ResourceReader createPinnedRoomReader(const QString &sceneSha256, const QString &folder)
{
    if (!isDigest(sceneSha256))
        throw std::runtime_error("Compiled scene pin required");
    Pin pin {requireFolder(folder, "Room bundle missing"), sceneSha256, QStringLiteral("scene.json"), {},
             "Unsigned bundled room reference", "Room integrity/session changed"};
    const QByteArray scene =
        readPinnedEntry(pin.folder, pin.entry, ContentLimits::kSceneBytes, sceneSha256, "Bundled scene pin mismatch");
    const QJsonObject object = readStrictJsonObject(scene, ContentLimits::kSceneBounds);
    // Unlike the pack's optional roomScene, both keys are required: a missing key yields an empty
    // name, which fails the ".png" ending and throws.
    for (const QString &key : {QStringLiteral("base"), QStringLiteral("sunny")}) {
        const QString name = stringValue(object, key);
        if (!isSafeFileName(name) || !name.endsWith(QLatin1String(".png")))
            throw std::runtime_error("Unsafe bundled room reference");
        pin.names.insert(name);
    }
    return readerOver(std::move(pin));
}

} // namespace PetUpdates
