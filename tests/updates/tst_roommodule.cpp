/*
 * Tests PetUpdates::validateRoomModule on downloaded room modules and loadRoomModule on the
 * bundled room. The Room fixture holds a minimal valid scene with two 256 × 256 PNG layers. Each
 * data row is a Change that edits the Room before validate() writes scene.json, signs every file
 * present and validates from an in-memory reader. The thrown message is compared with the row's,
 * where an empty message means the module is accepted, and the returned scene is then checked.
 * Bundled-room tests copy the Rooms folder into a new temporary subfolder, may edit it, and load
 * it against the build's pinned scene digest.
 */
#include "builtincontent.h"
#include "buildsettings.h"
#include "updates/roommodule.h"

#include <QtCore/QJsonArray>
#include <QTest>

#include <functional>

using PetUpdates::ContentFile;
using PetUpdates::ContentModule;

namespace {

QString thrown(const std::function<void()> &call)
{
    // Returns what() of any std::exception the call throws, or an empty string when it returns
    // normally, so one comparison covers both outcomes.
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

QJsonObject point(double x, double y)
{
    // A point as a JSON object with exactly x and y members, the only form the lamp rows accept.
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QJsonArray polygon(int points)
{
    // Vertices alternate x between 0 and 1 and step y through 0, 0.5 and 1. For four points that
    // gives (0,0), (1,0.5), (0,1), (1,0), so every coordinate stays inside the unit square.
    QJsonArray array;
    for (int i = 0; i < points; ++i)
        array.append(point(double(i % 2), double(i % 3) / 2.0));
    return array;
}

QJsonArray polygons(int count, int points = 4)
{
    // count polygons of points vertices each; four vertices by default.
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(polygon(points));
    return array;
}

// A downloaded room module: its signed names and the bytes its reader serves.
struct Room
{
    // The file list starts empty, so validate() fills it from files. A row can change id or
    // schemaVersion to test unknown modules.
    ContentModule module {QStringLiteral("cozy-room"), QStringLiteral("room.scene"), 1, {}};
    // Edited by Change rows before validate() serialises it into scene.json.
    QJsonObject scene;
    // Every entry here is signed and served by name, so adding or removing an entry changes what
    // the validator sees.
    QMap<QString, QByteArray> files;
    QByteArray sceneBytes; // in place of the scene object when set

    Room()
    {
        // Defaults sit on accepted edges: 256 is the smallest accepted width and height, one
        // window, no sun patches, and a lamp inside the unit square with a radius between 0.02 and
        // 0.5.
        scene = {{QStringLiteral("schemaVersion"), 1},
                 {QStringLiteral("title"), QStringLiteral("窗边小屋")},
                 {QStringLiteral("width"), 256},
                 {QStringLiteral("height"), 256},
                 {QStringLiteral("base"), QStringLiteral("base.png")},
                 {QStringLiteral("sunny"), QStringLiteral("sunny.png")},
                 {QStringLiteral("windows"), polygons(1)},
                 {QStringLiteral("sunPatches"), polygons(0)},
                 {QStringLiteral("lamp"), point(0.8, 0.4)},
                 {QStringLiteral("lampRadius"), 0.3}};
        // The layers match the scene's 256 × 256, since a layer of another size fails with a
        // geometry mismatch.
        files.insert(QStringLiteral("base.png"), BuiltInContent::png(256, 256, 0xff203040));
        files.insert(QStringLiteral("sunny.png"), BuiltInContent::png(256, 256, 0xfff0d070));
    }

    // Sizes both layers to the scene and signs every file present.
    void resize(int width, int height)
    {
        scene.insert(QStringLiteral("width"), width);
        scene.insert(QStringLiteral("height"), height);
        // The layers are regenerated at the new size, so rows that change the size test the
        // dimension rules and not a layer mismatch.
        files.insert(QStringLiteral("base.png"), BuiltInContent::png(width, height, 0xff203040));
        files.insert(QStringLiteral("sunny.png"), BuiltInContent::png(width, height, 0xfff0d070));
    }

    QJsonObject validate()
    {
        // scene.json is written here, after every Change, so the scene's last edits are what gets
        // signed. Raw sceneBytes take its place for rows that need JSON that QJsonDocument would
        // not produce.
        files.insert(QStringLiteral("scene.json"), sceneBytes.isEmpty() ? QJsonDocument(scene).toJson() : sceneBytes);
        // Signing happens only while the list is empty. Each file in the map's sorted key order
        // gets its lower-case hex SHA-256 and size, which includes any extra file a row added.
        if (module.files.isEmpty()) {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                module.files.append(ContentFile {it.key(), sha256Hex(it.value()), it.value().size()});
        }
        // The reader gets its own copy of the map, so it does not depend on the Room after
        // validate returns.
        const QMap<QString, QByteArray> served = files;
        return PetUpdates::validateRoomModule(module, [served](const QString &name, qint64 limit) {
            const QByteArray bytes = served.value(name);
            // Absent or empty names and any file longer than the caller's limit are refused with
            // an error instead of bytes.
            if (bytes.isEmpty() || bytes.size() > limit)
                return PetPlayback::ReadResult {QByteArray(), QStringLiteral("Missing, special or oversized resource")};
            return PetPlayback::ReadResult {bytes, QString()};
        });
    }
};

using Change = std::function<void(Room &)>;

Change set(const char *key, const QJsonValue &value)
{
    // The key is turned into a QString once, when the row is built, and each run inserts or
    // replaces that one scene member.
    return [key = QString::fromLatin1(key), value](Room &room) { room.scene.insert(key, value); };
}

} // namespace

class RoomModuleTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    // Incremented per copy, so every bundled-room test loads from a folder no earlier test
    // touched.
    int m_round = 0;

    QString builtInCopy()
    {
        const QString folder = m_temp.path() + QStringLiteral("/%1/Rooms").arg(++m_round);
        // An empty path means the copy failed.
        return BuiltInContent::copy(BuiltInContent::source(QStringLiteral("Rooms")), folder) ? folder : QString();
    }

private slots:
    void roomModule_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");

        // Sixty copies of one non-ASCII character are accepted and 61 are refused, so the title
        // limit counts characters and not UTF-8 bytes.
        const QString title60(60, QChar(0x5c4b));
        QTest::newRow("the smallest room") << Change([](Room &) {}) << QString();
        // 2048 × 768 is 1572864 pixels and is accepted, while 2048 × 769 is 1574912 and is
        // refused. Both sizes are within the per-side range, so only the total pixel count
        // separates them.
        QTest::newRow("2048 x 768 pixels") << Change([](Room &room) { room.resize(2048, 768); }) << QString();
        QTest::newRow("2048 x 769 pixels") << Change([](Room &room) { room.resize(2048, 769); })
                                           << "Room runtime pixel limit exceeded";
        // Each side must be a whole number from 256 to 2048; 255, 2049 and 256.5 are all refused
        // as integer metadata.
        QTest::newRow("255 wide") << Change([](Room &room) { room.resize(255, 256); }) << "Invalid integer metadata";
        QTest::newRow("2049 wide") << Change([](Room &room) { room.resize(2049, 256); }) << "Invalid integer metadata";
        QTest::newRow("width 256.5") << set("width", 256.5) << "Invalid integer metadata";
        QTest::newRow("schema 2") << set("schemaVersion", 2) << "Invalid integer metadata";
        QTest::newRow("60-character title") << set("title", title60) << QString();
        QTest::newRow("61-character title") << set("title", title60 + QChar(0x5c4b)) << "Invalid room metadata";
        QTest::newRow("title a number") << set("title", 3) << "Invalid room metadata";
        QTest::newRow("empty title") << set("title", QString()) << "Invalid room metadata";
        // Windows must number from 1 to 12, and a polygon with 2 points is refused while 32 is
        // accepted and 33 is refused.
        QTest::newRow("no windows") << set("windows", QJsonArray()) << "Invalid room geometry";
        QTest::newRow("12 windows") << set("windows", polygons(12)) << QString();
        QTest::newRow("13 windows") << set("windows", polygons(13)) << "Invalid room geometry";
        QTest::newRow("window of 2 points") << set("windows", polygons(1, 2)) << "Invalid room geometry";
        QTest::newRow("window of 32 points") << set("windows", polygons(1, 32)) << QString();
        QTest::newRow("window of 33 points") << set("windows", polygons(1, 33)) << "Invalid room geometry";
        // Sun patches may be absent, as in the default scene, but 13 are refused like 13 windows.
        QTest::newRow("13 sun patches") << set("sunPatches", polygons(13)) << "Invalid room geometry";
        // Lamp coordinates may lie on the unit square's edges, but even 1.0000001 is outside.
        QTest::newRow("lamp at the corners") << set("lamp", point(0, 1)) << QString();
        QTest::newRow("lamp just outside") << set("lamp", point(1.0000001, 0.5)) << "Invalid room geometry";
        QTest::newRow("lamp with a third member")
            << set("lamp", QJsonObject {{"x", 0.5}, {"y", 0.5}, {"z", 0.5}}) << "Invalid room geometry";
        QTest::newRow("lamp as an array") << set("lamp", QJsonArray {0.5, 0.5}) << "Invalid room geometry";
        // The radius range 0.02 to 0.5 is inclusive at both ends.
        QTest::newRow("lamp radius 0.02") << set("lampRadius", 0.02) << QString();
        QTest::newRow("lamp radius 0.5") << set("lampRadius", 0.5) << QString();
        QTest::newRow("lamp radius 0.019") << set("lampRadius", 0.019) << "Invalid room geometry";
        QTest::newRow("lamp radius 0.51") << set("lampRadius", 0.51) << "Invalid room geometry";
        QTest::newRow("an unknown key") << set("mood", QStringLiteral("sunny")) << "Unknown metadata field";
        // The scene's bounds come before its keys are looked at.
        QTest::newRow("every polygon at its most points") << Change([](Room &room) {
            room.scene.insert(QStringLiteral("windows"), polygons(12, 32));
            room.scene.insert(QStringLiteral("sunPatches"), polygons(12, 32));
        }) << QString();
        // The "mood" key is also unknown, yet these rows expect the JSON bound message instead of
        // "Unknown metadata field".
        QTest::newRow("an unknown key nested past the depth")
            << set("mood", QJsonArray {QJsonArray {QJsonArray {QJsonArray {QJsonArray()}}}}) << "JSON nesting exceeds bound";
        // 4096 zero values in a single array.
        QTest::newRow("an unknown key past the values")
            << set("mood", QJsonArray::fromVariantList(QVariantList(4096, 0))) << "JSON value count exceeds bound";
        // 1025 characters in a single string.
        QTest::newRow("an unknown string past the length") << set("mood", QString(1025, u'a')) << "JSON string exceeds bound";
        QTest::newRow("no lamp") << Change([](Room &room) { room.scene.remove(QStringLiteral("lamp")); })
                                 << "Missing metadata field";
        // Names are matched case-sensitively: a file signed as sunny.PNG does not count as a PNG
        // layer.
        QTest::newRow("layer named .PNG") << Change([](Room &room) {
            room.files.insert(QStringLiteral("sunny.PNG"), room.files.take(QStringLiteral("sunny.png")));
            room.scene.insert(QStringLiteral("sunny"), QStringLiteral("sunny.PNG"));
        }) << "Room image missing from signed release";
        QTest::newRow("layer not signed") << set("base", QStringLiteral("other.png"))
                                          << "Room image missing from signed release";
        // A layer name containing a folder part does not match the plain signed file names.
        QTest::newRow("layer with a folder part") << set("base", QStringLiteral("art/base.png"))
                                                  << "Room image missing from signed release";
        // A declared baseSHA256 is accepted only as the lower-case hex digest; the same digest in
        // upper case is a mismatch.
        QTest::newRow("declared digest matches") << Change([](Room &room) {
            room.scene.insert(QStringLiteral("baseSHA256"), sha256Hex(room.files.value(QStringLiteral("base.png"))));
        }) << QString();
        QTest::newRow("declared digest in upper case") << Change([](Room &room) {
            room.scene.insert(QStringLiteral("baseSHA256"),
                              sha256Hex(room.files.value(QStringLiteral("base.png"))).toUpper());
        }) << "Room plaintext digest mismatch";
        QTest::newRow("layer of another size") << Change([](Room &room) {
            room.files.insert(QStringLiteral("sunny.png"), BuiltInContent::png(256, 257));
        }) << "PNG geometry/frame count mismatch";
        // Same size and colour, but the bytes are written in another image format under a .png
        // name.
        QTest::newRow("JPEG named .png") << Change([](Room &room) {
            room.files.insert(QStringLiteral("base.png"), BuiltInContent::png(256, 256, 0xff203040, "JPEG"));
        }) << "PNG geometry/frame count mismatch";
        QTest::newRow("truncated PNG") << Change([](Room &room) {
            // Only the first 120 bytes remain, which are still PNG bytes but cannot be decoded.
            room.files.insert(QStringLiteral("base.png"), room.files.value(QStringLiteral("base.png")).left(120));
        }) << "PNG decode failed";
        QTest::newRow("a fourth signed file") << Change([](Room &room) {
            // The extra file is signed along with the rest, so it is refused only for being
            // unexpected.
            room.files.insert(QStringLiteral("notes.txt"), "spare");
        }) << "Unexpected room resources";
        // A downloaded module may use one file for both layers; builtInRoomRefused shows the
        // bundled room may not.
        QTest::newRow("both layers one file") << Change([](Room &room) {
            room.files.remove(QStringLiteral("sunny.png"));
            room.scene.insert(QStringLiteral("sunny"), QStringLiteral("base.png"));
        }) << QString();
        QTest::newRow("another module id") << Change([](Room &room) { room.module.id = QStringLiteral("attic"); })
                                           << "Unknown room module";
        QTest::newRow("schema version 2 module") << Change([](Room &room) { room.module.schemaVersion = 2; })
                                                 << "Unknown room module";
        // 65537 bytes is one past 64 KiB. The reader refuses it, which is reported as "Module
        // resource unreadable".
        QTest::newRow("scene above 64 KiB") << Change([](Room &room) { room.sceneBytes = QByteArray(65537, ' '); })
                                            << "Module resource unreadable";
        QTest::newRow("scene with a repeated key") << Change([](Room &room) {
            room.sceneBytes = QJsonDocument(room.scene).toJson();
            // Inserted just after the opening brace, a second "title" member comes before the
            // original, and the text still parses as one object.
            room.sceneBytes.insert(1, "\"title\": \"x\",");
        }) << "Duplicate JSON key";
    }

    void roomModule()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        Room room;
        change(room);
        QJsonObject validated;
        // Message and outcome are checked together; only accepted rows go on to inspect the
        // returned scene.
        QCOMPARE(thrown([&] { validated = room.validate(); }), message);
        if (!message.isEmpty())
            return;
        // The map carries both digests of what was read, and keeps everything else as it was.
        for (const QString &key : {QStringLiteral("base"), QStringLiteral("sunny")}) {
            // Both layer digest keys are present even when the scene declared none, and each
            // equals the digest of the file the layer names.
            QCOMPARE(validated.value(key + QStringLiteral("SHA256")).toString(),
                     sha256Hex(room.files.value(validated.value(key).toString())));
        }
        // Fields the validator does not add come back equal to the scene as written.
        QCOMPARE(validated.value(QStringLiteral("title")), room.scene.value(QStringLiteral("title")));
        QCOMPARE(validated.value(QStringLiteral("windows")), room.scene.value(QStringLiteral("windows")));
    }

    void builtInRoom()
    {
        const QString folder = builtInCopy();
        // Loads the untouched copy against the build's pin.
        const PetUpdates::LoadedRoom loaded =
            PetUpdates::loadRoomModule(QString::fromLatin1(MipoBuild::builtinRoomSha256), folder);
        // The loaded scene carries the digest of room-base.png.
        QCOMPARE(loaded.scene.value(QStringLiteral("baseSHA256")).toString(),
                 sha256Hex(TestFiles::read(folder + QStringLiteral("/room-base.png"))));
        // The reader hands back room-sunny.png byte for byte when given a 16 MiB (1 << 24) limit.
        QCOMPARE(loaded.reader(QStringLiteral("room-sunny.png"), 1 << 24).bytes,
                 TestFiles::read(folder + QStringLiteral("/room-sunny.png")));
    }

    void builtInRoomRefused_data()
    {
        using FolderEdit = std::function<bool(const QString &folder, QString &pin)>;
        // Each edit returns false if a filesystem step fails, which fails the test before loading.
        // An edit that rewrites scene.json also replaces the pin.
        QTest::addColumn<FolderEdit>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("an extra hidden file") << FolderEdit([](const QString &folder, QString &) {
            // Even a hidden file counts as an extra entry in the bundled folder.
            return TestFiles::write(folder + QStringLiteral("/.thumbs"), "x");
        }) << "Unexpected bundled room entries";
        QTest::newRow("a folder in place of a layer") << FolderEdit([](const QString &folder, QString &) {
            return QFile::remove(folder + QStringLiteral("/room-sunny.png"))
                && QDir().mkdir(folder + QStringLiteral("/room-sunny.png"));
        }) << "Unsafe bundled room entry";
        QTest::newRow("a link in place of a layer") << FolderEdit([](const QString &folder, QString &) {
            // The layer moves out to the parent folder and a link to it takes its place, so the
            // name is present but is not a plain file.
            return QFile::rename(folder + QStringLiteral("/room-sunny.png"), folder + QStringLiteral("/../sunny.png"))
                && QFile::link(folder + QStringLiteral("/../sunny.png"), folder + QStringLiteral("/room-sunny.png"));
        }) << "Unsafe bundled room entry";
        QTest::newRow("a stray file instead of a layer") << FolderEdit([](const QString &folder, QString &) {
            // The layer is only renamed inside the folder, so its expected name is missing and a
            // stray file is there.
            return QFile::rename(folder + QStringLiteral("/room-sunny.png"), folder + QStringLiteral("/sunny.png"));
        }) << "Unsafe bundled room entry";
        QTest::newRow("both layers one file") << FolderEdit([](const QString &folder, QString &pin) {
            // The scene is rewritten and re-pinned to its new digest, so the pin check passes and
            // the distinct-files rule is what refuses it.
            QJsonObject scene = BuiltInContent::readObject(folder + QStringLiteral("/scene.json"));
            scene.insert(QStringLiteral("sunny"), QStringLiteral("room-base.png"));
            scene.remove(QStringLiteral("sunnySHA256"));
            const QByteArray bytes = BuiltInContent::indented(scene);
            pin = sha256Hex(bytes);
            return TestFiles::write(folder + QStringLiteral("/scene.json"), bytes);
        }) << "Room layers must use distinct files";
        QTest::newRow("a layer swapped for another picture") << FolderEdit([](const QString &folder, QString &) {
            // A 640 × 960 picture replaces the layer, so its digest no longer matches the one
            // recorded in the scene.
            return TestFiles::write(folder + QStringLiteral("/room-base.png"), BuiltInContent::png(640, 960));
        }) << "Room plaintext digest mismatch";
        QTest::newRow("scene changed after the build") << FolderEdit([](const QString &folder, QString &) {
            // One byte of scene.json changes while the pin stays the build's, so the scene's
            // digest no longer matches the pin.
            return BuiltInContent::flipByte(folder + QStringLiteral("/scene.json"), 30);
        }) << "Bundled scene pin mismatch";
    }

    void builtInRoomRefused()
    {
        using FolderEdit = std::function<bool(const QString &folder, QString &pin)>;
        QFETCH(FolderEdit, edit);
        QFETCH(QString, message);
        const QString folder = builtInCopy();
        // Starts as the build's pin; only edits that rewrite scene.json replace it.
        QString pin = QString::fromLatin1(MipoBuild::builtinRoomSha256);
        QVERIFY(edit(folder, pin));
        QCOMPARE(thrown([&] { PetUpdates::loadRoomModule(pin, folder); }), message);
    }
};

QTEST_GUILESS_MAIN(RoomModuleTest)
#include "tst_roommodule.moc"
