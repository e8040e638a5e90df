#include "storage/sha256hex.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <openssl/evp.h>

QByteArray sha256(const QByteArray &bytes)
{
    // OpenSSL's hash uses the processor's SHA instructions, many times faster than Qt's own on
    // the package and role files hashed whole.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()), &length,
                   EVP_sha256(), nullptr)
            == 1
        && length == 32)
        return digest;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}
