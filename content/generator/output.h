#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace ContentGen {

// PNG bytes with no time or text chunks, so that the same image always gives the same bytes.
QByteArray pngBytes(const QImage &image);
// For sprite pages: channels lose their three lowest bits first, which the eye cannot tell on
// antialiased edges but which makes the pages about a third smaller.
QByteArray compactPngBytes(const QImage &image);
QString sha256Hex(const QByteArray &bytes);
// Writes the bytes, failing loudly: the generator must never leave half a content tree unnoticed.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace ContentGen
