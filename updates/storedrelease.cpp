/*
 * Checks a release as it lies in the store and serves its files. auditReleaseTree compares the
 * release directory and each module directory against the signed lists, refusing anything extra,
 * missing or linked. verifyStoredFile reads one file bounded by its signed size and requires its
 * size and SHA-256 to match. readModuleFile wraps that for one named file and turns every failure
 * into an error text. moduleReader packages it as a reader that can be called repeatedly.
 */
#include "updates/storedrelease.h"

#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "storage/storagepaths.h"
#include "updates/cachefiles.h"

#include <QtCore/QSet>

#include <algorithm>

#include <stdexcept>

namespace PetUpdates {

namespace {


[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// Every entry, hidden and special ones and dangling links included, read up to one more than expected.
StoragePaths::Listing listExpected(const QString &directory, qsizetype expected, const char *missing)
{
    // The expected count is the listing limit, so one extra entry sets overLimit instead of being
    // read in full. A missing directory or failed listing throws the caller's text.
    StoragePaths::Listing listing = StoragePaths::list(directory, int(expected));
    if (listing.status != StateFile::Status::Ok || !listing.exists)
        refuse(missing);
    return listing;
}

bool isNamed(const StoragePaths::Entry &entry, const QSet<QString> &names)
{
    // A name that is not UTF-8 never matches, so such an entry fails the audit instead of being
    // converted lossily.
    return StoragePaths::isUtf8Name(entry.name) && names.contains(QString::fromUtf8(entry.name));
}

} // namespace

void auditReleaseTree(const QString &root, const QString &directory, const ContentRelease &release)
{
    if (!isCacheFolder(root, directory))
        refuse("Release directory missing");
    // The set holds release.json plus one name per module id; the document check already made the
    // ids unique ignoring case.
    QSet<QString> expected {QStringLiteral("release.json")};
    for (const ContentModule &module : release.modules)
        expected.insert(module.id);
    const StoragePaths::Listing entries = listExpected(directory, expected.size(), "Release directory missing");
    // A count equal to the set size, with every entry in the set, means the directory holds
    // exactly these names.
    if (entries.overLimit || entries.entries.size() != expected.size())
        refuse("Unexpected release entries");
    for (const StoragePaths::Entry &entry : entries.entries) {
        // At this level only links are refused. Below, each module entry must be a regular file,
        // which excludes links and subdirectories too.
        if (!isNamed(entry, expected) || entry.type == StoragePaths::Entry::Type::Link)
            refuse("Unsafe release tree");
    }
    for (const ContentModule &module : release.modules) {
        const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
        if (!isCacheFolder(root, moduleDirectory))
            refuse("Module directory missing");
        QSet<QString> names;
        for (const ContentFile &file : module.files)
            names.insert(file.name);
        const StoragePaths::Listing files = listExpected(moduleDirectory, module.files.size(), "Module directory missing");
        if (files.overLimit || files.entries.size() != module.files.size())
            refuse("Unexpected module entries");
        for (const StoragePaths::Entry &file : files.entries) {
            if (!isNamed(file, names) || file.type != StoragePaths::Entry::Type::File)
                refuse("Unsafe module tree");
        }
    }
}

QByteArray verifyStoredFile(const QString &root, const QString &moduleDirectory, const ContentFile &file)
{
    // The signed size bounds the read, and the exact size and digest are compared afterwards, so a
    // file that grew, shrank or changed since it was stored is refused.
    const QByteArray bytes = readCacheFile(root, moduleDirectory + QLatin1Char('/') + file.name, file.bytes);
    if (bytes.size() != file.bytes || sha256Hex(bytes) != file.sha256)
        refuse("Stored resource digest/size mismatch");
    return bytes;
}

PetPlayback::ReadResult readModuleFile(const QString &root, const QString &moduleDirectory, const ContentModule &module,
                                       const QString &path, qint64 limit)
{
    // The limit must be between 1 and kModuleFileBytes, so a zero or negative limit is refused
    // before any lookup.
    if (limit < 1 || limit > ContentLimits::kModuleFileBytes)
        return {QByteArray(), QStringLiteral("Resource session changed or invalid bound")};
    // Bare signed names only, compared exactly: nothing outside the module can be named.
    const auto signedFile = std::find_if(module.files.begin(), module.files.end(),
                                         [&path](const ContentFile &file) { return file.name == path; });
    if (signedFile == module.files.end())
        return {QByteArray(), QStringLiteral("Resource is not signed-listed")};
    QByteArray bytes;
    try {
        bytes = verifyStoredFile(root, moduleDirectory, *signedFile);
    } catch (const std::exception &error) {
        // A thrown check becomes the result's error text, so a failing read returns instead of
        // throwing.
        return {QByteArray(), QString::fromUtf8(error.what())};
    }
    // The signed size bounded the read; the caller's limit only refuses the result.
    if (bytes.size() > limit)
        return {QByteArray(), QStringLiteral("Resource session changed")};
    return {bytes, QString()};
}

PetPlayback::ResourceReader moduleReader(const QString &root, const QString &moduleDirectory, const ContentModule &module)
{
    // The lambda holds its own copies of root, directory and module, and every call repeats the
    // lookup, size check and digest check.
    return [root, moduleDirectory, module](const QString &path, qint64 limit) {
        return readModuleFile(root, moduleDirectory, module, path, limit);
    };
}

} // namespace PetUpdates
