#pragma once

#include "storage/sha256hex.h"
#include "releasefixture.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtGui/QImage>

#include <functional>

// Content releases made from the built-in pack for the content-update tests: the pack as shipped,
// or with every atlas page recoloured (red and blue swapped) and the manifest's page digests
// following, all signed with the test key.
namespace RecolouredPack {

using Files = QMap<QString, QByteArray>;

inline Files readFolder(const QString &folder)
{
    Files files;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

inline QByteArray swappedColours(const QByteArray &png)
{
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    image = image.rgbSwapped();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Applies change to every clip object of the manifest.
inline void editClips(Files &files, const std::function<void(QJsonObject &clip)> &change)
{
    QJsonObject manifest = QJsonDocument::fromJson(files.value(QStringLiteral("manifest.json"))).object();
    QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    for (auto it = clips.begin(); it != clips.end(); ++it) {
        QJsonObject clip = it.value().toObject();
        change(clip);
        it.value() = clip;
    }
    manifest.insert(QStringLiteral("clips"), clips);
    files.insert(QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson());
}

inline Files recoloured(const QString &packFolder)
{
    Files files = readFolder(packFolder);
    editClips(files, [&files](QJsonObject &clip) {
        QJsonArray pages = clip.value(QStringLiteral("pages")).toArray();
        for (int i = 0; i < pages.size(); ++i) {
            QJsonObject page = pages.at(i).toObject();
            const QString name = page.value(QStringLiteral("file")).toString();
            const QByteArray bytes = swappedColours(files.value(name));
            files.insert(name, bytes);
            page.insert(QStringLiteral("sha256"), sha256Hex(bytes));
            pages.replace(i, page);
        }
        clip.insert(QStringLiteral("pages"), pages);
    });
    return files;
}

// A release of one "K7" action-pack module holding the files.
inline ReleaseFixture release(qint64 sequence, const Files &files, int schemaVersion = 4,
                              const QString &moduleId = QStringLiteral("K7"))
{
    ReleaseFixture fixture(sequence);
    fixture.module(moduleId, QStringLiteral("pet.actions"), schemaVersion);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        fixture.file(it.key(), it.value());
    return fixture;
}

} // namespace RecolouredPack
