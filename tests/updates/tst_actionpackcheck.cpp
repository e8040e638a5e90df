/*
 * Runs validatePetActionsModule over the built-in K7 action pack, loaded from the content folder
 * into memory. Each data row changes one Pack: its module fields, a file's bytes, the manifest, or
 * which files are signed. check() then signs the remaining files and validates them through a
 * reader that serves the in-memory bytes, and the thrown message is compared, empty when nothing
 * throws. A second test counts the reads of each file.
 */
#include "builtincontent.h"
#include "updates/actionpackcheck.h"

#include <QTest>

#include <functional>
#include <memory>

using PetUpdates::ContentFile;
using PetUpdates::ContentModule;

namespace {

// The built-in pack as a downloaded module: every file signed, served from memory, reads counted.
struct Pack
{
    // Id K7, kind pet.actions, schema 4; the file list stays empty until check fills it.
    ContentModule module {QStringLiteral("K7"), QStringLiteral("pet.actions"), 4, {}};
    QMap<QString, QByteArray> files = BuiltInContent::files(BuiltInContent::source(QStringLiteral("K7")));
    // Files named here stay readable but are left out of the signed list.
    QStringList unsigned_;
    // Shared so the counts made through the reader's captured copy are visible on the Pack after
    // validation.
    std::shared_ptr<QMap<QString, int>> reads = std::make_shared<QMap<QString, int>>();

    QJsonObject manifest() const { return QJsonDocument::fromJson(files.value(QStringLiteral("manifest.json"))).object(); }
    void setManifest(const QJsonObject &object) { files.insert(QStringLiteral("manifest.json"), BuiltInContent::indented(object)); }

    // Nested JSON objects are values, so the changed clip and the clips object must each be
    // inserted back before the manifest is rewritten.
    void editClip(const QString &id, const std::function<void(QJsonObject &)> &change)
    {
        QJsonObject object = manifest();
        QJsonObject clips = object.value(QStringLiteral("clips")).toObject();
        QJsonObject clip = clips.value(id).toObject();
        change(clip);
        clips.insert(id, clip);
        object.insert(QStringLiteral("clips"), clips);
        setManifest(object);
    }

    void check()
    {
        // Each remaining file is signed with its SHA-256 hex digest and size as they are at this
        // call, so every change a row makes beforehand is covered by the signature.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!unsigned_.contains(it.key()))
                module.files.append(ContentFile {it.key(), sha256Hex(it.value()), it.value().size()});
        }
        // The reader works on a copy of the files and counts every request. A missing name, or one
        // larger than the limit the validator passes, gets the error result instead of bytes.
        PetUpdates::validatePetActionsModule(module, [served = files, reads = reads](const QString &name, qint64 limit) {
            ++(*reads)[name];
            const QByteArray bytes = served.value(name);
            if (!served.contains(name) || bytes.size() > limit)
                return PetPlayback::ReadResult {QByteArray(), QStringLiteral("Missing, special or oversized resource")};
            return PetPlayback::ReadResult {bytes, QString()};
        });
    }
};

using Change = std::function<void(Pack &)>;

// Returns the exception's message, or an empty string when the call returns normally.
QString thrown(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

class ActionPackCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void actionPack_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");

        QTest::newRow("the built-in pack") << Change([](Pack &) {}) << QString();
        // OriginalVideo is the other accepted pack id.
        QTest::newRow("the other pack id") << Change([](Pack &pack) { pack.module.id = QStringLiteral("OriginalVideo"); })
                                           << QString();
        QTest::newRow("an unknown pack id") << Change([](Pack &pack) { pack.module.id = QStringLiteral("K8"); })
                                            << "Unknown action module";
        QTest::newRow("a room kind") << Change([](Pack &pack) { pack.module.kind = QStringLiteral("room.scene"); })
                                     << "Unknown action module";
        // The manifest declares schema 4, while the module now claims 2.
        QTest::newRow("catalog schema 4 in a module of schema 2")
            << Change([](Pack &pack) { pack.module.schemaVersion = 2; }) << "Action catalog/schema mismatch";
        QTest::newRow("manifest not a catalog") << Change([](Pack &pack) {
            QJsonObject object = pack.manifest();
            object.remove(QStringLiteral("clips"));
            pack.setManifest(object);
        }) << "Action catalog/schema mismatch";
        // The manifest is padded with spaces to exactly 262145 bytes, one more than 256 KiB; the
        // row expects the read to fail.
        QTest::newRow("manifest of 262145 bytes") << Change([](Pack &pack) {
            QByteArray bytes = pack.files.value(QStringLiteral("manifest.json"));
            bytes.append(QByteArray(262145 - bytes.size(), ' '));
            pack.files.insert(QStringLiteral("manifest.json"), bytes);
        }) << "Module resource unreadable";
        QTest::newRow("manifest with a repeated key") << Change([](Pack &pack) {
            QByteArray bytes = pack.files.value(QStringLiteral("manifest.json"));
            // The bytes are edited by hand because a QJsonObject can hold only one value per key.
            // The inserted key comes right after the opening brace.
            bytes.insert(bytes.indexOf('{') + 1, "\"runtimeSchema\": 4,");
            pack.files.insert(QStringLiteral("manifest.json"), bytes);
        }) << "Duplicate JSON key";
        QTest::newRow("a sound not signed though present") << Change([](Pack &pack) {
            pack.unsigned_ << QStringLiteral("jump.wav");
        }) << "Audio missing from signed release";
        QTest::newRow("a page not signed though present") << Change([](Pack &pack) {
            pack.unsigned_ << QStringLiteral("walk-p01.png");
        }) << "Atlas missing from signed release";
        QTest::newRow("a signed sound that is empty") << Change([](Pack &pack) {
            pack.files.insert(QStringLiteral("wave.wav"), QByteArray());
        }) << "Module resource unreadable";
        // The walk page's bytes are put under the kick page's name and signed as they are, so only
        // the catalog's page digest can catch the swap.
        QTest::newRow("a page swapped for another signed picture") << Change([](Pack &pack) {
            pack.files.insert(QStringLiteral("kick-p01.png"), pack.files.value(QStringLiteral("walk-p01.png")));
        }) << "Page plaintext digest mismatch";
        QTest::newRow("a page of the catalog's digest but another size") << Change([](Pack &pack) {
            const QByteArray small = BuiltInContent::png(64, 64);
            pack.files.insert(QStringLiteral("kick-p01.png"), small);
            // The catalog digest is made to match the 64×64 image, so the digest passes and only
            // the size and frame check fails.
            pack.editClip(QStringLiteral("kick"), [&small](QJsonObject &clip) {
                QJsonArray pages = clip.value(QStringLiteral("pages")).toArray();
                QJsonObject page = pages.at(0).toObject();
                page.insert(QStringLiteral("sha256"), sha256Hex(small));
                pages.replace(0, page);
                clip.insert(QStringLiteral("pages"), pages);
            });
        }) << "PNG geometry/frame count mismatch";
        QTest::newRow("an extra signed file no clip uses") << Change([](Pack &pack) {
            // A signed file that no clip names is accepted.
            pack.files.insert(QStringLiteral("notes.txt"), "spare");
        }) << QString();
    }

    void actionPack()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        Pack pack;
        change(pack);
        QCOMPARE(thrown([&] { pack.check(); }), message);
    }

    // A sound two clips share is read once, and files no clip uses are not read at all.
    void eachFileReadOnce()
    {
        Pack pack;
        // Pointing the wave clip at jump.wav makes two clips share that sound and leaves wave.wav
        // unused.
        pack.editClip(QStringLiteral("wave"), [](QJsonObject &clip) { clip.insert(QStringLiteral("audio"), QStringLiteral("jump.wav")); });
        pack.files.insert(QStringLiteral("notes.txt"), "spare");
        QCOMPARE(thrown([&] { pack.check(); }), QString());
        // A sound shared by two clips is read once, and files no clip uses are never read.
        QCOMPARE(pack.reads->value(QStringLiteral("jump.wav")), 1);
        QCOMPARE(pack.reads->value(QStringLiteral("wave.wav")), 0);
        QCOMPARE(pack.reads->value(QStringLiteral("notes.txt")), 0);
        QCOMPARE(pack.reads->value(QStringLiteral("idle-p02.png")), 1);
    }
};

// No GUI application is needed; the check only reads bytes and decodes images.
QTEST_GUILESS_MAIN(ActionPackCheckTest)
#include "tst_actionpackcheck.moc"
