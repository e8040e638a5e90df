#pragma once

#include <QtCore/QString>

class QByteArray;

// Lower-case hexadecimal SHA-256 of the bytes: 64 characters, no separators.
QString sha256Hex(const QByteArray &bytes);
