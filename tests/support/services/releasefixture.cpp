/*
 * Builds a content release for tests. module() and file() calls collect modules, each file's name,
 * SHA-256 and size, and the file bytes by digest. payload() turns the modules into JSON, and
 * document() signs its compact form with an Ed25519 key derived from a fixed seed, then wraps
 * payload and signature in a base64 envelope. A file() call needs a module() call before it. The
 * static helpers sign or wrap any bytes a test supplies.
 */
#include "releasefixture.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>

#include <openssl/evp.h>

#include <stdexcept>

namespace {

// A fixed seed, so that every test process signs with the same key.
QByteArray testSeed()
{
    // SHA-256 yields exactly the 32 bytes that an Ed25519 raw private key takes.
    return QCryptographicHash::hash("mipo tests: content release signing key", QCryptographicHash::Sha256);
}

EVP_PKEY *testKey()
{
    const QByteArray seed = testSeed();
    // Builds a new key object on each call, and the caller must free it; the result is null when
    // OpenSSL cannot build the key.
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char *>(seed.constData()), size_t(seed.size()));
}

} // namespace

ReleaseFixture::ReleaseFixture(qint64 sequence, int minClientBuild)
    : m_sequence(sequence)
    , m_minClientBuild(minClientBuild)
{
}

ReleaseFixture &ReleaseFixture::module(const QString &id, const QString &kind, int schemaVersion)
{
    m_modules.append({id, kind, schemaVersion, {}});
    return *this;
}

ReleaseFixture &ReleaseFixture::file(const QString &name, const QByteArray &bytes)
{
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // last() needs a non-empty list, so a file() call must follow at least one module() call.
    m_modules.last().files.append(QJsonObject {
        {QStringLiteral("name"), name},
        {QStringLiteral("sha256"), digest},
        {QStringLiteral("bytes"), qint64(bytes.size())},
    });
    // Files with identical bytes share one digest and therefore one asset entry.
    m_assets.insert(digest, bytes);
    return *this;
}

QJsonObject ReleaseFixture::payload() const
{
    QJsonArray modules;
    for (const Module &module : m_modules) {
        modules.append(QJsonObject {
            {QStringLiteral("id"), module.id},
            {QStringLiteral("kind"), module.kind},
            {QStringLiteral("schemaVersion"), module.schemaVersion},
            {QStringLiteral("files"), module.files},
        });
    }
    // The top-level schemaVersion is fixed at 1, independent of the schemaVersion each module
    // carries.
    return QJsonObject {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("sequence"), m_sequence},
        {QStringLiteral("minClientBuild"), m_minClientBuild},
        {QStringLiteral("modules"), modules},
    };
}

QByteArray ReleaseFixture::document() const
{
    return signedDocument(payload());
}

QByteArray ReleaseFixture::publicKey()
{
    EVP_PKEY *key = testKey();
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    // Ed25519 public keys are 32 bytes, so any other reported length counts as a failure.
    const bool ok = key && EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length) == 1
        && length == 32;
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error("test key unavailable");
    return raw;
}

QByteArray ReleaseFixture::sign(const QByteArray &message)
{
    EVP_PKEY *key = testKey();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // Ed25519 signs the whole message in one pass with no separate digest, hence the null digest
    // in the init call and the one-shot EVP_DigestSign; the signature is 64 bytes.
    const bool ok = key && context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            == 1
        && length == 64;
    // Both are freed before any throw, and both free functions accept null when allocation failed.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error("test signature failed");
    return signature;
}

QByteArray ReleaseFixture::signedDocument(const QByteArray &payload)
{
    return envelope(payload, sign(payload));
}

QByteArray ReleaseFixture::signedDocument(const QJsonObject &payload)
{
    // The signature covers exactly these compact bytes, and the envelope carries the same bytes
    // base64-encoded.
    return signedDocument(QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

QByteArray ReleaseFixture::envelope(const QByteArray &payload, const QByteArray &signature)
{
    return QJsonDocument(QJsonObject {
                             {QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
                             {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())},
                         })
        .toJson(QJsonDocument::Compact);
}
