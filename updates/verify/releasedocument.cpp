/*
 * Turns a signed release document into a ContentRelease. The envelope is strict JSON holding two
 * base64 strings, and the payload's Ed25519 signature is checked against the store's key before
 * the payload is parsed. The payload's integers, sequence floor and client build are then checked.
 * readModule reads each module and shares a set of case-folded module ids and a running byte total
 * across all modules. releaseIdFor names a release by its sequence and the document's digest.
 */
#include "updates/verify/releasedocument.h"

#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "storage/strictjson.h"
#include "updates/verify/contentupdateoptions.h"
#include "updates/verify/ed25519signature.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

#include <stdexcept>

namespace PetUpdates {

namespace {

// This is 2^53 − 1, the largest integer a double holds exactly, so a sequence within it converts
// to qint64 without rounding.
constexpr double kMaximumSequence = 9007199254740991.0;
// This caps the total of every file's signed size across all modules, checked after each file is
// added.
constexpr qint64 kReleaseByteBudget = 201326592;
constexpr int kMaximumModules = 16;
constexpr int kMaximumFiles = 64;
// pet.actions modules of schema 2 or 4 may list up to this many files, and every other module up
// to kMaximumFiles.
constexpr int kMaximumPackFiles = 1024;

const QString kPetActions = QStringLiteral("pet.actions");

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

QString stringOrEmpty(const QJsonValue &value)
{
    // A non-string id or file name becomes empty, which isSafeFileName rejects, so a wrong type
    // fails as an unsafe name.
    return value.isString() ? value.toString() : QString();
}

ContentModule readModule(const QJsonValue &element, const ContentUpdateOptions &options, int minClientBuild,
                         QSet<QString> &seenModules, qint64 &total)
{
    if (!element.isObject())
        refuse("Invalid module");
    const QJsonObject object = element.toObject();
    requireExactKeys(object, {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("schemaVersion"),
                              QStringLiteral("files")});
    ContentModule module;
    module.id = stringOrEmpty(object.value(QLatin1String("id")));
    module.kind = stringOrEmpty(object.value(QLatin1String("kind")));
    const QJsonValue schema = object.value(QLatin1String("schemaVersion"));
    // Schemas 1 to 4 pass this range; which of them is allowed depends on the kind below.
    if (!isIntegerWithin(schema, 1, 4))
        refuse("Invalid integer metadata");
    module.schemaVersion = int(schema.toDouble());
    // Ids are compared case-folded, so Room and room count as duplicates. Ids also become
    // directory names in the store.
    const QString foldedId = module.id.toCaseFolded();
    if (!isSafeFileName(module.id) || seenModules.contains(foldedId) || !options.validators.contains(module.kind))
        refuse("Unsupported/duplicate module");
    seenModules.insert(foldedId);
    // For example, pet.actions with schema 2 or 4 passes, while pet.actions with schema 3, or any
    // other kind with a schema above 1, is refused.
    const bool packSchema = module.kind == kPetActions && (module.schemaVersion == 2 || module.schemaVersion == 4);
    if (module.schemaVersion != 1 && !packSchema)
        refuse("Unsupported module schema");
    // Schema 2 needs minClientBuild of at least 6 and schema 4 at least 10, so schema 4 with
    // minClientBuild 9 is refused.
    if ((module.schemaVersion == 2 && minClientBuild < 6) || (module.schemaVersion == 4 && minClientBuild < 10))
        refuse("Module minimum build inconsistent");

    const QJsonValue filesValue = object.value(QLatin1String("files"));
    if (!filesValue.isArray())
        refuse("Files required");
    const QJsonArray files = filesValue.toArray();
    if (files.isEmpty() || files.size() > (packSchema ? kMaximumPackFiles : kMaximumFiles))
        refuse("Invalid file count");
    QSet<QString> seenNames;
    for (const QJsonValue &fileValue : files) {
        if (!fileValue.isObject())
            refuse("Invalid file descriptor");
        const QJsonObject fileObject = fileValue.toObject();
        requireExactKeys(fileObject, {QStringLiteral("name"), QStringLiteral("sha256"), QStringLiteral("bytes")});
        ContentFile file;
        file.name = stringOrEmpty(fileObject.value(QLatin1String("name")));
        file.sha256 = stringOrEmpty(fileObject.value(QLatin1String("sha256")));
        const QJsonValue bytes = fileObject.value(QLatin1String("bytes"));
        // Each size runs from 1 to kModuleFileBytes, so a zero-byte file cannot be listed.
        if (!isIntegerWithin(bytes, 1, double(ContentLimits::kModuleFileBytes)))
            refuse("Invalid integer metadata");
        file.bytes = qint64(bytes.toDouble());
        // File names are unique ignoring case within one module; the same name may appear in
        // another module.
        const QString foldedName = file.name.toCaseFolded();
        if (!isSafeFileName(file.name) || !isSha256Hex(file.sha256) || seenNames.contains(foldedName))
            refuse("Unsafe/duplicate file or digest");
        seenNames.insert(foldedName);
        // total is passed by reference through every readModule call, so the budget covers the
        // whole release, not a single module.
        total += file.bytes;
        if (total > kReleaseByteBudget)
            refuse("Release byte budget exceeded");
        module.files.append(file);
    }
    return module;
}

} // namespace

ContentRelease verifyReleaseDocument(const QByteArray &document, const ContentUpdateOptions &options)
{
    const QJsonObject envelope = readStrictJsonObject(document, kReleaseEnvelopeBounds);
    requireExactKeys(envelope, {QStringLiteral("payload"), QStringLiteral("signature")});
    const QByteArray payloadBytes = decodeCanonicalBase64(envelope.value(QLatin1String("payload")));
    const QByteArray signature = decodeCanonicalBase64(envelope.value(QLatin1String("signature")));
    // The signature must decode to 64 bytes and the configured key must be 32 bytes; either
    // mismatch gives this text instead of the invalid-signature one.
    if (signature.size() != 64 || options.publicKey.size() != 32)
        refuse("Invalid release signature size");
    // Nothing of the payload is read before its signature holds.
    if (!verifyEd25519Signature(options.publicKey, payloadBytes, signature))
        refuse("Release signature invalid");

    // The payload is parsed only now, from the exact bytes the signature covered.
    const QJsonObject payload = readStrictJsonObject(payloadBytes, kReleasePayloadBounds);
    requireExactKeys(payload, {QStringLiteral("schemaVersion"), QStringLiteral("sequence"),
                               QStringLiteral("minClientBuild"), QStringLiteral("modules")});
    const QJsonValue schema = payload.value(QLatin1String("schemaVersion"));
    const QJsonValue sequence = payload.value(QLatin1String("sequence"));
    const QJsonValue minClientBuild = payload.value(QLatin1String("minClientBuild"));
    if (!isIntegerWithin(schema, 1, 1) || !isIntegerWithin(sequence, 1, kMaximumSequence)
        || !isIntegerWithin(minClientBuild, 1, double(ContentLimits::kLargestBuild)))
        refuse("Invalid integer metadata");
    ContentRelease release;
    release.sequence = qint64(sequence.toDouble());
    release.minClientBuild = int(minClientBuild.toDouble());
    // A sequence below the floor is refused, and so is a release that needs a newer build:
    // clientBuild 7 refuses minClientBuild 8.
    if (release.sequence < options.sequenceFloor || release.minClientBuild > options.clientBuild)
        refuse("Release floor/client build incompatible");

    const QJsonValue modulesValue = payload.value(QLatin1String("modules"));
    if (!modulesValue.isArray())
        refuse("Modules required");
    const QJsonArray modules = modulesValue.toArray();
    if (modules.isEmpty() || modules.size() > kMaximumModules)
        refuse("Invalid module count");
    QSet<QString> seenModules;
    qint64 total = 0;
    for (const QJsonValue &element : modules)
        release.modules.append(readModule(element, options, release.minClientBuild, seenModules, total));
    return release;
}

QString releaseIdFor(const QByteArray &document, const ContentRelease &release)
{
    // For example, sequence 42 gives "42-" followed by the first 16 hex digits of the document's
    // SHA-256. A sequence has at most 16 digits, which fits isReleaseId's pattern.
    return QString::number(release.sequence) + QLatin1Char('-') + sha256Hex(document).left(16);
}

} // namespace PetUpdates
