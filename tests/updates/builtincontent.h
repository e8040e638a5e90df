#pragma once

#include "storage/sha256hex.h"
#include "testfiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtGui/QImage>

// Copies of the built-in content for tests that change it, and the small files they change it with.
namespace BuiltInContent {

inline QString source(const QString &folder)
{
    return QStringLiteral(MIPO_CONTENT_DIR) + QLatin1Char('/') + folder;
}

// The folder's files by name (no subfolders in the built-in content).
inline QMap<QString, QByteArray> files(const QString &folder)
{
    QMap<QString, QByteArray> bytes;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        bytes.insert(name, TestFiles::read(folder + QLatin1Char('/') + name));
    return bytes;
}

inline bool copy(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QMap<QString, QByteArray> all = files(from);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!TestFiles::write(to + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

inline QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(TestFiles::read(path)).object();
}

inline QByteArray indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// One bit of one byte flipped in place.
inline bool flipByte(const QString &path, qsizetype at)
{
    QByteArray bytes = TestFiles::read(path);
    if (at >= bytes.size())
        return false;
    bytes[at] = char(bytes.at(at) ^ 0x01);
    return TestFiles::write(path, bytes);
}

inline QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// An opaque image of one colour.
inline QByteArray png(int width, int height, QRgb colour = 0xff8fb3d9, const char *format = "PNG")
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return encoded(image, format);
}

} // namespace BuiltInContent
