#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

#include <memory>

// A certificate authority a test makes for itself, and the server certificates it issues, so that
// fakes can speak real TLS that the client verifies (valid for one day from now).
class TestCertificateAuthority
{
public:
    struct Issued
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority &) = delete;
    TestCertificateAuthority &operator=(const TestCertificateAuthority &) = delete;

    QSslCertificate certificate() const;
    // A server certificate for the host name (subject alternative name DNS:<hostName>).
    Issued issue(const QString &hostName) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QSslCertificate m_certificate;
};
