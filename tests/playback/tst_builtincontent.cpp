/*
 * Checks the committed built-in content under the source tree's content folder: the K7 pack
 * manifest, the room scene, the rest and accessory artwork and the dependency notices. It checks
 * them against the digests compiled into the program, the action catalog parser, SharedFrameStore
 * and the bounds that the readers enforce. The helpers read files (giving empty bytes on failure),
 * validate normalized points and polygons, read PNG sizes without decoding and compare files with
 * a tolerance for drawing noise. The last test runs the content generator twice at once, checks
 * that both runs agree, and compares the result with the committed tree.
 */
#include "packfixture.h"
#include "playback/pack/preparedresources.h"
#include "playback/pack/sharedframestore.h"

#include "buildsettings.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

#include <memory>
#include <vector>

using namespace PetPlayback;

namespace {

const QString SourceContent = QStringLiteral(MIPO_SOURCE_DIR "/content");
const QString BuiltProgramDir = QStringLiteral(MIPO_BINARY_DIR "/bin");
// The folders compared between generator output and the committed tree; Rooms is one of them.
const QStringList ContentFolders{"K7", "Rooms", "Rest", "Accessories", "dependency-notices"};

// An unreadable or missing file yields empty bytes, so it shows up as a failed comparison rather
// than an exception.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha(const QByteArray &bytes)
{
    return PackFixture::sha(bytes);
}

QJsonObject manifestObject()
{
    return QJsonDocument::fromJson(readAll(SourceContent + "/K7/manifest.json")).object();
}

// A manifest that fails to parse gives an empty catalog, so the later contains() checks fail
// instead of dereferencing an empty optional.
ActionCatalog sourceCatalog()
{
    const auto catalog = parseActionCatalog(readAll(SourceContent + "/K7/manifest.json"));
    return catalog.value_or(ActionCatalog());
}

// Accepts exactly two keys, x and y, each a number in [0, 1] inclusive; any extra key rejects the
// point.
bool isPoint(const QJsonValue &value)
{
    const QJsonObject point = value.toObject();
    if (!value.isObject() || point.size() != 2)
        return false;
    for (const char *key : {"x", "y"}) {
        const QJsonValue v = point.value(key);
        if (!v.isDouble() || v.toDouble() < 0.0 || v.toDouble() > 1.0)
            return false;
    }
    return true;
}

// Accepts at most 12 polygons of 3 to 32 points each; needOne also rejects an empty list.
bool isPolygonList(const QJsonValue &value, bool needOne)
{
    const QJsonArray list = value.toArray();
    if (!value.isArray() || list.size() > 12 || (needOne && list.isEmpty()))
        return false;
    for (const QJsonValue &polygon : list) {
        const QJsonArray points = polygon.toArray();
        if (!polygon.isArray() || points.size() < 3 || points.size() > 32)
            return false;
        for (const QJsonValue &point : points) {
            if (!isPoint(point))
                return false;
        }
    }
    return true;
}

// Format, size and image count as the artwork and room readers check them before decoding.
QSize singlePngSize(const QByteArray &bytes)
{
    // QImageReader reports size and image count from the header, without decoding the pixels.
    // Auto-transform is off, so the size is the one stored in the file.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    return reader.imageCount() == 1 ? reader.size() : QSize();
}

// Keys are paths relative to root, and hidden files and subfolders are included. QMap keeps the
// keys sorted, so keys() from two trees compare regardless of directory order.
QMap<QString, QByteArray> treeFiles(const QString &root, const QStringList &folders)
{
    QMap<QString, QByteArray> files;
    for (const QString &folder : folders) {
        QDirIterator it(root + "/" + folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(root).relativeFilePath(path), readAll(path));
        }
    }
    return files;
}

// Drops, recursively, every object key containing "sha256" in any case, such as "baseSHA256" or
// "manifestSha256". Array order is kept.
QJsonValue withoutDigests(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(withoutDigests(item));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object;
    const QJsonObject source = value.toObject();
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (!it.key().contains(QLatin1String("sha256"), Qt::CaseInsensitive))
            object.insert(it.key(), withoutDigests(it.value()));
    }
    return object;
}

// Equal bytes, or the same drawing: pixels within a few levels, JSON equal but for digests,
// samples within two steps.
bool sameContent(const QString &name, const QByteArray &a, const QByteArray &b)
{
    if (a == b)
        return true;
    // A PNG matches if each differing pixel is within 8 levels in every channel and at most one
    // pixel in 50 differs. For 320 by 320 that allows 2048 pixels.
    if (name.endsWith(".png")) {
        const QImage x = QImage::fromData(a, "png").convertToFormat(QImage::Format_ARGB32);
        const QImage y = QImage::fromData(b, "png").convertToFormat(QImage::Format_ARGB32);
        if (x.isNull() || x.size() != y.size())
            return false;
        qint64 differing = 0;
        for (int row = 0; row < x.height(); ++row) {
            const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
            const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
            for (int column = 0; column < x.width(); ++column) {
                if (p[column] == q[column])
                    continue;
                const int diff = qMax(qMax(qAbs(qRed(p[column]) - qRed(q[column])), qAbs(qGreen(p[column]) - qGreen(q[column]))),
                                      qMax(qAbs(qBlue(p[column]) - qBlue(q[column])), qAbs(qAlpha(p[column]) - qAlpha(q[column]))));
                if (diff > 8)
                    return false;
                ++differing;
            }
        }
        return differing * 50 <= qint64(x.width()) * x.height();
    }
    if (name.endsWith(".json")) {
        return withoutDigests(QJsonDocument::fromJson(a).object()) == withoutDigests(QJsonDocument::fromJson(b).object());
    }
    // Requires the same length and the same 44-byte header, then compares the rest as 16-bit
    // little-endian samples that may each differ by 2.
    if (name.endsWith(".wav") && a.size() == b.size() && a.left(44) == b.left(44)) {
        for (qsizetype i = 44; i + 1 < a.size(); i += 2) {
            if (qAbs(qFromLittleEndian<qint16>(a.constData() + i) - qFromLittleEndian<qint16>(b.constData() + i)) > 2)
                return false;
        }
        return true;
    }
    return false;
}

// Runs the generator once per argument list, all at the same time.
bool runGenerator(const QList<QStringList> &runs, QString *output)
{
    // All processes start before any is waited on, so the runs overlap in time.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : runs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral(MIPO_CONTENTGEN), arguments);
    }
    bool ok = true;
    for (const auto &process : processes) {
        // Each process gets up to 120 s. Its stderr is appended to output even when it fails, so
        // the caller can print it.
        const bool finished = process->waitForFinished(120000);
        *output += QString::fromLocal8Bit(process->readAllStandardError());
        ok = ok && finished && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
    return ok;
}

} // namespace

class TestBuiltinContent : public QObject
{
    Q_OBJECT

private slots:
    void packParsesAndMatchesTheCompiledDigests_data();
    void packParsesAndMatchesTheCompiledDigests();
    void packHoldsEveryClipTheProgramPlays_data();
    void packHoldsEveryClipTheProgramPlays();
    void packNamesGroupsTriggersAndBreathing();
    void everyPageDecodesThroughTheStore();
    void soundsAreShortPcm();
    void roomSceneIsValid();
    void artworkFitsItsReaders();
    void noticesNameTheLicences();
    void generatorIsDeterministicAndCurrent();
};

// The copy next to the built program is checked only when the build has placed a manifest there.
void TestBuiltinContent::packParsesAndMatchesTheCompiledDigests_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::newRow("source tree") << SourceContent;
    if (QFileInfo::exists(BuiltProgramDir + "/K7/manifest.json"))
        QTest::newRow("next to the program") << BuiltProgramDir;
}

void TestBuiltinContent::packParsesAndMatchesTheCompiledDigests()
{
    QFETCH(QString, programDir);
    QString error;
    // The prepared bundle must report the same manifest digest as a direct parse, and both must
    // equal the digest compiled into the program.
    const auto bundle = prepareResources(makeFolderReader(programDir + "/K7"));
    const auto catalog = parseActionCatalog(readAll(programDir + "/K7/manifest.json"), &error);
    QVERIFY2(catalog.has_value(), qPrintable(error));
    QCOMPARE(catalog->manifestSha256, QString::fromLatin1(MipoBuild::builtinPackSha256));
    QCOMPARE(bundle->catalog.manifestSha256, catalog->manifestSha256);
    QCOMPARE(catalog->runtimeSchema, 4);
    QCOMPARE(catalog->frameSize, 320);
    QCOMPARE(catalog->packId, QStringLiteral("K7"));
    // The room scene file is held to its own compiled digest.
    QCOMPARE(sha(readAll(programDir + "/Rooms/scene.json")), QString::fromLatin1(MipoBuild::builtinRoomSha256));
}

// Eight clips play once; idle and walk loop.
void TestBuiltinContent::packHoldsEveryClipTheProgramPlays_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("loop");
    for (const char *id : {"stretch", "dance_brimo", "jump", "drink", "kick", "carry", "carry_hands", "wave"})
        QTest::newRow(id) << QString::fromLatin1(id) << false;
    QTest::newRow("idle") << "idle" << true;
    QTest::newRow("walk") << "walk" << true;
}

void TestBuiltinContent::packHoldsEveryClipTheProgramPlays()
{
    QFETCH(QString, id);
    QFETCH(bool, loop);
    const ActionCatalog catalog = sourceCatalog();
    QVERIFY(catalog.clips.contains(id));
    const ActionClip clip = catalog.clip(id);
    QCOMPARE(clip.loop, loop);
    QVERIFY(!clip.title.trimmed().isEmpty());
    QVERIFY(!clip.group.isEmpty());
    // fps between 12 and 60, and duration between 0.5 and 6 seconds, inclusive.
    QVERIFY(clip.fps >= 12.0 && clip.fps <= 60.0);
    QVERIFY(clip.duration >= 0.5 && clip.duration <= 6.0);
    for (const AtlasPage &page : clip.pages) {
        QVERIFY(page.paged);
        QVERIFY(page.width <= 1280 && page.height <= 1280);
    }
}

void TestBuiltinContent::packNamesGroupsTriggersAndBreathing()
{
    const ActionCatalog catalog = sourceCatalog();
    // Exactly these three triggers, compared in this order.
    QCOMPARE(catalog.triggers.keys(), (QStringList{"movementReminder", "petClick", "waterReminder"}));
    QCOMPARE(catalog.triggers.value("waterReminder"), QStringLiteral("drink"));
    QCOMPARE(catalog.triggers.value("movementReminder"), QStringLiteral("stretch"));

    const ActionClip idle = catalog.clip("idle");
    // Idle breathing needs a rest frame and a later peak frame.
    QVERIFY(idle.breathRestFrame >= 0 && idle.breathPeakFrame > idle.breathRestFrame);
    // carry_hands must have as many frames as carry and must not be offered for preview.
    QCOMPARE(catalog.clip("carry_hands").frameCount, catalog.clip("carry").frameCount);
    QVERIFY(!catalog.clip("carry_hands").previewable);

    // Group titles are shown to the user in Chinese.
    const QJsonObject groups = manifestObject().value("actionGroups").toObject();
    QVERIFY(!groups.isEmpty());
    // The titles must contain at least one Han character.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (const QJsonValue &group : groups)
        QVERIFY2(han.match(group.toObject().value("title").toString()).hasMatch(), "group title not Chinese");
    for (const ActionClip &clip : catalog.clips)
        QVERIFY2(han.match(clip.title).hasMatch(), qPrintable(clip.id));
}

void TestBuiltinContent::everyPageDecodesThroughTheStore()
{
    const ActionCatalog catalog = sourceCatalog();
    // The store reads straight from the source pack folder, keyed by the manifest digest.
    SharedFrameStore store(makeFolderReader(SourceContent + "/K7"), catalog.manifestSha256 + ":{test}", nullptr,
                           201326592, 15000);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QVERIFY(store.registerInstance("pet"));
    quint64 token = 0;
    int pages = 0;
    for (const ActionClip &clip : catalog.clips) {
        for (const AtlasPage &page : clip.pages) {
            // Each page is retained under a fresh token before it is prefetched, then the test
            // waits until it is decoded or the store reports a failure.
            QVERIFY(store.retainRun("pet", ++token, {page}, false));
            store.prefetch("pet", {page});
            QVERIFY(waitFor([&] { return store.isDecoded(page) || failed.count() > 0; }));
            // The second signal argument carries the failure text.
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
            const QImage frame = store.frameImage(page, page.startFrame, catalog.frameSize);
            QCOMPARE(frame.size(), QSize(320, 320));
            // The pet stands on a transparent background.
            QCOMPARE(qAlpha(frame.pixel(0, 0)), 0);
            ++pages;
        }
    }
    // Guards against a catalog that parsed to nothing and so made the loops vacuous.
    QVERIFY(pages >= 10);
}

void TestBuiltinContent::soundsAreShortPcm()
{
    const ActionCatalog catalog = sourceCatalog();
    int sounds = 0;
    for (const ActionClip &clip : catalog.clips) {
        // Clips without a sound are skipped.
        if (clip.audio.isEmpty())
            continue;
        const QByteArray wav = readAll(SourceContent + "/K7/" + clip.audio);
        QVERIFY2(wav.size() > 44, qPrintable(clip.audio));
        // The checks assume the canonical layout: a RIFF header, "WAVEfmt " at byte 8 and a
        // 16-byte fmt chunk, which puts the data size at byte 40.
        QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
        const char *data = wav.constData();
        QCOMPARE(qFromLittleEndian<quint16>(data + 20), quint16(1)); // PCM
        QCOMPARE(qFromLittleEndian<quint16>(data + 34), quint16(16));
        // Duration is data bytes divided by byte rate (byte 28). For example, 16-bit mono at 44100
        // Hz has a byte rate of 88200, so 44100 data bytes last 0.5 s.
        const double seconds = double(qFromLittleEndian<quint32>(data + 40)) / qFromLittleEndian<quint32>(data + 28);
        QVERIFY2(seconds >= 0.2 && seconds <= 1.0, qPrintable(clip.audio));
        ++sounds;
    }
    QVERIFY(sounds >= 3);
}

void TestBuiltinContent::roomSceneIsValid()
{
    const QString rooms = SourceContent + "/Rooms";
    const QJsonObject scene = QJsonDocument::fromJson(readAll(rooms + "/scene.json")).object();
    QStringList keys = scene.keys();
    // QJsonObject keys come back sorted, so this is exactly this key set, with no extras.
    QCOMPARE(keys, (QStringList{"base", "baseSHA256", "height", "lamp", "lampRadius", "schemaVersion", "sunPatches",
                                "sunny", "sunnySHA256", "title", "width", "windows"}));
    QCOMPARE(scene.value("schemaVersion").toDouble(), 1.0);
    const QString title = scene.value("title").toString();
    QVERIFY(!title.isEmpty() && title.size() <= 60);
    const int width = scene.value("width").toInt();
    const int height = scene.value("height").toInt();
    QVERIFY(width >= 256 && width <= 2048 && height >= 256 && height <= 3072);
    // Each side may be in range on its own while the pixel area still exceeds this cap.
    QVERIFY(qint64(width) * height <= 1572864);
    QVERIFY(isPolygonList(scene.value("windows"), true));
    QVERIFY(isPolygonList(scene.value("sunPatches"), false));
    QVERIFY(isPoint(scene.value("lamp")));
    const double lampRadius = scene.value("lampRadius").toDouble();
    QVERIFY(lampRadius >= 0.02 && lampRadius <= 0.5);

    // A name starts with a letter or digit, has up to 140 more characters from letters, digits,
    // "_", "." or "-", and ends in ".png". ".." is rejected separately below.
    static const QRegularExpression layerName(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,140}\\.png\\z"));
    QSet<QString> files{"scene.json"};
    for (const QString layer : {QStringLiteral("base"), QStringLiteral("sunny")}) {
        const QString name = scene.value(layer).toString();
        QVERIFY(layerName.match(name).hasMatch() && !name.contains(".."));
        const QByteArray bytes = readAll(rooms + "/" + name);
        QCOMPARE(scene.value(layer + "SHA256").toString(), sha(bytes));
        QCOMPARE(singlePngSize(bytes), QSize(width, height));
        // The pack carries the same layers for its own room scene.
        QCOMPARE(readAll(SourceContent + "/K7/" + name), bytes);
        files.insert(name);
    }
    // Three names means base and sunny are distinct files and neither is scene.json.
    QCOMPARE(files.size(), 3);
    // Hidden and system entries are listed too, so any stray file, folder or link fails the count
    // or the loop.
    const QFileInfoList entries = QDir(rooms).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(entries.size(), 3);
    for (const QFileInfo &entry : entries)
        QVERIFY(entry.isFile() && !entry.isSymLink() && files.contains(entry.fileName()));

    // The pack manifest must embed the scene object unchanged.
    QCOMPARE(manifestObject().value("roomScene").toObject(), scene);
}

void TestBuiltinContent::artworkFitsItsReaders()
{
    const QByteArray rest = readAll(SourceContent + "/Rest/rest-strips.png");
    QVERIFY(rest.size() <= 4194304);
    const QSize restSize = singlePngSize(rest);
    QVERIFY(restSize.width() >= 2 && restSize.width() <= 2048 && restSize.height() >= 2 && restSize.height() <= 2048);
    const QImage restImage = QImage::fromData(rest, "png");
    // Each strip the artwork item cuts out is drawn, not empty.
    for (double top : {0.033, 0.355, 0.681}) {
        const QPoint middle(int(restSize.width() * 0.19), int(restSize.height() * (top + 0.1375)));
        QVERIFY(qAlpha(restImage.pixel(middle)) == 255);
    }

    for (const char *icon : {"shortcuts", "focus", "clipboard"}) {
        const QByteArray bytes = readAll(SourceContent + "/Accessories/" + icon + ".png");
        QVERIFY(bytes.size() <= 4194304);
        const QSize size = singlePngSize(bytes);
        QVERIFY2(size.width() >= 2 && size.width() <= 2048 && size.height() <= 2048, icon);
        const QImage image = QImage::fromData(bytes, "png");
        // The bounding box of pixels with alpha above 3 must be larger than one pixel each way and
        // smaller than the whole image.
        QRect visible;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 3)
                    visible |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY2(visible.width() > 1 && visible.height() > 1, icon);
        QVERIFY2(visible != image.rect(), icon); // a silhouette on a transparent ground
    }

    const QImage appIcon(QStringLiteral(MIPO_SOURCE_DIR "/application/AppIcon.png"));
    QCOMPARE(appIcon.size(), QSize(256, 256));
    QVERIFY(appIcon.hasAlphaChannel());
}

void TestBuiltinContent::noticesNameTheLicences()
{
    // Each listed text must appear verbatim in the UTF-8 notices file.
    const QString notices = QString::fromUtf8(readAll(SourceContent + "/dependency-notices/THIRD_PARTY_NOTICES.txt"));
    for (const char *text : {"Qt 6", "GNU Lesser General Public License, version 3", "/usr/share/common-licenses/LGPL-3",
                             "OpenSSL", "Apache License, Version 2.0", "/usr/share/common-licenses/Apache-2.0"})
        QVERIFY2(notices.contains(QLatin1String(text)), text);
}

void TestBuiltinContent::generatorIsDeterministicAndCurrent()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    QString output;
    // Two concurrent runs into separate temporary folders must yield byte-identical trees and
    // icons.
    QVERIFY2(runGenerator({{"--content", first.path(), "--icon", first.filePath("AppIcon.png")},
                           {"--content", second.path(), "--icon", second.filePath("AppIcon.png")}},
                          &output),
             qPrintable(output));
    const QMap<QString, QByteArray> a = treeFiles(first.path(), ContentFolders);
    const QMap<QString, QByteArray> b = treeFiles(second.path(), ContentFolders);
    QCOMPARE(a.keys(), b.keys());
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        QVERIFY2(it.value() == b.value(it.key()), qPrintable(it.key()));
    QCOMPARE(readAll(first.filePath("AppIcon.png")), readAll(second.filePath("AppIcon.png")));

    // The committed content is what the generator draws today (up to the last bit of antialiasing,
    // which may differ with the processor's drawing routines).
    const QMap<QString, QByteArray> committed = treeFiles(SourceContent, ContentFolders);
    // Same file set as the committed tree; the contents may differ only within the tolerance of
    // sameContent.
    QCOMPARE(committed.keys(), a.keys());
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        QVERIFY2(sameContent(it.key(), it.value(), committed.value(it.key())),
                 qPrintable(it.key() + " differs: run the mipo_regenerate_content target"));
    QVERIFY(sameContent("AppIcon.png", readAll(first.filePath("AppIcon.png")),
                        readAll(QStringLiteral(MIPO_SOURCE_DIR "/application/AppIcon.png"))));

    // One contact sheet per clip.
    QTemporaryDir sheets;
    // Reuses the first run's K7 output and appends to the same output text, so the failure message
    // can include the earlier runs.
    QVERIFY2(runGenerator({{"--contact-sheets", sheets.path(), "--pack", first.filePath("K7")}}, &output),
             qPrintable(output));
    const ActionCatalog catalog = sourceCatalog();
    // A missing or unreadable sheet gives a null image and names the clip.
    for (const QString &id : catalog.clips.keys())
        QVERIFY2(!QImage(sheets.filePath(id + ".png")).isNull(), qPrintable(id));
}

QTEST_GUILESS_MAIN(TestBuiltinContent)
#include "tst_builtincontent.moc"
