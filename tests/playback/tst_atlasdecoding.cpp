/*
 * Checks how SharedFrameStore decodes atlas pages and reads sounds through a ResourceReader, using
 * readers that return fixed bytes, report an error or throw. Each scenario either succeeds or
 * expects one exact error string. Paged pages are checked against their digest, while whole
 * atlases, which carry no digest, are not. A final test runs a real store over a temporary folder
 * and checks that a refused file produces a single resourceFailed signal and no decoded frames.
 */
#include "packfixture.h"
#include "playback/pack/sharedframestore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace PetPlayback;

namespace {

// 32 MiB, the read limit that both the "oversized" readers and the oversized file go one byte
// past.
constexpr qint64 Limit = 33554432;

// Ignores the requested name and limit, and always returns the same bytes with no error.
ResourceReader bytesReader(const QByteArray &bytes)
{
    return [bytes](const QString &, qint64) { return ReadResult{bytes, QString()}; };
}

QByteArray jpegBytes()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg");
    return bytes;
}

// Describes a paged page whose digest matches the given bytes. With the defaults, 4 frames in 4
// columns of 4-pixel cells give 16 x 4.
AtlasPage pageFor(const QString &file, const QByteArray &bytes, int frames = 4, int columns = 4, int cell = 4)
{
    AtlasPage page;
    page.file = file;
    page.sha256 = PackFixture::sha(bytes);
    page.startFrame = 0;
    page.frameCount = frames;
    page.columns = columns;
    page.width = columns * cell;
    page.height = ((frames + columns - 1) / columns) * cell;
    page.paged = true;
    return page;
}

} // namespace

class TestAtlasDecoding : public QObject
{
    Q_OBJECT

private slots:
    void decodesOrRefusesAPage_data();
    void decodesOrRefusesAPage();
    void readsOrRefusesASound_data();
    void readsOrRefusesASound();
    void refusedFilesNeverReachThePlayer_data();
    void refusedFilesNeverReachThePlayer();
};

void TestAtlasDecoding::decodesOrRefusesAPage_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
    QTest::newRow("valid paged page") << "valid" << "";
    QTest::newRow("paged page with a changed byte") << "paged changed" << "Page plaintext digest mismatch";
    QTest::newRow("whole atlas with a changed byte") << "whole changed" << "";
    QTest::newRow("listed taller than it is") << "taller" << "PNG dimensions or image count invalid";
    QTest::newRow("JPEG named like a PNG") << "jpeg" << "PNG dimensions or image count invalid";
    QTest::newRow("not an image") << "text" << "PNG dimensions or image count invalid";
    QTest::newRow("reader error passes through") << "reader error" << "Unsigned bundle reference";
    QTest::newRow("reader throws a runtime error") << "throws runtime" << "disk on fire";
    QTest::newRow("reader throws an integer") << "throws int" << "Resource reader failed";
    QTest::newRow("no bytes") << "empty" << "Atlas read size invalid";
    QTest::newRow("one byte over 32 MiB") << "oversized" << "Atlas read size invalid";
    QTest::newRow("no reader") << "no reader" << "Invalid atlas descriptor";
    QTest::newRow("name with a folder") << "bad name" << "Invalid atlas descriptor";
    QTest::newRow("upper-case extension") << "upper extension" << "Invalid atlas descriptor";
    QTest::newRow("paged page 4097 wide") << "wide" << "Invalid atlas descriptor";
    QTest::newRow("no height") << "flat" << "Invalid atlas descriptor";
}

void TestAtlasDecoding::decodesOrRefusesAPage()
{
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    const QByteArray png = PackFixture::atlasBytes(4, 4, 4);
    AtlasPage page = pageFor("page.png", png);
    ResourceReader reader = bytesReader(png);

    // Extra bytes after the image data still decode, so only a digest can detect the change. A
    // whole atlas has its digest cleared and is expected to decode without error.
    if (scenario == "paged changed" || scenario == "whole changed") {
        // Trailing bytes after the PNG's end: the image still decodes, only the digest tells.
        reader = bytesReader(png + QByteArray(1, 'x'));
        if (scenario == "whole changed") {
            page.paged = false;
            page.sha256.clear();
        }
    } else if (scenario == "taller") {
        page.height = 20;
    } else if (scenario == "jpeg") {
        const QByteArray jpeg = jpegBytes();
        // A 16 x 16 JPEG is listed with matching dimensions, so the refusal comes from the format,
        // not from the size.
        page = pageFor("page.png", jpeg, 16, 4, 4);
        page.width = page.height = 16;
        reader = bytesReader(jpeg);
    } else if (scenario == "text") {
        const QByteArray text("hello, not a picture");
        page = pageFor("page.png", text);
        reader = bytesReader(text);
    } else if (scenario == "reader error") {
        reader = [](const QString &, qint64) { return ReadResult{QByteArray(), "Unsigned bundle reference"}; };
    } else if (scenario == "throws runtime") {
        // The message of a std::exception is passed through as the error, while an int throw gets
        // a generic message.
        reader = [](const QString &, qint64) -> ReadResult { throw std::runtime_error("disk on fire"); };
    } else if (scenario == "throws int") {
        reader = [](const QString &, qint64) -> ReadResult { throw 42; };
    } else if (scenario == "empty") {
        reader = bytesReader(QByteArray());
    } else if (scenario == "oversized") {
        reader = bytesReader(QByteArray(Limit + 1, '\0'));
    } else if (scenario == "no reader") {
        reader = nullptr;
    } else if (scenario == "bad name") {
        page.file = "../page.png";
    } else if (scenario == "upper extension") {
        page.file = "page.PNG";
    } else if (scenario == "wide") {
        page.width = 4097;
    } else if (scenario == "flat") {
        page.height = 0;
    }

    const DecodedAtlas decoded = SharedFrameStore::decodeAtlasPage(page, reader);
    QCOMPARE(decoded.error, error);
    // Any error must come with a null image, and success must yield a premultiplied RGBA image
    // exactly the size listed.
    QCOMPARE(decoded.image.isNull(), !error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888_Premultiplied);
        QCOMPARE(decoded.image.size(), QSize(page.width, page.height));
    }
}

void TestAtlasDecoding::readsOrRefusesASound_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
    QTest::newRow("sound") << "valid" << "";
    QTest::newRow("empty sound") << "empty" << "Audio read size invalid";
    QTest::newRow("one byte over 32 MiB") << "oversized" << "Audio read size invalid";
    QTest::newRow("reader error passes through") << "reader error" << "Resource missing or unreadable";
    QTest::newRow("reader throws a runtime error") << "throws runtime" << "Audio resource read failed";
    QTest::newRow("reader throws an integer") << "throws int" << "Audio resource read failed";
}

void TestAtlasDecoding::readsOrRefusesASound()
{
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    ResourceReader reader = bytesReader("RIFF....WAVE");
    if (scenario == "empty")
        reader = bytesReader(QByteArray());
    else if (scenario == "oversized")
        reader = bytesReader(QByteArray(Limit + 1, '\0'));
    else if (scenario == "reader error")
        reader = [](const QString &, qint64) { return ReadResult{"partial", "Resource missing or unreadable"}; };
    else if (scenario == "throws runtime")
        reader = [](const QString &, qint64) -> ReadResult { throw std::runtime_error("gone"); };
    else if (scenario == "throws int")
        reader = [](const QString &, qint64) -> ReadResult { throw 7; };

    // Unlike page decoding, every throw from the reader, including a std::runtime_error, becomes
    // the same audio error.
    const ReadResult result = SharedFrameStore::readSound(reader, "purr.wav");
    QCOMPARE(result.error, error);
    QCOMPARE(result.bytes.isEmpty(), !error.isEmpty());
}

void TestAtlasDecoding::refusedFilesNeverReachThePlayer_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
    QTest::newRow("symbolic link") << "link" << "Resource is a symbolic link";
    QTest::newRow("oversized file") << "oversized" << "Resource exceeds read limit";
    QTest::newRow("bytes that do not match the digest") << "digest" << "Page plaintext digest mismatch";
    QTest::newRow("PNG of the wrong size") << "size" << "PNG dimensions or image count invalid";
}

void TestAtlasDecoding::refusedFilesNeverReachThePlayer()
{
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray png = PackFixture::atlasBytes(4, 4, 4);
    AtlasPage page = pageFor("page.png", png);
    // QVERIFY returns from this lambda and not from the test, so a failed open only leaves the
    // file unwritten.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    if (scenario == "link") {
        write("real.png", png);
        QVERIFY(QFile::link(dir.filePath("real.png"), dir.filePath("page.png")));
    } else if (scenario == "oversized") {
        QFile file(dir.filePath("page.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(Limit + 1));
    } else if (scenario == "digest") {
        QByteArray changed = png;
        // Flips the lowest bit of the final byte, so the file keeps its size but no longer matches
        // the digest.
        changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
        write("page.png", changed);
    } else {
        const QByteArray other = PackFixture::atlasBytes(8, 4, 4);
        write("page.png", other);
        page = pageFor("page.png", other);
        // The file is decoded from other bytes, but the page is listed as 4 pixels tall, so the
        // decoded image is a different size from the one listed.
        page.height = 4;
    }

    // Reads from the temporary folder through the real folder reader. The test registers the
    // instance, retains the page, then prefetches it.
    SharedFrameStore store(makeFolderReader(dir.path()), "pack", nullptr, 201326592, 15000);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QVERIFY(store.registerInstance("pet"));
    QVERIFY(store.retainRun("pet", 1, {page}, false));
    store.prefetch("pet", {page});
    // Waits for exactly one failure, which must carry the page key and the scenario's error, with
    // nothing ready or decoded afterwards.
    QVERIFY(waitFor([&] { return failed.count() == 1; }));
    QCOMPARE(failed.first().at(0).toString(), page.key());
    QCOMPARE(failed.first().at(1).toString(), error);
    QCOMPARE(store.pageError(page), error);
    QCOMPARE(ready.count(), 0);
    QVERIFY(!store.isDecoded(page));
    QVERIFY(store.frameImage(page, 0, 4).isNull());
}

QTEST_GUILESS_MAIN(TestAtlasDecoding)
#include "tst_atlasdecoding.moc"
