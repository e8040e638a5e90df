/*
 * Verifies Ed25519 signatures with OpenSSL over raw 32-byte public keys. It first refuses wrong
 * key or signature lengths and keys that match a fixed table of small-order encodings.
 * verifyEd25519Signature also bounds the message to 1 byte through 1 MiB and then calls
 * verifyEd25519.
 */
#include "updates/verify/ed25519signature.h"

#include <QtCore/QByteArray>

#include <openssl/evp.h>

#include <cstring>

namespace PetUpdates {

namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
// The limit is 1,048,576 bytes: a message of exactly this size passes and one byte more fails.
constexpr qsizetype kMaximumMessage = 1048576;

// The encodings (sign bit cleared) of the points of order 1, 2, 4 and 8, with the non-canonical
// ones of y = 0 and y = 1. OpenSSL refuses S >= L but accepts these keys, and under such a key a
// signature can be made for any message without a private key.
constexpr unsigned char kSmallOrderKeys[][kKeyBytes] = {
    {0x00},
    {0x01},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// Precondition: the key holds at least 32 bytes, which verifyEd25519 checks before calling.
// Clearing the top bit of the last byte drops the sign bit, so each table entry blocks both sign
// variants of its encoding.
bool hasSmallOrder(const QByteArray &publicKey)
{
    unsigned char y[kKeyBytes];
    std::memcpy(y, publicKey.constData(), kKeyBytes);
    y[kKeyBytes - 1] &= 0x7f;
    for (const auto &blocked : kSmallOrderKeys) {
        if (std::memcmp(y, blocked, kKeyBytes) == 0)
            return true;
    }
    return false;
}

} // namespace

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // The length checks run first so that hasSmallOrder always has 32 bytes to copy.
    if (publicKey.size() != kKeyBytes || signature.size() != kSignatureBytes || hasSmallOrder(publicKey))
        return false;
    // A null digest is passed because Ed25519 hashes internally and is verified with the one-shot
    // EVP_DigestVerify.
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                size_t(publicKey.size()));
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // verified stays false unless every step succeeds; a null key or context skips verification.
    bool verified = false;
    if (key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
        verified = EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                    size_t(signature.size()),
                                    reinterpret_cast<const unsigned char *>(message.constData()),
                                    size_t(message.size()))
            == 1;
    }
    // Both objects are freed on every path, including when creation failed, since the OpenSSL free
    // functions accept null.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return verified;
}

bool verifyEd25519Signature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (message.size() < 1 || message.size() > kMaximumMessage)
        return false;
    return verifyEd25519(publicKey, message, signature);
}

} // namespace PetUpdates
