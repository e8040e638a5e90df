/*
 * Builds the immutable PreparedResources bundle from a pack. prepareResources reads the manifest
 * through the pack reader and hands the bytes to prepareFromManifest. That function parses them
 * into an ActionCatalog and takes the choreography and room scene objects from the same JSON.
 */
#include "playback/pack/preparedresources.h"

#include "storage/contentlimits.h"
#include "storage/strictjson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace PetPlayback {

namespace {


QVariantMap objectMember(const QJsonObject &root, const QString &key)
{
    const QJsonValue value = root.value(key);
    // A missing or non-object member yields an empty map rather than a failure.
    return value.isObject() ? value.toObject().toVariantMap() : QVariantMap();
}

} // namespace

std::shared_ptr<const PreparedResources> prepareResources(ResourceReader reader, ResourceReader assetReader,
                                                          QVariantMap roomScene)
{
    if (!reader)
        throw std::runtime_error("missing resource reader");
    const ReadResult manifest = reader(QStringLiteral("manifest.json"), ContentLimits::kManifestBytes);
    if (!manifest.error.isEmpty())
        throw std::runtime_error("invalid resource catalog");
    return prepareFromManifest(manifest.bytes, std::move(reader), std::move(assetReader), std::move(roomScene));
}

std::shared_ptr<PreparedResources> prepareFromManifest(const QByteArray &manifest, ResourceReader reader,
                                                       ResourceReader assetReader, QVariantMap roomScene)
{
    if (!reader)
        throw std::runtime_error("missing resource reader");
    QString ignored;
    std::optional<ActionCatalog> catalog = parseActionCatalog(manifest, &ignored);
    if (!catalog)
        throw std::runtime_error("invalid resource catalog");

    // The catalog parser has accepted these bytes, so they are a JSON object.
    const QJsonObject root = parseJsonWithinBounds(manifest, ContentLimits::kManifestBounds).object();
    auto bundle = std::make_shared<PreparedResources>();
    bundle->catalog = std::move(*catalog);
    // The fallback copies reader, so it has to run before reader is moved into the bundle on the
    // next line.
    bundle->assetReader = assetReader ? std::move(assetReader) : reader;
    bundle->reader = std::move(reader);
    bundle->choreography = objectMember(root, QStringLiteral("choreography"));
    // A room scene passed in by the caller overrides the manifest's; an empty map counts as none
    // passed.
    bundle->roomScene = roomScene.isEmpty() ? objectMember(root, QStringLiteral("roomScene")) : std::move(roomScene);
    return bundle;
}

} // namespace PetPlayback
