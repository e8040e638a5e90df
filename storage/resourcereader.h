#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace PetPlayback {

// The bytes of one resource, or an error text (then the bytes are empty or ignored).
struct ReadResult {
    QByteArray bytes;
    QString error;
};

// Relative path inside the content and a byte limit in; may be called on a worker thread and may throw.
using ResourceReader = std::function<ReadResult(const QString &relativePath, qint64 limit)>;

// Plain-folder reader: serves regular files below the folder. Refuses absolute names, "..",
// empty segments and symbolic links anywhere below the folder, and never reads past the limit.
ResourceReader makeFolderReader(const QString &folder);

// The single read behind makeFolderReader, for callers that hold a folder path themselves.
ReadResult readFolderFile(const QString &folder, const QString &relativePath, qint64 limit);

} // namespace PetPlayback
