/*
 * Tests the pinned bundle and room readers from PetUpdates against fresh copies of the built-in K7
 * pack and Rooms folder. The pins are SHA-256 hex digests from MipoBuild. Each test runs on its
 * own copies, made by init under a new numbered folder. Edit functors change files or pins before
 * a reader is made; a refusal at creation is a thrown std::exception whose text is compared. A
 * refusal at read time comes back as ReadResult.error with empty bytes, while later swaps of the
 * entry file are caught on each read.
 */
#include "builtincontent.h"
#include "buildsettings.h"
#include "updates/pinnedreaders.h"

#include <QtCore/QJsonArray>
#include <QTest>

#include <functional>

// The built-in pack and room read through readers pinned to the digests compiled into the program.
class PinnedReadersTest : public QObject
{
    Q_OBJECT

    using Edit = std::function<bool(const QString &pack, const QString &room, QString &packPin, QString &roomPin)>;

    // Holds every round's copies for the whole run; its folder is removed only when the test
    // object is destroyed.
    QTemporaryDir m_temp;
    QString m_pack;
    QString m_room;
    // Counts init calls, so round 3 works in <temp>/3/K7 and <temp>/3/Rooms and never sees files
    // that an earlier test removed, linked or rewrote.
    int m_round = 0;

    // The digest compiled in for the built-in pack's manifest, passed as text to
    // createPinnedBundleReader.
    static QString packPin() { return QString::fromLatin1(MipoBuild::builtinPackSha256); }
    static QString roomPin() { return QString::fromLatin1(MipoBuild::builtinRoomSha256); }

    // Returns the exception text, or an empty string when the call returns normally, so a reader
    // that should have refused fails the QCOMPARE with an empty actual value.
    static QString thrown(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    }

    // Rewrites the entry file of a folder and repins it, as a build of the changed content would.
    static bool rewrite(const QString &path, const std::function<void(QJsonObject &)> &change, QString &pin)
    {
        // The object is read, changed and written back through BuiltInContent::indented, so the
        // pin matches the bytes actually written.
        QJsonObject object = BuiltInContent::readObject(path);
        change(object);
        const QByteArray bytes = BuiltInContent::indented(object);
        pin = sha256Hex(bytes);
        // Returns whether the write succeeded, so a failed write shows as a failed edit rather
        // than as a wrong message.
        return TestFiles::write(path, bytes);
    }

    static QString manifest(const QString &pack) { return pack + QStringLiteral("/manifest.json"); }
    static QString scene(const QString &room) { return room + QStringLiteral("/scene.json"); }

private slots:
    // Runs before every test function and copies both built-in sources into this round's folders;
    // a failed copy stops that test.
    void init()
    {
        ++m_round;
        m_pack = m_temp.path() + QStringLiteral("/%1/K7").arg(m_round);
        m_room = m_temp.path() + QStringLiteral("/%1/Rooms").arg(m_round);
        QVERIFY(BuiltInContent::copy(BuiltInContent::source(QStringLiteral("K7")), m_pack));
        QVERIFY(BuiltInContent::copy(BuiltInContent::source(QStringLiteral("Rooms")), m_room));
    }

    // Both readers are made with the compiled pins over the untouched copies, and every file read
    // must match the bytes on disk exactly.
    void servesTheBuiltInContent()
    {
        const PetPlayback::ResourceReader pack = PetUpdates::createPinnedBundleReader(packPin(), m_pack);
        const PetPlayback::ResourceReader room = PetUpdates::createPinnedRoomReader(roomPin(), m_room);
        for (const auto &[reader, folder, name] :
             {std::tuple {pack, m_pack, QStringLiteral("manifest.json")}, std::tuple {pack, m_pack, QStringLiteral("idle-p01.png")},
              std::tuple {pack, m_pack, QStringLiteral("dance.wav")}, std::tuple {pack, m_pack, QStringLiteral("room-base.png")},
              std::tuple {room, m_room, QStringLiteral("scene.json")}, std::tuple {room, m_room, QStringLiteral("room-sunny.png")}}) {
            // 32 * 1024 * 1024 = 33554432, the largest limit the reader accepts according to
            // refusedWhenRead_data.
            const PetPlayback::ReadResult read = reader(name, 32 * 1024 * 1024);
            QVERIFY2(read.error.isEmpty(), qPrintable(name + QLatin1String(": ") + read.error));
            QCOMPARE(read.bytes, TestFiles::read(folder + QLatin1Char('/') + name));
        }
    }

    void refusedWhenMade_data()
    {
        // Picks which reader is created: false for the pack reader, true for the room reader.
        QTest::addColumn<bool>("roomReader");
        // Each edit gets both folders and both pins by reference and returns false if its file
        // operation fails.
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");

        QTest::newRow("manifest changed by one byte") << false
            << Edit([](const QString &pack, const QString &, QString &, QString &) {
                   // Changes a byte at offset 40 but leaves the compiled pin as it was, so only
                   // the digest comparison can catch it.
                   return BuiltInContent::flipByte(manifest(pack), 40);
               })
            << "Bundled manifest pin mismatch";
        QTest::newRow("pin in upper-case hex") << false
            << Edit([](const QString &, const QString &, QString &pin, QString &) {
                   // The digest text is otherwise right, so the refusal shows the pin must be
                   // given in lower-case hex.
                   pin = pin.toUpper();
                   return true;
               })
            << "Compiled manifest pin required";
        QTest::newRow("no pin compiled in") << false
            << Edit([](const QString &, const QString &, QString &pin, QString &) {
                   pin.clear();
                   return true;
               })
            << "Compiled manifest pin required";
        QTest::newRow("pack folder missing") << false
            << Edit([](const QString &pack, const QString &, QString &, QString &) { return QDir(pack).removeRecursively(); })
            << "Bundle missing";
        QTest::newRow("pack folder is a file") << false
            << Edit([](const QString &pack, const QString &, QString &, QString &) {
                   // A plain file takes the folder's place, and it is refused with the same
                   // message as a missing folder.
                   return QDir(pack).removeRecursively() && TestFiles::write(pack, "K7");
               })
            << "Bundle missing";
        QTest::newRow("pack folder behind a link") << false
            << Edit([](const QString &pack, const QString &, QString &, QString &) {
                   // The real folder moves aside and a link takes its name, so the path resolves
                   // to the right content but is refused as a link.
                   return QDir().rename(pack, pack + QStringLiteral("-real"))
                       && QFile::link(pack + QStringLiteral("-real"), pack);
               })
            << "Symlink/junction rejected";
        QTest::newRow("room image with a folder part") << false
            << Edit([](const QString &pack, const QString &, QString &pin, QString &) {
                   // The manifest is repinned, so the hash passes and only the check on the
                   // roomScene base reference can refuse it.
                   return rewrite(manifest(pack), [](QJsonObject &object) {
                       QJsonObject room = object.value(QStringLiteral("roomScene")).toObject();
                       room.insert(QStringLiteral("base"), QStringLiteral("art/room-base.png"));
                       object.insert(QStringLiteral("roomScene"), room);
                   }, pin);
               })
            << "Unsafe bundled reference";
        // One name holds ".." inside it and the other has CON as its stem; neither has a slash,
        // and both must be refused.
        for (const QString &sound : {QStringLiteral("da..nce.wav"), QStringLiteral("CON.wav")}) {
            QTest::addRow("sound named %s", qPrintable(sound)) << false
                << Edit([sound](const QString &pack, const QString &, QString &pin, QString &) {
                       return rewrite(manifest(pack), [sound](QJsonObject &object) {
                           QJsonObject clips = object.value(QStringLiteral("clips")).toObject();
                           QJsonObject dance = clips.value(QStringLiteral("dance_brimo")).toObject();
                           dance.insert(QStringLiteral("audio"), sound);
                           clips.insert(QStringLiteral("dance_brimo"), dance);
                           object.insert(QStringLiteral("clips"), clips);
                       }, pin);
                   })
                << "Unsafe bundled reference";
        }
        QTest::newRow("manifest not a catalog") << false
            << Edit([](const QString &pack, const QString &, QString &pin, QString &) {
                   // Dropping clips leaves valid, correctly pinned JSON that is no longer a
                   // catalog.
                   return rewrite(manifest(pack), [](QJsonObject &object) { object.remove(QStringLiteral("clips")); }, pin);
               })
            << "Bundled catalog invalid";
        QTest::newRow("manifest with a repeated key") << false
            << Edit([](const QString &pack, const QString &, QString &pin, QString &) {
                   QByteArray bytes = TestFiles::read(manifest(pack));
                   // Inserts a member just after the first '{'; its trailing comma relies on the
                   // object having members after it, and the row expects a duplicate-key refusal.
                   bytes.insert(bytes.indexOf('{') + 1, "\"runtimeSchema\": 4,");
                   // Repinning the changed bytes means only duplicate-key detection can refuse the
                   // file.
                   pin = sha256Hex(bytes);
                   return TestFiles::write(manifest(pack), bytes);
               })
            << "Duplicate JSON key";

        QTest::newRow("scene changed by one byte") << true
            << Edit([](const QString &, const QString &room, QString &, QString &) {
                   return BuiltInContent::flipByte(scene(room), 20);
               })
            << "Bundled scene pin mismatch";
        QTest::newRow("scene pin too short") << true
            << Edit([](const QString &, const QString &, QString &, QString &pin) {
                   // A SHA-256 digest is 64 hex characters, so the pin drops to 63.
                   pin.chop(1);
                   return true;
               })
            << "Compiled scene pin required";
        QTest::newRow("room folder missing") << true
            << Edit([](const QString &, const QString &room, QString &, QString &) { return QDir(room).removeRecursively(); })
            << "Room bundle missing";
        QTest::newRow("sunny layer named .PNG") << true
            << Edit([](const QString &, const QString &room, QString &, QString &pin) {
                   return rewrite(scene(room), [](QJsonObject &object) {
                       // Only the case of the extension differs from the real file name, and the
                       // reference is still refused.
                       object.insert(QStringLiteral("sunny"), QStringLiteral("room-sunny.PNG"));
                   }, pin);
               })
            << "Unsafe bundled room reference";
        QTest::newRow("no sunny layer") << true
            << Edit([](const QString &, const QString &room, QString &, QString &pin) {
                   return rewrite(scene(room), [](QJsonObject &object) { object.remove(QStringLiteral("sunny")); }, pin);
               })
            << "Unsafe bundled room reference";
        QTest::newRow("base layer given as a number") << true
            << Edit([](const QString &, const QString &room, QString &, QString &pin) {
                   // A number where a file name string is expected is refused as an unsafe
                   // reference, not a type error.
                   return rewrite(scene(room), [](QJsonObject &object) { object.insert(QStringLiteral("base"), 7); }, pin);
               })
            << "Unsafe bundled room reference";
    }

    // Copies of the compiled pins go to the edit, which may change either one before the chosen
    // reader is made.
    void refusedWhenMade()
    {
        QFETCH(bool, roomReader);
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        QString pack = packPin();
        QString room = roomPin();
        // The edit must succeed, or the row would test an unchanged setup.
        QVERIFY(edit(m_pack, m_room, pack, room));
        const QString error = roomReader ? thrown([&] { PetUpdates::createPinnedRoomReader(room, m_room); })
                                         : thrown([&] { PetUpdates::createPinnedBundleReader(pack, m_pack); });
        QCOMPARE(error, message);
    }

    void refusedWhenRead_data()
    {
        QTest::addColumn<bool>("roomReader");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("message");

        // 33554432, the largest limit accepted; "a limit above 32 MiB" adds one to it.
        const qint64 any = 32 * 1024 * 1024;
        QTest::newRow("a file the manifest does not name") << false << "extra.png" << any << "Unsigned bundle reference";
        // The pack and room folders are siblings under the round folder, so this path reaches the
        // real scene file and is still refused.
        QTest::newRow("the room's scene through the pack") << false << "../Rooms/scene.json" << any
                                                            << "Unsigned bundle reference";
        // A name differing only in case is refused even where the file system could resolve it.
        QTest::newRow("a name in other case") << false << "IDLE-p01.png" << any << "Unsigned bundle reference";
        // The manifest exists and is named, but it is larger than 1000 bytes, so it is refused by
        // size.
        QTest::newRow("manifest above the caller's limit") << false << "manifest.json" << qint64(1000)
                                                           << "Missing, special or oversized resource";
        QTest::newRow("a limit of nothing") << false << "idle-p01.png" << qint64(0) << "Read limit out of range";
        QTest::newRow("a limit above 32 MiB") << false << "idle-p01.png" << any + 1 << "Read limit out of range";
        QTest::newRow("a room file scene.json does not name") << true << "extra.png" << any
                                                              << "Unsigned bundled room reference";
        QTest::newRow("a pack file through the room") << true << "idle-p01.png" << any
                                                      << "Unsigned bundled room reference";
    }

    void refusedWhenRead()
    {
        QFETCH(bool, roomReader);
        QFETCH(QString, name);
        QFETCH(qint64, limit);
        QFETCH(QString, message);
        // extra.png really exists in both folders, so its refusal comes from it not being named,
        // not from it being missing.
        QVERIFY(TestFiles::write(m_pack + QStringLiteral("/extra.png"), BuiltInContent::png(8, 8)));
        QVERIFY(TestFiles::write(m_room + QStringLiteral("/extra.png"), BuiltInContent::png(8, 8)));
        // Readers are made with the compiled pins over unedited copies, so creation succeeds and
        // only the read is tested.
        const PetPlayback::ResourceReader reader = roomReader ? PetUpdates::createPinnedRoomReader(roomPin(), m_room)
                                                              : PetUpdates::createPinnedBundleReader(packPin(), m_pack);
        const PetPlayback::ReadResult read = reader(name, limit);
        QCOMPARE(read.error, message);
        // Every refused read must also return no bytes.
        QVERIFY(read.bytes.isEmpty());
    }

    // The entry file vouches for the rest, so swapping it after the reader was made is caught on
    // every later read; the files it names are served as they are found.
    void entryFileSwappedAfterwards()
    {
        const PetPlayback::ResourceReader pack = PetUpdates::createPinnedBundleReader(packPin(), m_pack);
        const PetPlayback::ResourceReader room = PetUpdates::createPinnedRoomReader(roomPin(), m_room);
        QVERIFY(BuiltInContent::flipByte(manifest(m_pack), 40));
        QVERIFY(BuiltInContent::flipByte(scene(m_room), 20));
        // A second round shows the refusal stays in force after the first failed read.
        for (int round = 0; round < 2; ++round) {
            // 262144 bytes (256 KiB) for the manifest and 65536 (64 KiB) for the scene.
            QCOMPARE(pack(QStringLiteral("manifest.json"), 262144).error, QStringLiteral("Bundled integrity/session changed"));
            QCOMPARE(room(QStringLiteral("scene.json"), 65536).error, QStringLiteral("Room integrity/session changed"));
        }

        const QByteArray swapped = BuiltInContent::png(16, 16);
        QVERIFY(TestFiles::write(m_pack + QStringLiteral("/idle-p01.png"), swapped));
        // The replacement image is served as found; 1 << 20 gives a 1 MiB limit.
        QCOMPARE(pack(QStringLiteral("idle-p01.png"), 1 << 20).bytes, swapped);
    }
};

// Generates a main() that runs the tests without a GUI application; the .moc include is needed for
// the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(PinnedReadersTest)
#include "tst_pinnedreaders.moc"
