/*
 * Checks that opening a stored release gives a ContentSnapshot only when the release's tree on
 * disk matches its signed content exactly, and that each kind of damage is refused with its own
 * exact message. Each test starts from a fresh rig that publishes and activates release 1. That
 * release has a module K7, holding a manifest and a 16-byte page, and a second module, cozy-room.
 * The tests then use the store's openRelease, the resource readers a snapshot hands out, and the
 * reader lease entries that snapshots and readers keep alive. Several tests end by checking that
 * no lease is left, so a refused open and a dropped snapshot must both release theirs.
 */
#include "testfiles.h"
#include "updatesrig.h"

#include "updates/storedrelease.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using PetUpdates::ContentSnapshot;

class TestContentSnapshot : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init and dropped by cleanup, so each test function gets its own root with one
    // active release.
    std::unique_ptr<UpdatesRig> m_rig;
    // ID of the active release, as returned by publishAndActivate; releaseDirectory and
    // openRelease both take it.
    QString m_id;

    // The K7 module's folder inside the active release. The damage cases and the reader tests aim
    // at files in it.
    QString moduleDirectory() const { return m_rig->releaseDirectory(m_id) + QStringLiteral("/K7"); }

private slots:
    void init()
    {
        m_rig = std::make_unique<UpdatesRig>();
        // The rig must start before anything can be published; a failed start stops this test
        // function here.
        QVERIFY(m_rig->start());
        // Its number is the sequence that emptyAndUnknown later reads back through require().
        ReleaseFixture release(1);
        // K7's page holds exactly 16 bytes, which the grown, shrunk and limit cases count on.
        // cozy-room's scene.json lets the reader tests show that K7's reader cannot reach another
        // module's file.
        release.module(QStringLiteral("K7"))
            .file(QStringLiteral("manifest.json"), "{\"pack\":\"K7\"}")
            .file(QStringLiteral("Page_01.png"), "sixteen bytes!!!")
            .module(QStringLiteral("cozy-room"), QStringLiteral("room.scene"))
            .file(QStringLiteral("scene.json"), "{}");
        // An empty ID means publishing or activation failed, and every later step would be
        // meaningless.
        m_id = m_rig->publishAndActivate(release);
        QVERIFY(!m_id.isEmpty());
        // Publishing and activating leave no lease behind, so later lease counts start from zero.
        QCOMPARE(m_rig->leaseEntries(), QStringList());
    }

    void cleanup()
    {
        // Drops the rig before the next init builds a new one.
        m_rig.reset();
    }

    // Each row names one damage made to the release tree and the exact message openRelease must
    // throw for it. A missing module folder is reported as unexpected release entries, while a
    // plain file in its place is reported as a missing module directory.
    void damagedTrees_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("extra file in the release") << QStringLiteral("extra release entry") << QStringLiteral("Unexpected release entries");
        QTest::newRow("extra hidden file in the release") << QStringLiteral("hidden release entry") << QStringLiteral("Unexpected release entries");
        QTest::newRow("module directory missing") << QStringLiteral("no module") << QStringLiteral("Unexpected release entries");
        // "k7" differs from "K7" only in letter case. This is expected to be refused as an unsafe
        // tree, not as an entry mismatch.
        QTest::newRow("module directory renamed") << QStringLiteral("renamed module") << QStringLiteral("Unsafe release tree");
        QTest::newRow("module directory a link") << QStringLiteral("linked module") << QStringLiteral("Unsafe release tree");
        QTest::newRow("module directory a file") << QStringLiteral("module file") << QStringLiteral("Module directory missing");
        QTest::newRow("extra file in a module") << QStringLiteral("extra module entry") << QStringLiteral("Unexpected module entries");
        // Such an extra name must still be seen, although Qt's own listing skips it.
        QTest::newRow("extra file in a module named in no UTF-8") << QStringLiteral("raw module entry") << QStringLiteral("Unexpected module entries");
        QTest::newRow("a file renamed to no UTF-8") << QStringLiteral("raw file name") << QStringLiteral("Unsafe module tree");
        QTest::newRow("file missing in a module") << QStringLiteral("missing file") << QStringLiteral("Unexpected module entries");
        QTest::newRow("file replaced by a link") << QStringLiteral("linked file") << QStringLiteral("Unsafe module tree");
        QTest::newRow("file replaced by a FIFO") << QStringLiteral("fifo") << QStringLiteral("Unsafe module tree");
        QTest::newRow("file name in other case") << QStringLiteral("case") << QStringLiteral("Unsafe module tree");
        // This damage keeps the 16-byte size, so only the digest comparison can catch it.
        QTest::newRow("content changed, size kept") << QStringLiteral("changed") << QStringLiteral("Stored resource digest/size mismatch");
        // Growing to 17 bytes and shrinking to 15 give different messages: a file over its signed
        // size is reported as oversized, while a shorter one reaches the digest/size comparison.
        QTest::newRow("file grown by a byte") << QStringLiteral("grown") << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("file shrunk by a byte") << QStringLiteral("shrunk") << QStringLiteral("Stored resource digest/size mismatch");
        QTest::newRow("document a link") << QStringLiteral("linked document") << QStringLiteral("Symlink/junction rejected");
        // With the whole release folder gone, the failure is reported as a missing resource.
        QTest::newRow("release directory missing") << QStringLiteral("no release") << QStringLiteral("Missing, special or oversized resource");
    }

    void damagedTrees()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString release = m_rig->releaseDirectory(m_id);
        const QString module = moduleDirectory();
        const QString page = module + QStringLiteral("/Page_01.png");
        // A path in the rig's temporary folder, outside the release. It becomes the real target
        // whenever a folder or file is replaced by a link.
        const QString elsewhere = m_rig->temp.path() + QStringLiteral("/elsewhere");
        if (damage == QLatin1String("extra release entry")) {
            QVERIFY(TestFiles::write(release + QStringLiteral("/notes.txt"), "x"));
        } else if (damage == QLatin1String("hidden release entry")) {
            QVERIFY(TestFiles::write(release + QStringLiteral("/.notes"), "x"));
        } else if (damage == QLatin1String("no module")) {
            QVERIFY(QDir(module).removeRecursively());
        } else if (damage == QLatin1String("renamed module")) {
            QVERIFY(QDir().rename(module, release + QStringLiteral("/k7")));
        } else if (damage == QLatin1String("linked module")) {
            // Moves the module folder out of the release, then puts a symlink at its old path, so
            // the same content is reachable only through a link.
            QVERIFY(QDir().rename(module, elsewhere));
            QVERIFY(QFile::link(elsewhere, module));
        } else if (damage == QLatin1String("module file")) {
            QVERIFY(QDir(module).removeRecursively());
            // A regular file named K7 now sits where the module folder belongs.
            QVERIFY(TestFiles::write(module, "x"));
        } else if (damage == QLatin1String("extra module entry")) {
            QVERIFY(TestFiles::write(module + QStringLiteral("/page_02.png"), "x"));
        } else if (damage == QLatin1String("raw module entry")) {
            // Qt's listing skips such a name; the store's sees it.
            const int fd = ::open((QFile::encodeName(module) + "/\xff\xfe.png").constData(), O_CREAT | O_WRONLY, 0600);
            // POSIX open with raw bytes is used because the name is not valid UTF-8 and cannot be
            // built through QString.
            QVERIFY(fd >= 0);
            ::close(fd);
        } else if (damage == QLatin1String("raw file name")) {
            // The signed page survives, but only under a name that is not valid UTF-8; POSIX
            // rename takes the raw bytes.
            QCOMPARE(::rename(QFile::encodeName(page).constData(), (QFile::encodeName(module) + "/\xff\xfe.png").constData()), 0);
        } else if (damage == QLatin1String("missing file")) {
            QVERIFY(QFile::remove(page));
        } else if (damage == QLatin1String("linked file")) {
            // The link's target holds exactly the signed content.
            QVERIFY(QFile::rename(page, elsewhere));
            // The page's path becomes a symlink, so the content is intact but reached through a
            // link.
            QVERIFY(QFile::link(elsewhere, page));
        } else if (damage == QLatin1String("fifo")) {
            QVERIFY(QFile::remove(page));
            // The page is removed first because mkfifo fails on an existing path.
            QCOMPARE(::mkfifo(QFile::encodeName(page).constData(), 0600), 0);
        } else if (damage == QLatin1String("case")) {
            // On a case-sensitive file system this leaves a differently named entry holding the
            // signed content.
            QVERIFY(QFile::rename(page, module + QStringLiteral("/page_01.png")));
        } else if (damage == QLatin1String("changed")) {
            QVERIFY(UpdatesRig::damage(page, 15));
        } else if (damage == QLatin1String("grown")) {
            // 17 bytes, one more than the signed 16.
            QVERIFY(TestFiles::write(page, "sixteen bytes!!!!"));
        } else if (damage == QLatin1String("shrunk")) {
            // 15 bytes, one fewer than the signed 16.
            QVERIFY(TestFiles::write(page, "sixteen bytes!!"));
        } else if (damage == QLatin1String("linked document")) {
            QVERIFY(QFile::rename(release + QStringLiteral("/release.json"), elsewhere));
            // The document keeps its bytes but is reached through a symlink.
            QVERIFY(QFile::link(elsewhere, release + QStringLiteral("/release.json")));
        } else if (damage == QLatin1String("no release")) {
            QVERIFY(QDir(release).removeRecursively());
        }
        // The exact message is compared, so each damage must be caught by the check the row names,
        // not merely by some check.
        QCOMPARE(thrownBy([this] { m_rig->store().openRelease(m_id); }), message);
        // A refused open must not leave a lease entry behind.
        QCOMPARE(m_rig->leaseEntries(), QStringList());
    }

    // Every byte of the stored document and of one module file, each with its lowest bit flipped
    // (the document check itself is tried with every bit in its own test).
    void everyFlippedByteOfAStoredReleaseIsRefused()
    {
        const QString document = m_rig->releaseDirectory(m_id) + QStringLiteral("/release.json");
        const QString page = moduleDirectory() + QStringLiteral("/Page_01.png");
        // Kept so the end of the test can confirm that the refused opens did not rewrite
        // state.json.
        const QByteArray state = TestFiles::read(m_rig->statePath());
        for (const QString &path : {page, document}) {
            const QByteArray original = TestFiles::read(path);
            // For the 16-byte page that is 16 opens, each of which must be refused.
            for (qsizetype byte = 0; byte < original.size(); ++byte) {
                QByteArray changed = original;
                // XOR with 0x01 flips the lowest bit; for example 's' (0x73) becomes 'r' (0x72).
                changed[byte] = char(changed.at(byte) ^ 0x01);
                // Starting each change from the original means exactly one byte differs per
                // attempt.
                QVERIFY(TestFiles::write(path, changed));
                // An empty message means the open succeeded, which is the failure this loop looks
                // for.
                if (thrownBy([this] { m_rig->store().openRelease(m_id); }).isEmpty())
                    QFAIL(qPrintable(QStringLiteral("%1: byte %2 flipped is accepted").arg(path).arg(byte)));
            }
            // The file is restored before the next path, so the document's flips are tried against
            // an intact page.
            QVERIFY(TestFiles::write(path, original));
        }
        // With both files restored, the release opens again.
        QCOMPARE(m_rig->store().openRelease(m_id).releaseId(), m_id);
        // None of the refused opens may have changed state.json.
        QCOMPARE(TestFiles::read(m_rig->statePath()), state);
        QCOMPARE(m_rig->leaseEntries(), QStringList());
    }

    void anotherReleasesDocument()
    {
        // A well-formed ID with a different sequence.
        const QString stranger = QStringLiteral("7-0123456789abcdef");
        // The folder named after the stranger now holds release 1's signed document, so the path
        // and the document's identity disagree.
        QVERIFY(QDir().rename(m_rig->releaseDirectory(m_id), m_rig->releaseDirectory(stranger)));
        QCOMPARE(thrownBy([&] { m_rig->store().openRelease(stranger); }), QStringLiteral("Release path identity mismatch"));
        // Refused as unsafe IDs, in order: a parent step, a sequence with a leading zero,
        // uppercase hex and a name not in sequence-dash-hex form.
        for (const QString &unsafe : {QStringLiteral("../1-0123456789abcdef"), QStringLiteral("01-0123456789abcdef"),
                                      QStringLiteral("1-0123456789ABCDEF"), QStringLiteral("stage-1")})
            QCOMPARE(thrownBy([&] { m_rig->store().openRelease(unsafe); }), QStringLiteral("Unsafe release ID"));
        QCOMPARE(m_rig->leaseEntries(), QStringList());
    }

    void leasesLastAsLongAsTheirHolders()
    {
        ContentSnapshot first = m_rig->store().openRelease(m_id);
        ContentSnapshot second = m_rig->store().openRelease(m_id);
        // Two opens of the same release hold two separate leases.
        const QStringList leases = m_rig->leaseEntries();
        QCOMPARE(leases.size(), 2);
        for (const QString &lease : leases)
            QVERIFY(lease.startsWith(m_id + QLatin1Char('-')));
        QVERIFY(leases.at(0) != leases.at(1));

        // A copy shares its source's lease; it does not add a third.
        const ContentSnapshot copy = first;
        PetPlayback::ResourceReader reader = second.reader(QStringLiteral("K7"));
        // first's lease stays because copy still holds it.
        first = {};
        QCOMPARE(m_rig->leaseEntries().size(), 2);
        // second's lease stays because the reader taken from it still holds it.
        second = {};
        // The reader alone keeps its release leased and keeps working.
        QCOMPARE(m_rig->leaseEntries().size(), 2);
        // The reader still reads, with a 1000-byte limit above the manifest's size.
        QCOMPARE(reader(QStringLiteral("manifest.json"), 1000).bytes, QByteArray("{\"pack\":\"K7\"}"));
        reader = {};
        // With the reader gone, second's lease is removed; the one left belongs to copy.
        QCOMPARE(m_rig->leaseEntries().size(), 1);
        QCOMPARE(copy.releaseId(), m_id);
    }

    // Each row passes a path and a byte limit to K7's reader and gives either the expected bytes
    // or the expected error. Names are exact and case-sensitive, relative to the module, and paths
    // stepping out of it are not listed.
    void moduleReaders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("signed file") << QStringLiteral("Page_01.png") << qint64(16) << QByteArray("sixteen bytes!!!") << QString();
        QTest::newRow("other letter case") << QStringLiteral("page_01.png") << qint64(100) << QByteArray() << QStringLiteral("Resource is not signed-listed");
        QTest::newRow("another module's file") << QStringLiteral("scene.json") << qint64(100) << QByteArray() << QStringLiteral("Resource is not signed-listed");
        QTest::newRow("path out of the module") << QStringLiteral("../cozy-room/scene.json") << qint64(100) << QByteArray() << QStringLiteral("Resource is not signed-listed");
        QTest::newRow("the document") << QStringLiteral("../release.json") << qint64(100) << QByteArray() << QStringLiteral("Resource is not signed-listed");
        // A limit of 0 and a limit of 32 MiB + 1 (33554433) are refused as invalid bounds. A limit
        // of 15 is valid but under the page's 16 bytes, so it gets the shorter message.
        QTest::newRow("limit 0") << QStringLiteral("Page_01.png") << qint64(0) << QByteArray() << QStringLiteral("Resource session changed or invalid bound");
        QTest::newRow("limit 32 MiB + 1") << QStringLiteral("Page_01.png") << qint64(33554433) << QByteArray() << QStringLiteral("Resource session changed or invalid bound");
        QTest::newRow("16 bytes under a limit of 15") << QStringLiteral("Page_01.png") << qint64(15) << QByteArray() << QStringLiteral("Resource session changed");
    }

    void moduleReaders()
    {
        QFETCH(QString, path);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        // The snapshot from openRelease is a temporary; the reader alone keeps the release leased
        // while it is used.
        const PetPlayback::ResourceReader reader = m_rig->store().openRelease(m_id).reader(QStringLiteral("K7"));
        const PetPlayback::ReadResult read = reader(path, limit);
        QCOMPARE(read.error, error);
        // On an error the bytes are empty, as every error row expects.
        QCOMPARE(read.bytes, bytes);
    }

    void signedSizeBoundsTheRead()
    {
        // Published as sequence 2 beside the active release 1. The reader comes from the snapshot
        // in the publish result.
        ReleaseFixture release(2);
        // 2 MiB of 'b' bytes.
        release.module(QStringLiteral("K7")).file(QStringLiteral("big.bin"), QByteArray(2 * 1048576, 'b'));
        const PetPlayback::ResourceReader reader = m_rig->publish(release).value.snapshot.reader(QStringLiteral("K7"));
        // The whole signed file is read and verified; the caller's limit only refuses the result.
        QCOMPARE(reader(QStringLiteral("big.bin"), 1048576).error, QStringLiteral("Resource session changed"));
        // A limit equal to the signed size exactly is accepted.
        QCOMPARE(reader(QStringLiteral("big.bin"), 2097152).bytes, QByteArray(2097152, 'b'));
    }

    void damagedFileThroughAReader()
    {
        const PetPlayback::ResourceReader reader = m_rig->store().openRelease(m_id).reader(QStringLiteral("K7"));
        // The damage comes after the reader exists, so the read itself must detect it, not only
        // openRelease.
        QVERIFY(UpdatesRig::damage(moduleDirectory() + QStringLiteral("/Page_01.png")));
        const PetPlayback::ReadResult read = reader(QStringLiteral("Page_01.png"), 100);
        QCOMPARE(read.error, QStringLiteral("Stored resource digest/size mismatch"));
        QVERIFY(read.bytes.isEmpty());
    }

    void emptyAndUnknown()
    {
        // A default-constructed snapshot belongs to no release.
        const ContentSnapshot empty;
        QVERIFY(empty.isEmpty());
        QCOMPARE(empty.releaseId(), QString());
        // An empty snapshot refuses to hand out a reader with a session mismatch, while require
        // reports it as empty.
        QCOMPARE(thrownBy([&] { empty.reader(QStringLiteral("K7")); }), QStringLiteral("Snapshot session mismatch"));
        QCOMPARE(thrownBy([&] { empty.require(); }), QStringLiteral("Empty snapshot"));
        const ContentSnapshot snapshot = m_rig->store().openRelease(m_id);
        // Module names are case-sensitive: "k7" is not found although "K7" exists.
        QCOMPARE(thrownBy([&] { snapshot.reader(QStringLiteral("k7")); }), QStringLiteral("Module not present"));
        // require returns the release's sequence (1, from the fixture) and the instance ID of the
        // store that opened it.
        QCOMPARE(snapshot.require().sequence, qint64(1));
        QCOMPARE(snapshot.require().storeInstanceId, m_rig->store().instanceId());
    }
};

QTEST_GUILESS_MAIN(TestContentSnapshot)
#include "tst_contentsnapshot.moc"
