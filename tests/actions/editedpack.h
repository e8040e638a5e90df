/*
 * Builds a reader factory for the built-in pack that passes every file through the folder reader
 * unchanged, except manifest.json. That file is parsed, handed to the edit, and written back as
 * compact JSON.
 */
#pragma once

#include "app/previewapplication.h"
#include "storage/resourcereader.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using ManifestEdit = std::function<void(QJsonObject &manifest)>;

// The built-in pack with its manifest changed, read through the same folder reader.
inline PreviewApplication::ReaderFactory editedPack(const ManifestEdit &edit)
{
    return [edit] {
        const PetPlayback::ResourceReader folder = PetPlayback::makeFolderReader(QStringLiteral(MIPO_K7_DIR));
        return PetPlayback::ResourceReader([folder, edit](const QString &path, qint64 limit) {
            PetPlayback::ReadResult result = folder(path, limit);
            // Other paths and failed reads are returned as they are, so the edit only ever sees a
            // manifest that was actually read.
            if (path != QLatin1String("manifest.json") || !result.error.isEmpty())
                return result;
            QJsonObject manifest = QJsonDocument::fromJson(result.bytes).object();
            edit(manifest);
            result.bytes = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
            return result;
        });
    };
}
