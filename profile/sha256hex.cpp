/*
 * Hashes the bytes with SHA-256 and returns the digest as lower-case hex text.
 */
#include "profile/sha256hex.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
