/*
 * Creates a self-signed P-256 authority on construction and issues server certificates signed by
 * it. The OpenSSL objects of the authority live in Keys and are freed when the authority is
 * destroyed. newCertificate builds both kinds: the root is marked as a CA, and the leaf as a TLS
 * server certificate for one DNS name, each valid from an hour before signing to a day after.
 * Certificates and keys reach Qt as PEM text.
 */
#include "testcertificateauthority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

struct TestCertificateAuthority::Keys
{
    // Both pointers are owned by Keys; the destructor frees them, and both free functions accept
    // null.
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    ~Keys()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

namespace {

void require(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

EVP_PKEY *newKey()
{
    // Generates a key on the named curve P-256; the result is null on failure.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    require(key, "test key generation failed");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Naming both issuer and subject lets the "hash" and "keyid:always" values read the subject's
    // key and the issuer's identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension, "test certificate extension failed");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509 *newCertificate(EVP_PKEY *subjectKey, const QByteArray &commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    X509 *certificate = X509_new();
    require(certificate, "test certificate allocation failed");
    // The value 2 means X.509 version 3, the version that carries extensions.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive, because an ASN.1 INTEGER with its
    // high bit set reads as negative.
    serial[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // The certificate is valid from one hour before signing to one day after.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, subjectKey);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName.constData()),
                               -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer, which makes it a self-signed
    // root.
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : certificate;
    if (!issuer) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host name against the subject alternative name, so this DNS entry lets
        // a client accept the certificate for hostName.
        addExtension(certificate, signer, NID_subject_alt_name, ("DNS:" + commonName).constData());
        // keyid:always needs the issuer to carry a subject key identifier, which the root gets in
        // the branch above.
        addExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
    }
    // For the root, issuerKey is its own key, so the root signs itself.
    require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "test certificate signing failed");
    return certificate;
}

QByteArray pemOf(X509 *certificate)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into the
    // QByteArray before BIO_free releases that buffer.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray pemOf(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key PEM is unencrypted and QSslKey reads it without a pass
    // phrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority()
    : m_keys(std::make_unique<Keys>())
{
    m_keys->key = newKey();
    // One key serves as both subject key and signing key, which makes the certificate self-signed.
    m_keys->certificate = newCertificate(m_keys->key, "Mipo Test Authority", nullptr, m_keys->key);
    m_certificate = QSslCertificate(pemOf(m_keys->certificate));
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

QSslCertificate TestCertificateAuthority::certificate() const
{
    return m_certificate;
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const QString &hostName) const
{
    EVP_PKEY *key = newKey();
    X509 *certificate = newCertificate(key, hostName.toUtf8(), m_keys->certificate, m_keys->key);
    // The Qt objects are built from PEM bytes, after which the OpenSSL objects are freed.
    Issued issued{QSslCertificate(pemOf(certificate)), QSslKey(pemOf(key), QSsl::Ec)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return issued;
}
