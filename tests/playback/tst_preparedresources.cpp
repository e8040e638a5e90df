/*
 * Exercises prepareResources, which reads manifest.json through a ResourceReader and returns a
 * bundle holding the parsed catalog, the manifest's SHA-256, the choreography and roomScene maps,
 * and two readers. Every test builds an in-memory reader with readerOf over bytes from
 * json(minimalPack()), so each case differs from a known-good pack by one change. Refusals are
 * expected as std::runtime_error identified by message text alone; success cases check which map
 * or reader the bundle picked.
 */
#include "playback/pack/preparedresources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <stdexcept>

using namespace PetPlayback;

namespace {

// One looping idle clip is enough for the catalog to accept the pack; the catalog-refused row
// shows that a pack whose only clip is wave is rejected.
QJsonObject minimalPack()
{
    return QJsonObject{
        {"runtimeSchema", 2},
        {"frameWidth", 32},
        {"frameHeight", 32},
        {"clips", QJsonObject{{"idle", QJsonObject{{"frameCount", 2}, {"fps", 4}, {"loop", true},
                                                   {"file", "idle.png"}, {"columns", 2}}}}},
    };
}

ResourceReader readerOf(const QMap<QString, QByteArray> &files)
{
    // The map is captured by value, so the reader outlives the caller's map.
    return [files](const QString &path, qint64 limit) {
        // value returns an empty array for an absent path, so an absent file and a file with empty
        // contents both read as missing; the no-manifest row relies on this.
        const QByteArray bytes = files.value(path);
        if (bytes.isEmpty())
            return ReadResult{QByteArray(), QStringLiteral("missing")};
        // The limit is checked only after the file is found, so only present files are reported as
        // too large.
        if (bytes.size() > limit)
            return ReadResult{QByteArray(), QStringLiteral("too large")};
        return ReadResult{bytes, QString()};
    };
}

QByteArray json(const QJsonObject &object)
{
    // The test hashes these exact bytes, so prepareResources must hash the manifest as read to
    // match manifestSha256.
    return QJsonDocument(object).toJson();
}

} // namespace

class TestPreparedResources : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatCannotBeUsed_data();
    void refusesWhatCannotBeUsed();
    void takesTheMapsFromTheManifest_data();
    void takesTheMapsFromTheManifest();
    void fallsBackToThePackReaderForRoomImages();
};

void TestPreparedResources::refusesWhatCannotBeUsed_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<bool>("withReader");
    QTest::addColumn<QString>("error");
    QTest::newRow("no reader") << json(minimalPack()) << false << "missing resource reader";
    QTest::newRow("no manifest") << QByteArray() << true << "invalid resource catalog";
    // Appending spaces keeps the JSON valid, so this row fails only on size; size and parse
    // failures share one message.
    QTest::newRow("manifest over 256 KiB") << json(minimalPack()) + QByteArray(262144, ' ') << true
                                           << "invalid resource catalog";
    QJsonObject noIdle = minimalPack();
    noIdle["clips"] = QJsonObject{{"wave", QJsonObject{{"frameCount", 2}, {"fps", 4}, {"file", "w.png"}, {"columns", 2}}}};
    QTest::newRow("catalog refused") << json(noIdle) << true << "invalid resource catalog";
}

void TestPreparedResources::refusesWhatCannotBeUsed()
{
    QFETCH(QByteArray, manifest);
    QFETCH(bool, withReader);
    QFETCH(QString, error);
    const ResourceReader reader = withReader ? readerOf({{"manifest.json", manifest}}) : ResourceReader();
    try {
        prepareResources(reader);
        // Reaching this line means prepareResources returned instead of throwing, which fails the
        // row.
        QFAIL("prepared resources from unusable input");
    } catch (const std::runtime_error &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), error);
    }
}

void TestPreparedResources::takesTheMapsFromTheManifest_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QVariantMap>("givenRoom");
    QTest::addColumn<QVariantMap>("choreography");
    QTest::addColumn<QVariantMap>("roomScene");

    const QJsonObject choreography{{"contactFrame", 6}, {"walk", QJsonObject{{"fps", 12}}}};
    const QJsonObject room{{"title", "窗边小屋"}, {"width", 640}};
    const QVariantMap given{{"title", "Downloaded room"}};
    QTest::newRow("neither") << QJsonObject() << QVariantMap() << QVariantMap() << QVariantMap();
    QTest::newRow("both") << QJsonObject{{"choreography", choreography}, {"roomScene", room}} << QVariantMap()
                          << choreography.toVariantMap() << room.toVariantMap();
    // A roomScene that is not a JSON object yields an empty map rather than a refusal.
    QTest::newRow("room scene not an object") << QJsonObject{{"roomScene", QJsonArray{1, 2}}} << QVariantMap()
                                              << QVariantMap() << QVariantMap();
    // The given map replaces the manifest's roomScene whole: the expected value is given alone,
    // without the manifest's width key.
    QTest::newRow("given room wins") << QJsonObject{{"roomScene", room}} << given << QVariantMap() << given;
}

void TestPreparedResources::takesTheMapsFromTheManifest()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QVariantMap, givenRoom);
    QFETCH(QVariantMap, choreography);
    QFETCH(QVariantMap, roomScene);
    QJsonObject pack = minimalPack();
    // insert replaces same-named keys, so extra can override a key of the minimal pack as well as
    // add one.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        pack.insert(it.key(), it.value());
    const QByteArray manifest = json(pack);
    const auto bundle = prepareResources(readerOf({{"manifest.json", manifest}}), {}, givenRoom);
    QVERIFY(bundle);
    // toHex gives lowercase hex, so manifestSha256 must use lowercase digits.
    QCOMPARE(bundle->catalog.manifestSha256,
             QString::fromLatin1(QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex()));
    QVERIFY(bundle->catalog.clips.contains("idle"));
    QCOMPARE(bundle->choreography, choreography);
    QCOMPARE(bundle->roomScene, roomScene);
}

void TestPreparedResources::fallsBackToThePackReaderForRoomImages()
{
    const QMap<QString, QByteArray> packFiles{{"manifest.json", json(minimalPack())}, {"room-base.png", "pack room"}};
    const auto withoutRoomReader = prepareResources(readerOf(packFiles));
    // With no room reader, assetReader falls back to the pack reader.
    QCOMPARE(withoutRoomReader->assetReader("room-base.png", 100).bytes, QByteArray("pack room"));
    QCOMPARE(withoutRoomReader->reader("room-base.png", 100).bytes, QByteArray("pack room"));

    const auto withRoomReader = prepareResources(readerOf(packFiles), readerOf({{"room-base.png", "room folder"}}));
    // A room reader takes over assetReader only; reader still reads the pack, so room-base.png
    // differs between the two.
    QCOMPARE(withRoomReader->assetReader("room-base.png", 100).bytes, QByteArray("room folder"));
    QCOMPARE(withRoomReader->reader("room-base.png", 100).bytes, QByteArray("pack room"));
}

QTEST_GUILESS_MAIN(TestPreparedResources)
#include "tst_preparedresources.moc"
