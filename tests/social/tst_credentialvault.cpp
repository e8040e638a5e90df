/*
 * Tests a credential vault that keeps one session record encrypted in a folder's session-v1.dpapi
 * file, and the user key protection beneath it, which keeps a key file used to seal and open
 * blobs. Each test gets a fresh temporary folder from init, and the helpers make folders and
 * protections inside it. Several protections made over one key path share that key file. Each
 * vault here is loaded before it saves. The tests check that the stored bytes hide the record,
 * that unreadable files are set aside rather than lost, that oversized data and links are refused,
 * and that the key and its folders end up open to their owner alone.
 */
#include "social/credentialerror.h"
#include "social/credentialvault.h"
#include "social/userkeyprotection.h"

#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
    void keyFolderAndModes_data();
    void keyFolderAndModes();
    void keyFoldersAreTheUsersAlone_data();
    void keyFoldersAreTheUsersAlone();

private:
    // Returns the path of a folder under the test's temporary folder, creating it and any parents
    // first; an existing folder is reused as it is.
    QString folder(const QString &name) const
    {
        const QString path = m_dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Each call makes a new protection object, all over the same key file under the temporary
    // folder unless another name is given, so the tests can show that separate instances agree on
    // one key.
    std::shared_ptr<DataProtection> protection(const QString &keyName = QStringLiteral("keys/user.key")) const
    {
        return std::make_shared<UserKeyProtection>(m_dir->filePath(keyName));
    }

    // Replaced in init before each test function and data row, so every case starts from an empty
    // folder; the previous folder goes away with its QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCredentialVault::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCredentialVault::roundTripKeepsNoPlaintext()
{
    // A long token of one repeated character, so a plain search of the stored bytes would find any
    // 16-character run of it.
    const QByteArray token = QByteArray(64, 'c');
    const QByteArray record = "{\"active\":{\"token\":\"" + token + "\"},\"revocations\":[],\"version\":1}";
    CredentialVault vault(folder(QStringLiteral("state")), protection());
    // A folder with no file loads as an empty record.
    QCOMPARE(vault.load(), QByteArray());
    vault.save(record);
    const QByteArray stored = TestFiles::read(vault.directory() + QStringLiteral("/session-v1.dpapi"));
    QVERIFY(!stored.isEmpty());
    // Neither the token, any 16-byte run of it, nor a JSON key may appear in the stored bytes, so
    // no part of the record is written in the clear.
    QVERIFY(!stored.contains(token));
    QVERIFY(!stored.contains(token.left(16)));
    QVERIFY(!stored.contains("revocations"));
    // 0x0077 masks the group and other bits of Qt's permission flags, so this demands that only
    // the owner may touch the file.
    QCOMPARE(QFileInfo(vault.directory() + QStringLiteral("/session-v1.dpapi")).permissions() & 0x0077,
             QFileDevice::Permissions());

    // A second vault over the same folder, with a new protection on the same key file, opens what
    // the first one wrote.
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

// Whatever keeps the blob from opening for good, the load says so (the record is unreadable here) and
// the file stays as it was; the next save sets it aside under a name of its own and never loses it.
void TestCredentialVault::refusedBlobs()
{
    QFETCH(QString, change);
    const QString state = folder(QStringLiteral("state"));
    const QString keyPath = m_dir->filePath(QStringLiteral("keys/user.key"));
    CredentialVault writer(state, protection());
    // The vault is loaded before it saves. The refusal further down shows that save compares the
    // file with what load found.
    writer.load();
    writer.save("{\"version\":1}");
    const QString file = state + QStringLiteral("/session-v1.dpapi");
    QByteArray bytes = TestFiles::read(file);

    // Only the other-directory row reads from another folder; the other rows change the key or the
    // bytes in place.
    QString readFrom = state;
    std::shared_ptr<DataProtection> reader = protection();
    if (change == QLatin1String("no-key")) {
        // With the key gone, the load must fail without making a new key, which is checked after
        // the load.
        QVERIFY(QFile::remove(keyPath));
    } else if (change == QLatin1String("other-key")) {
        reader = protection(QStringLiteral("keys/other.key"));
        reader->protect("x", "y", QString()); // makes that other key
    } else if (change == QLatin1String("other-directory")) {
        readFrom = folder(QStringLiteral("elsewhere"));
        // A byte-for-byte copy in another folder must still be refused, so a blob does not open
        // outside the folder it was written in.
        QVERIFY(TestFiles::write(readFrom + QStringLiteral("/session-v1.dpapi"), bytes));
    } else if (change == QLatin1String("flip")) {
        // Flips the lowest bit of the byte 20 from the end, leaving the length unchanged.
        bytes[bytes.size() - 20] = char(bytes.at(bytes.size() - 20) ^ 0x01);
        QVERIFY(TestFiles::write(file, bytes));
    } else {
        // Drops the last five bytes.
        bytes.chop(5);
        QVERIFY(TestFiles::write(file, bytes));
    }
    // Read after the change, so this is what the failed load must leave untouched.
    const QByteArray before = TestFiles::read(readFrom + QStringLiteral("/session-v1.dpapi"));

    CredentialVault vault(readFrom, reader);
    try {
        vault.load();
        QFAIL("the blob opened");
    } catch (const CredentialError &error) {
        // Each of the five changes expects the same Unreadable code; no row gets a cause of its
        // own.
        QCOMPARE(error.code, int(CredentialError::Unreadable));
    }
    const QString stored = readFrom + QStringLiteral("/session-v1.dpapi");
    QCOMPARE(TestFiles::read(stored), before);
    if (change == QLatin1String("no-key"))
        QVERIFY(!QFile::exists(keyPath));

    // A record written meanwhile by someone else is not set aside: the save refuses.
    QVERIFY(TestFiles::write(stored, before + 'x'));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, vault.save("{\"version\":2}"));
    QCOMPARE(TestFiles::read(stored), before + 'x');
    // Putting back the exact bytes the load saw lets the next save go ahead.
    QVERIFY(TestFiles::write(stored, before));

    // The first aside name is taken, so the save picks the next free number: the unreadable file
    // lands in .unreadable-2 and the occupant of .unreadable-1 keeps its bytes.
    QVERIFY(TestFiles::write(stored + QStringLiteral(".unreadable-1"), "taken"));
    vault.save("{\"version\":2}");
    QCOMPARE(TestFiles::read(stored + QStringLiteral(".unreadable-1")), QByteArray("taken"));
    QCOMPARE(TestFiles::read(stored + QStringLiteral(".unreadable-2")), before);
    // A fresh vault reads the new record from the usual name.
    QCOMPARE(CredentialVault(readFrom, reader).load(), QByteArray("{\"version\":2}"));
    vault.save("{\"version\":3}");
    // The file now holds what this vault wrote, so the next save replaces it without setting
    // anything aside.
    QVERIFY(!QFile::exists(stored + QStringLiteral(".unreadable-3")));
}

// The key is read through its folder without following a link; a key or folder that others could
// read is given back to its owner alone before it is used.
void TestCredentialVault::keyFolderAndModes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("opens");
    // Rows marked true must open after their modes are narrowed; rows marked false must be refused
    // and leave the link in place.
    QTest::newRow("key readable by all") << "key-0644" << true;
    QTest::newRow("key writable by the group") << "key-0620" << true;
    QTest::newRow("folder open to all") << "folder-0755" << true;
    QTest::newRow("folder is a link elsewhere") << "folder-link" << false;
    QTest::newRow("key is a link") << "key-link" << false;
}

void TestCredentialVault::keyFolderAndModes()
{
    QFETCH(QString, change);
    QFETCH(bool, opens);
    // The key sits two folders deep, so its own folder can be replaced by a link without touching
    // the temporary root.
    const QString keyPath = m_dir->filePath(QStringLiteral("config/keys/user.key"));
    const QString keyFolder = QFileInfo(keyPath).absolutePath();
    // Sealing once creates the key file and its folder; each row then changes what that made.
    const QByteArray blob = protection(QStringLiteral("config/keys/user.key"))->protect("secret", "entropy", QString());
    // Kept to show later that narrowing the modes never rewrites the key.
    const QByteArray key = TestFiles::read(keyPath);
    if (change == QLatin1String("key-0644")) {
        QVERIFY(QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ReadOther));
    } else if (change == QLatin1String("key-0620")) {
        QVERIFY(QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteGroup));
    } else if (change == QLatin1String("folder-0755")) {
        QVERIFY(QFile::setPermissions(keyFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                     | QFileDevice::ReadOther | QFileDevice::ExeOther));
    } else if (change == QLatin1String("folder-link")) {
        // The real folder is moved aside and a link put in its place, so the key is still
        // reachable, but only through the link.
        QVERIFY(QDir().rename(keyFolder, m_dir->filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")), keyFolder));
    } else {
        QVERIFY(QDir().rename(keyPath, m_dir->filePath(QStringLiteral("elsewhere.key"))));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere.key")), keyPath));
    }

    auto reader = protection(QStringLiteral("config/keys/user.key"));
    if (!opens) {
        // A refused link must surface as a plain runtime_error. ProtectionLost, which a wrong
        // entropy gives in keyFileStaysPrivate, fails the row.
        try {
            reader->unprotect(blob, "entropy");
            QFAIL("the key was read through a link");
        } catch (const ProtectionLost &) {
            QFAIL("a linked key counts as lost");
        } catch (const std::runtime_error &) {
        }
        // Nor is a new key made beside the link.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, reader->protect("x", "entropy", QString()));
        // The link itself is left where it was, not replaced.
        QVERIFY(QFileInfo(change == QLatin1String("key-link") ? keyPath : keyFolder).isSymLink());
        return;
    }
    QCOMPARE(reader->unprotect(blob, "entropy"), QByteArray("secret"));
    // After one unprotect, the key and its folder have no group or other bits left, whichever of
    // them the row opened up.
    QCOMPARE(QFileInfo(keyPath).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(keyFolder).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(TestFiles::read(keyPath), key);
}

void TestCredentialVault::emptySaveRemovesTheFile()
{
    CredentialVault vault(folder(QStringLiteral("state")), protection());
    vault.load();
    vault.save("{\"version\":1}");
    QVERIFY(QFile::exists(vault.directory() + QStringLiteral("/session-v1.dpapi")));
    // Saving an empty record deletes the file instead of writing an encrypted empty one.
    vault.save(QByteArray());
    QVERIFY(!QFile::exists(vault.directory() + QStringLiteral("/session-v1.dpapi")));
    QCOMPARE(vault.load(), QByteArray());
    // A zero-length file on disk also loads as an empty record rather than as Unreadable.
    QVERIFY(TestFiles::write(vault.directory() + QStringLiteral("/session-v1.dpapi"), QByteArray()));
    QCOMPARE(vault.load(), QByteArray());
}

void TestCredentialVault::bounds()
{
    const QString state = folder(QStringLiteral("state"));
    CredentialVault vault(state, protection());
    vault.load();
    try {
        // A 65537-byte record is refused with the Corrupt code, and the check below shows no file
        // was written.
        vault.save(QByteArray(65537, 'x'));
        QFAIL("an oversized record was stored");
    } catch (const CredentialError &error) {
        QCOMPARE(error.code, int(CredentialError::Corrupt));
    }
    QVERIFY(!QFile::exists(state + QStringLiteral("/session-v1.dpapi")));

    // A 131073-byte file is refused on load, and its unchanged size shows it was neither cut nor
    // moved.
    QVERIFY(TestFiles::write(state + QStringLiteral("/session-v1.dpapi"), QByteArray(131073, 'x')));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, vault.load());
    QCOMPARE(QFileInfo(state + QStringLiteral("/session-v1.dpapi")).size(), 131073);

    QVERIFY(QFile::remove(state + QStringLiteral("/session-v1.dpapi")));
    // The session file is replaced by a link to the key file. Load and save both refuse it, and
    // the link survives.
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
    // The key file holds exactly 32 bytes.
    QCOMPARE(QFileInfo(keyPath).size(), 32);
    QCOMPARE(QFileInfo(keyPath).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(keyPath).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(!blob.contains("secret"));
    // A second protection over the same key file opens what the first made; the key is not replaced.
    const QByteArray key = TestFiles::read(keyPath);
    // A separate protection instance over the same file opens the blob.
    QCOMPARE(protection()->unprotect(blob, "entropy"), QByteArray("secret"));
    protection()->protect("again", "entropy", QString());
    QCOMPARE(TestFiles::read(keyPath), key);
    // The entropy takes part in opening: the same blob under other entropy raises ProtectionLost.
    QVERIFY_THROWS_EXCEPTION(ProtectionLost, keys->unprotect(blob, "other entropy"));
}

void TestCredentialVault::keyFoldersAreTheUsersAlone_data()
{
    QTest::addColumn<QString>("setUp");
    // An empty setUp means no folder exists yet; the other rows make the program's folders first.
    QTest::newRow("made from nothing") << "";
    QTest::newRow("ours, made under umask 002") << "ours open";
    QTest::newRow("the program's folder another user's") << "foreign";
}

// The program's folders in the user's configuration folder lead to the key: made 0700 under umask 002,
// taken back when an earlier run left them open to the group, and never used when another user owns one.
void TestCredentialVault::keyFoldersAreTheUsersAlone()
{
    QFETCH(QString, setUp);
    // Handing a folder to another user needs chown, which only root may do, so any other user
    // skips this row.
    if (setUp == u"foreign" && ::geteuid() != 0)
        QSKIP("Only root can give a folder to another user here");
    const QString base = m_dir->filePath(QStringLiteral("config"));
    const QString organisation = base + QStringLiteral("/Org");
    const QString application = organisation + QStringLiteral("/App");
    const QString keyPath = application + QStringLiteral("/data-protection/user-v1.key");
    const auto mode = [](const QString &path) {
        // Reads the permission bits, including setuid, setgid and sticky, straight from stat, or
        // -1 if the path is missing, so the checks compare exact octal modes.
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    if (!setUp.isEmpty()) {
        QVERIFY(QDir().mkpath(application));
        // Opens the organisation and application folders to the group, as a run under a lax umask
        // could leave them. The foreign row also opens the application folder to all.
        QVERIFY(::chmod(QFile::encodeName(organisation).constData(), 0775) == 0);
        QVERIFY(::chmod(QFile::encodeName(application).constData(), setUp == u"foreign" ? 0777 : 0775) == 0);
    }
    if (setUp == u"foreign")
        QVERIFY(::chown(QFile::encodeName(application).constData(), 65534, 65534) == 0);

    // Given the configuration folder as well as the key path; the checks below cover each folder
    // from it down to the key.
    UserKeyProtection keys(keyPath, base);
    // Under umask 002 new folders would come out 0775 and files 0664, so the stricter modes
    // checked below must be set by protect itself. The old mask is restored straight after the
    // call.
    const mode_t previous = ::umask(002);
    QByteArray blob;
    QString thrown;
    try {
        blob = keys.protect("secret", "entropy", QString());
    } catch (const std::exception &error) {
        thrown = QString::fromUtf8(error.what());
    }
    ::umask(previous);
    if (setUp == u"foreign") {
        // On a foreign folder, protect throws this exact message, makes nothing inside the folder
        // and leaves its 0777 mode alone.
        QCOMPARE(thrown, QStringLiteral("data protection key unavailable"));
        QCOMPARE(QDir(application).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(mode(application), 0777);
        return;
    }
    QCOMPARE(thrown, QString());
    QCOMPARE(keys.unprotect(blob, "entropy"), QByteArray("secret"));
    for (const QString &folder : {organisation, application, QFileInfo(keyPath).absolutePath()})
        QCOMPARE(mode(folder), 0700);
    // The base folder is checked only in the row where the test did not make it, since mkpath in
    // the other rows gave it the default mode.
    if (setUp.isEmpty())
        QCOMPARE(mode(base), 0700);
    QCOMPARE(mode(keyPath), 0600);
}

QTEST_GUILESS_MAIN(TestCredentialVault)
#include "tst_credentialvault.moc"
