#pragma once

#include <QtCore/QString>

class QByteArray;

// The raw SHA-256 of the bytes: 32 bytes.
QByteArray sha256(const QByteArray &bytes);
// Lower-case hexadecimal SHA-256 of the bytes: 64 characters, no separators.
QString sha256Hex(const QByteArray &bytes);
