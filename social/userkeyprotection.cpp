/*
 * Keeps one random 32-byte key per user in a file below the config folder and uses it to seal and
 * open data with AES-256-GCM through OpenSSL. protect gets the key through readOrCreateKey, while
 * unprotect only reads it through readKey, so opening data never makes a key. Both go through
 * loadKey, which first has restrictKey check the folders and ownership. Key and plaintext buffers
 * live in Wiped holders so they are cleansed on every exit. Failures that mean the data can no
 * longer be opened throw ProtectionLost; other failures throw std::runtime_error through fail.
 */
#include "social/userkeyprotection.h"

#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace PetSocial {

namespace {

// The GCM sizes are a 32-byte AES-256 key, a 12-byte nonce and a 16-byte tag; the description cap
// keeps its length within the two header bytes.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr qsizetype kMaxDescriptionBytes = 1024;
const QByteArray kMagic = QByteArrayLiteral("MPD1");

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(what);
}

// Wipes a secret buffer when it goes out of scope.
struct Wiped
{
    QByteArray bytes;
    ~Wiped()
    {
        // Callers hand a key out with std::exchange, which leaves bytes empty, so the cleanse is
        // skipped and the returned array keeps its contents.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        fail("data protection unavailable");
    return context;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

bool addAuthenticated(EVP_CIPHER_CTX *context, const QByteArray &data)
{
    int ignored = 0;
    // With a null output buffer, EVP_CipherUpdate feeds additional authenticated data; empty data
    // is skipped and counts as success.
    return data.isEmpty() || EVP_CipherUpdate(context, nullptr, &ignored, bytesOf(data), int(data.size())) == 1;
}

} // namespace

UserKeyProtection::UserKeyProtection(const QString &keyPath, const QString &ownFoldersBase)
    : m_keyPath(keyPath)
    , m_ownFoldersBase(ownFoldersBase)
{
    const QFileInfo key(keyPath);
    const QFileInfo folder(key.absolutePath());
    // The path must be absolute and already clean, and its folder must have a parent. For
    // /cfg/app/data-protection/user-v1.key, m_configFolder is /cfg/app and m_keyBelowConfig is
    // data-protection/user-v1.key.
    if (keyPath.isEmpty() || !key.isAbsolute() || QDir::cleanPath(keyPath) != keyPath || folder.isRoot())
        throw std::invalid_argument("The data protection key path must be absolute");
    m_configFolder = folder.absolutePath();
    m_keyBelowConfig = folder.fileName() + QLatin1Char('/') + key.fileName();
}

QString UserKeyProtection::defaultKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + QStringLiteral("/data-protection/user-v1.key");
}

std::shared_ptr<DataProtection> UserKeyProtection::forCurrentUser()
{
    return std::make_shared<UserKeyProtection>(defaultKeyPath(),
                                               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// False when there is no key. A link in the key's folder or another owner is refused.
bool UserKeyProtection::restrictKey() const
{
    bool exists = false;
    // Folder ownership is checked from m_ownFoldersBase down only when a base is given.
    // restrictToOwner reports through exists whether the key file is there, and any failed check
    // throws.
    if ((!m_ownFoldersBase.isEmpty()
         && StoragePaths::checkOwnFolders(m_ownFoldersBase, m_configFolder) != StoragePaths::FolderCheck::Ok)
        || StoragePaths::restrictToOwner(m_configFolder, m_keyPath, &exists) != StoragePaths::FolderCheck::Ok)
        fail("data protection key unavailable");
    return exists;
}

UserKeyProtection::KeyState UserKeyProtection::loadKey(QByteArray *key) const
{
    if (!restrictKey())
        return KeyState::Missing;
    StateFile::ReadResult read = StateFile::readBelow(m_configFolder, m_keyBelowConfig, kKeyBytes);
    // The read bytes move into a Wiped holder so they are cleansed on every return below,
    // including Damaged and the throw.
    Wiped bytes{read.bytes};
    read.bytes.clear();
    // An Ok read that found no file is treated the same as restrictKey finding none.
    if (read.status == StateFile::Status::Ok && !read.exists)
        return KeyState::Missing;
    // Cut short or grown (a write killed half way by an earlier version, a damaged disk): never a key.
    if (read.status == StateFile::Status::TooLarge || read.status == StateFile::Status::ReadOverCap
        || (read.status == StateFile::Status::Ok && bytes.bytes.size() != kKeyBytes))
        return KeyState::Damaged;
    if (read.status != StateFile::Status::Ok)
        fail("data protection key unavailable");
    *key = std::exchange(bytes.bytes, {});
    return KeyState::Read;
}

QByteArray UserKeyProtection::readKey() const
{
    Wiped key;
    // Missing and Damaged both become ProtectionLost, since nothing sealed before can be opened;
    // readKey never creates a key.
    switch (loadKey(&key.bytes)) {
    case KeyState::Read:
        break;
    case KeyState::Missing:
        throw ProtectionLost("data protection key missing");
    case KeyState::Damaged:
        throw ProtectionLost("data protection key damaged");
    }
    return std::exchange(key.bytes, {});
}

QByteArray UserKeyProtection::readOrCreateKey() const
{
    Wiped key;
    const KeyState state = loadKey(&key.bytes);
    if (state == KeyState::Read)
        return std::exchange(key.bytes, {});
    // Nothing protected with a damaged key can be opened again: it is kept aside, and a new one made.
    if (state == KeyState::Damaged && StateFile::setAside(m_keyPath, QStringLiteral(".damaged-")) != StateFile::Status::Ok)
        fail("data protection key unavailable");
    const QString folder = QFileInfo(m_keyPath).absolutePath();
    // The folders are made before writing; with no own-folders base, only the key's own folder is
    // ensured.
    if ((!m_ownFoldersBase.isEmpty()
         && StoragePaths::makeOwnFolders(m_ownFoldersBase, m_configFolder) != StoragePaths::FolderCheck::Ok)
        || StateFile::ensureDirectory(folder) != StateFile::Status::Ok)
        fail("data protection key unavailable");
    Wiped fresh{QByteArray(kKeyBytes, '\0')};
    if (RAND_bytes(bytesOf(fresh.bytes), kKeyBytes) != 1)
        fail("data protection key unavailable");
    // Whole or not at all; a second program creating the key at the same moment wins, and its key is read.
    StateFile::writeNewFile(m_keyPath, fresh.bytes);
    // The write result is not checked here. Reading back returns whichever key now sits at the
    // path, and it throws ProtectionLost if none does.
    return readKey();
}

QByteArray UserKeyProtection::protect(const QByteArray &plaintext, const QByteArray &entropy,
                                      const QString &description)
{
    const QByteArray describedAs = description.toUtf8();
    if (describedAs.size() > kMaxDescriptionBytes)
        fail("data protection description too long");
    const Wiped key{readOrCreateKey()};

    QByteArray header = kMagic;
    // The header is the magic, then the description's UTF-8 length as two big-endian bytes, then
    // the description. A 3-byte description gives a 9-byte header.
    header.append(char(describedAs.size() >> 8)).append(char(describedAs.size() & 0xff)).append(describedAs);
    QByteArray nonce(kNonceBytes, '\0');
    // A new random nonce is made for each call, so sealing the same plaintext twice gives
    // different output.
    if (RAND_bytes(bytesOf(nonce), kNonceBytes) != 1)
        fail("data protection unavailable");

    CipherContext context = newContext();
    QByteArray cipher(plaintext.size(), '\0');
    int written = 0;
    int tail = 0;
    QByteArray tag(kTagBytes, '\0');
    // Header and entropy go in as authenticated data, not encrypted. The description stays
    // readable, but changing it or opening with other entropy fails the tag check.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key.bytes), bytesOf(nonce)) != 1
        || !addAuthenticated(context.get(), header) || !addAuthenticated(context.get(), entropy)
        || (!plaintext.isEmpty()
            && EVP_EncryptUpdate(context.get(), bytesOf(cipher), &written, bytesOf(plaintext), int(plaintext.size()))
                != 1)
        || EVP_EncryptFinal_ex(context.get(), bytesOf(cipher) + written, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1)
        fail("data protection failed");
    // GCM output is as long as its input, so 10 bytes of plaintext with that 9-byte header give 9
    // + 12 + 10 + 16 = 47 bytes.
    return header + nonce + cipher + tag;
}

QByteArray UserKeyProtection::unprotect(const QByteArray &blob, const QByteArray &entropy)
{
    if (blob.size() < kMagic.size() + 2 || !blob.startsWith(kMagic))
        throw ProtectionLost("protected data damaged");
    // The two bytes after the magic are read back as a big-endian length of up to 65535, which is
    // then capped at kMaxDescriptionBytes.
    const qsizetype descriptionBytes = qsizetype(quint8(blob.at(4))) << 8 | quint8(blob.at(5));
    const qsizetype headerBytes = kMagic.size() + 2 + descriptionBytes;
    // The blob must hold the header, nonce and tag; whatever lies between nonce and tag is
    // ciphertext, possibly empty. For the 47-byte example, 47 − 9 − 12 − 16 = 10.
    if (descriptionBytes > kMaxDescriptionBytes || blob.size() < headerBytes + kNonceBytes + kTagBytes)
        throw ProtectionLost("protected data damaged");
    const QByteArray header = blob.left(headerBytes);
    const QByteArray nonce = blob.mid(headerBytes, kNonceBytes);
    const QByteArray cipher = blob.mid(headerBytes + kNonceBytes, blob.size() - headerBytes - kNonceBytes - kTagBytes);
    QByteArray tag = blob.right(kTagBytes);
    // This uses readKey, not readOrCreateKey: a missing key throws ProtectionLost instead of
    // creating a new key that could never open this blob.
    const Wiped key{readKey()};

    CipherContext context = newContext();
    Wiped plain{QByteArray(cipher.size(), '\0')};
    int written = 0;
    int tail = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key.bytes), bytesOf(nonce)) != 1
        || !addAuthenticated(context.get(), header) || !addAuthenticated(context.get(), entropy)
        || (!cipher.isEmpty()
            && EVP_DecryptUpdate(context.get(), bytesOf(plain.bytes), &written, bytesOf(cipher), int(cipher.size()))
                != 1)
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        fail("data protection unavailable");
    // Only the tag check says the blob was made with another key or entropy, or was changed.
    if (EVP_DecryptFinal_ex(context.get(), bytesOf(plain.bytes) + written, &tail) != 1)
        throw ProtectionLost("protected data cannot be opened");
    return std::exchange(plain.bytes, {});
}

} // namespace PetSocial
