#include "updates/storedrelease.h"

#include "storage/contentlimits.h"
#include "storage/sha256hex.h"
#include "updates/cachefiles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>

#include <stdexcept>

namespace PetUpdates {

namespace {


[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// Every entry, hidden and special ones and dangling links included.
QFileInfoList listEverything(const QString &directory)
{
    return QDir(directory).entryInfoList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::Hidden | QDir::System
                                             | QDir::NoDotAndDotDot,
                                         QDir::Unsorted);
}

} // namespace

void auditReleaseTree(const QString &directory, const ContentRelease &release)
{
    requireCleanAbsolutePath(directory);
    if (!QFileInfo(directory).isDir())
        refuse("Release directory missing");
    QSet<QString> expected {QStringLiteral("release.json")};
    for (const ContentModule &module : release.modules)
        expected.insert(module.id);
    const QFileInfoList entries = listEverything(directory);
    if (entries.size() != expected.size())
        refuse("Unexpected release entries");
    for (const QFileInfo &entry : entries) {
        if (!expected.contains(entry.fileName()) || entry.isSymLink())
            refuse("Unsafe release tree");
    }
    for (const ContentModule &module : release.modules) {
        const QString moduleDirectory = requireCleanAbsolutePath(directory + QLatin1Char('/') + module.id);
        if (!QFileInfo(moduleDirectory).isDir())
            refuse("Module directory missing");
        QSet<QString> names;
        for (const ContentFile &file : module.files)
            names.insert(file.name);
        const QFileInfoList files = listEverything(moduleDirectory);
        if (files.size() != module.files.size())
            refuse("Unexpected module entries");
        for (const QFileInfo &file : files) {
            if (!names.contains(file.fileName()) || file.isSymLink() || !file.isFile())
                refuse("Unsafe module tree");
        }
    }
}

QByteArray verifyStoredFile(const QString &moduleDirectory, const ContentFile &file)
{
    const QByteArray bytes = readCacheFile(moduleDirectory + QLatin1Char('/') + file.name, file.bytes);
    if (bytes.size() != file.bytes || sha256Hex(bytes) != file.sha256)
        refuse("Stored resource digest/size mismatch");
    return bytes;
}

PetPlayback::ReadResult readModuleFile(const QString &moduleDirectory, const ContentModule &module,
                                       const QString &path, qint64 limit)
{
    if (limit < 1 || limit > ContentLimits::kModuleFileBytes)
        return {QByteArray(), QStringLiteral("Resource session changed or invalid bound")};
    // Bare signed names only, compared exactly: nothing outside the module can be named.
    const auto signedFile = std::find_if(module.files.begin(), module.files.end(),
                                         [&path](const ContentFile &file) { return file.name == path; });
    if (signedFile == module.files.end())
        return {QByteArray(), QStringLiteral("Resource is not signed-listed")};
    QByteArray bytes;
    try {
        bytes = verifyStoredFile(moduleDirectory, *signedFile);
    } catch (const std::exception &error) {
        return {QByteArray(), QString::fromUtf8(error.what())};
    }
    // The signed size bounded the read; the caller's limit only refuses the result.
    if (bytes.size() > limit)
        return {QByteArray(), QStringLiteral("Resource session changed")};
    return {bytes, QString()};
}

PetPlayback::ResourceReader moduleReader(const QString &moduleDirectory, const ContentModule &module)
{
    return [moduleDirectory, module](const QString &path, qint64 limit) {
        return readModuleFile(moduleDirectory, module, path, limit);
    };
}

} // namespace PetUpdates
