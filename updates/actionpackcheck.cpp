/*
 * Checks a "pet.actions" module before it is used. Only the ids K7 and OriginalVideo pass. The
 * manifest must pass the strict bounded JSON check and parse as an action catalog of the module's
 * own schema. Every sound and atlas page the clips name must then be among the module's signed
 * file names and readable within the module file limit. Pages must also match their digest, when
 * one is given, and pass the PNG check at the page's size. Any failure throws std::runtime_error.
 */
#include "updates/actionpackcheck.h"

#include "playback/pack/actioncatalog.h"
#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "updates/roommodule.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QSet>

#include <stdexcept>

namespace PetUpdates {

namespace {


// Refuses a reader error, an empty file, and any result longer than limit, even if the reader
// returned more than it was asked for.
QByteArray readResource(const PetPlayback::ResourceReader &reader, const QString &name, qint64 limit)
{
    const PetPlayback::ReadResult read = reader(name, limit);
    if (!read.error.isEmpty() || read.bytes.isEmpty() || read.bytes.size() > limit)
        throw std::runtime_error("Module resource unreadable");
    return read.bytes;
}

} // namespace

void validatePetActionsModule(const ContentModule &module, PetPlayback::ResourceReader reader)
{
    if (module.kind != QLatin1String("pet.actions")
        || (module.id != QLatin1String("K7") && module.id != QLatin1String("OriginalVideo")))
        throw std::runtime_error("Unknown action module");

    const QByteArray manifest = readResource(reader, QStringLiteral("manifest.json"), ContentLimits::kManifestBytes);
    // Called only for its throw: the manifest must fit kManifestBounds before the catalog parser
    // sees it.
    readStrictJsonObject(manifest, ContentLimits::kManifestBounds);
    const std::optional<PetPlayback::ActionCatalog> catalog = PetPlayback::parseActionCatalog(manifest);
    // A manifest that does not parse and a schema that differs end in the same error.
    if (!catalog || catalog->runtimeSchema != module.schemaVersion)
        throw std::runtime_error("Action catalog/schema mismatch");

    // Only names are collected: a catalog file outside the signed list is refused before anything
    // is read.
    QSet<QString> signedNames;
    for (const ContentFile &file : module.files)
        signedNames.insert(file.name);
    // Clips share sounds and images; each is read and decoded once.
    QSet<QString> read;
    for (const PetPlayback::ActionClip &clip : catalog->clips) {
        if (!clip.audio.isEmpty()) {
            if (!signedNames.contains(clip.audio))
                throw std::runtime_error("Audio missing from signed release");
            if (!read.contains(clip.audio)) {
                // Sounds are only read for readability; no digest or format check runs on them.
                readResource(reader, clip.audio, ContentLimits::kModuleFileBytes);
                read.insert(clip.audio);
            }
        }
        for (const PetPlayback::AtlasPage &page : clip.pages) {
            if (!signedNames.contains(page.file))
                throw std::runtime_error("Atlas missing from signed release");
            // A file already checked by an earlier clip or page is skipped, with its digest and
            // PNG checks.
            if (read.contains(page.file))
                continue;
            const QByteArray bytes = readResource(reader, page.file, ContentLimits::kModuleFileBytes);
            // An empty digest in the catalog skips the digest check, but the PNG check still runs.
            if (!page.sha256.isEmpty() && sha256Hex(bytes) != page.sha256)
                throw std::runtime_error("Page plaintext digest mismatch");
            checkPngLayer(bytes, QSize(page.width, page.height));
            read.insert(page.file);
        }
    }
}

} // namespace PetUpdates
