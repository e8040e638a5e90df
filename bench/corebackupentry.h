#pragma once

#include "storage/sha256hex.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>

// One role's entry of a core backup package, its bytes packaged as they are.
inline QJsonObject coreBackupEntry(const QByteArray &bytes)
{
    return QJsonObject{{QStringLiteral("sourceSha256"), sha256Hex(bytes)},
                       {QStringLiteral("sha256"), sha256Hex(bytes)},
                       {QStringLiteral("bytes"), bytes.size()},
                       {QStringLiteral("encoding"), QStringLiteral("base64")},
                       {QStringLiteral("originalBytes"), true},
                       {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}};
}
