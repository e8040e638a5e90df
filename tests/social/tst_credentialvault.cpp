#include "social/credentialerror.h"
#include "social/credentialvault.h"
#include "social/userkeyprotection.h"

#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QTest>

using namespace PetSocial;

class TestCredentialVault : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripKeepsNoPlaintext();
    void refusedBlobs_data();
    void refusedBlobs();
    void emptySaveRemovesTheFile();
    void bounds();
    void keyFileStaysPrivate();

private:
    QString folder(const QString &name) const
    {
        const QString path = m_dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }
    std::shared_ptr<DataProtection> protection(const QString &keyName = QStringLiteral("keys/user.key")) const
    {
        return std::make_shared<UserKeyProtection>(m_dir->filePath(keyName));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCredentialVault::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCredentialVault::roundTripKeepsNoPlaintext()
{
    const QByteArray token = QByteArray(64, 'c');
    const QByteArray record = "{\"active\":{\"token\":\"" + token + "\"},\"revocations\":[],\"version\":1}";
    CredentialVault vault(folder(QStringLiteral("state")), protection());
    QCOMPARE(vault.load(), QByteArray());
    vault.save(record);
    const QByteArray stored = TestFiles::read(vault.directory() + QStringLiteral("/session-v1.dpapi"));
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(token));
    QVERIFY(!stored.contains(token.left(16)));
    QVERIFY(!stored.contains("revocations"));
    QCOMPARE(QFileInfo(vault.directory() + QStringLiteral("/session-v1.dpapi")).permissions() & 0x0077,
             QFileDevice::Permissions());

    CredentialVault again(vault.directory(), protection());
    QCOMPARE(again.load(), record);
}

void TestCredentialVault::refusedBlobs_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("key file removed") << "no-key";
    QTest::newRow("another key") << "other-key";
    QTest::newRow("copied to another directory") << "other-directory";
    QTest::newRow("one byte flipped") << "flip";
    QTest::newRow("cut short") << "truncate";
}

// Whatever keeps the blob from opening, the load fails as unavailable and the file stays as it was.
void TestCredentialVault::refusedBlobs()
{
    QFETCH(QString, change);
    const QString state = folder(QStringLiteral("state"));
    const QString keyPath = m_dir->filePath(QStringLiteral("keys/user.key"));
    CredentialVault writer(state, protection());
    writer.load();
    writer.save("{\"version\":1}");
    const QString file = state + QStringLiteral("/session-v1.dpapi");
    QByteArray bytes = TestFiles::read(file);

    QString readFrom = state;
    std::shared_ptr<DataProtection> reader = protection();
    if (change == QLatin1String("no-key")) {
        QVERIFY(QFile::remove(keyPath));
    } else if (change == QLatin1String("other-key")) {
        reader = protection(QStringLiteral("keys/other.key"));
        reader->protect("x", "y", QString()); // makes that other key
    } else if (change == QLatin1String("other-directory")) {
        readFrom = folder(QStringLiteral("elsewhere"));
        QVERIFY(TestFiles::write(readFrom + QStringLiteral("/session-v1.dpapi"), bytes));
    } else if (change == QLatin1String("flip")) {
        bytes[bytes.size() - 20] = char(bytes.at(bytes.size() - 20) ^ 0x01);
        QVERIFY(TestFiles::write(file, bytes));
    } else {
        bytes.chop(5);
        QVERIFY(TestFiles::write(file, bytes));
    }
    const QByteArray before = TestFiles::read(readFrom + QStringLiteral("/session-v1.dpapi"));

    CredentialVault vault(readFrom, reader);
    try {
        vault.load();
        QFAIL("the blob opened");
    } catch (const CredentialError &) {
        QFAIL("a typed error for an unreadable blob");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("social storage unavailable"));
    }
    QCOMPARE(TestFiles::read(readFrom + QStringLiteral("/session-v1.dpapi")), before);
    if (change == QLatin1String("no-key"))
        QVERIFY(!QFile::exists(keyPath));
}

void TestCredentialVault::emptySaveRemovesTheFile()
{
    CredentialVault vault(folder(QStringLiteral("state")), protection());
    vault.load();
    vault.save("{\"version\":1}");
    QVERIFY(QFile::exists(vault.directory() + QStringLiteral("/session-v1.dpapi")));
    vault.save(QByteArray());
    QVERIFY(!QFile::exists(vault.directory() + QStringLiteral("/session-v1.dpapi")));
    QCOMPARE(vault.load(), QByteArray());
    QVERIFY(TestFiles::write(vault.directory() + QStringLiteral("/session-v1.dpapi"), QByteArray()));
    QCOMPARE(vault.load(), QByteArray());
}

void TestCredentialVault::bounds()
{
    const QString state = folder(QStringLiteral("state"));
    CredentialVault vault(state, protection());
    vault.load();
    try {
        vault.save(QByteArray(65537, 'x'));
        QFAIL("an oversized record was stored");
    } catch (const CredentialError &error) {
        QCOMPARE(error.code, int(CredentialError::Corrupt));
    }
    QVERIFY(!QFile::exists(state + QStringLiteral("/session-v1.dpapi")));

    QVERIFY(TestFiles::write(state + QStringLiteral("/session-v1.dpapi"), QByteArray(131073, 'x')));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, vault.load());
    QCOMPARE(QFileInfo(state + QStringLiteral("/session-v1.dpapi")).size(), 131073);

    QVERIFY(QFile::remove(state + QStringLiteral("/session-v1.dpapi")));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("keys/user.key")), state + QStringLiteral("/session-v1.dpapi")));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, vault.load());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, vault.save("{\"version\":1}"));
    QVERIFY(QFileInfo(state + QStringLiteral("/session-v1.dpapi")).isSymLink());
}

void TestCredentialVault::keyFileStaysPrivate()
{
    const QString keyPath = m_dir->filePath(QStringLiteral("keys/user.key"));
    auto keys = protection();
    const QByteArray blob = keys->protect("secret", "entropy", QStringLiteral("Mipo Qt social session"));
    QCOMPARE(QFileInfo(keyPath).size(), 32);
    QCOMPARE(QFileInfo(keyPath).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(keyPath).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(!blob.contains("secret"));
    // A second protection over the same key file opens what the first made; the key is not replaced.
    const QByteArray key = TestFiles::read(keyPath);
    QCOMPARE(protection()->unprotect(blob, "entropy"), QByteArray("secret"));
    protection()->protect("again", "entropy", QString());
    QCOMPARE(TestFiles::read(keyPath), key);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, keys->unprotect(blob, "other entropy"));
}

QTEST_GUILESS_MAIN(TestCredentialVault)
#include "tst_credentialvault.moc"
