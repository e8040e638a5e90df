/*
 * Drives parseActionCatalog with manifests built from one valid pack plus a single edit per row,
 * and checks what it returns. Refusal rows expect one exact error string, so they fix the order in
 * which rules are checked whenever a manifest breaks more than one. Boundary rows expect success
 * and a cleared error sink. The last three tests read parsed values: defaults, the sorted action
 * list, frame-to-page lookup, page keys and the presentation rectangle. Every manifest comes from
 * validPack through edited, so validPack must stay valid for the refusal rows to isolate one rule.
 */
#include "playback/pack/actioncatalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace PetPlayback;

namespace {

// A 64-character lower-case hex string, the form the parser accepts for a page digest; the
// upper-case copy of it is refused further down.
const QString Digest = QString(64, QLatin1Char('a'));

// Builds one page entry of a paged clip. Pages must start where the previous one ended and must
// not use zero columns, as the coverage rows below show.
QJsonObject page(const QString &file, int start, int count, int columns, const QString &digest = Digest)
{
    return QJsonObject{{"file", file}, {"sha256", digest}, {"startFrame", start}, {"frameCount", count},
                       {"columns", columns}};
}

// A small valid pack: a paged idle, a whole-atlas wave with a group, a sound and a trigger.
QJsonObject validPack()
{
    // Triggers point at "wave", so any edit that removes wave must also remove "triggers", or it
    // fails with a trigger error instead of the one under test.
    return QJsonObject{
        {"runtimeSchema", 4},
        {"frameWidth", 64},
        {"frameHeight", 64},
        {"pack_id", "T"},
        {"actionGroups", QJsonObject{{"daily", QJsonObject{{"title", "日常"}}}}},
        {"clips", QJsonObject{
                      {"idle", QJsonObject{{"frameCount", 4}, {"fps", 8}, {"loop", true},
                                           {"pages", QJsonArray{page("idle-1.png", 0, 4, 2)}}}},
                      {"wave", QJsonObject{{"frameCount", 3}, {"fps", 12}, {"group", "daily"}, {"audio", "wave.wav"},
                                           {"file", "wave.png"}, {"columns", 3}}},
                  }},
        {"triggers", QJsonObject{{"petClick", "wave"}}},
    };
}

using Edit = std::function<void(QJsonObject &)>;

// Applies the edit to a fresh copy of the valid pack and serializes it compactly, so rows never
// share state.
QByteArray edited(const Edit &edit)
{
    QJsonObject pack = validPack();
    edit(pack);
    return QJsonDocument(pack).toJson(QJsonDocument::Compact);
}

// Edits one member of a clip.
Edit clipEdit(const QString &clip, const Edit &edit)
{
    // QJsonObject::operator[] on the pack gives no writable view into the nested object, so the
    // clip is copied out, edited, and written back at both levels.
    return [clip, edit](QJsonObject &pack) {
        QJsonObject clips = pack["clips"].toObject();
        QJsonObject object = clips[clip].toObject();
        edit(object);
        clips[clip] = object;
        pack["clips"] = clips;
    };
}

// Shorthand for replacing a single key of one clip, which may also set it to null or to a value of
// the wrong type.
Edit setClip(const QString &clip, const QString &key, const QJsonValue &value)
{
    return clipEdit(clip, [key, value](QJsonObject &object) { object[key] = value; });
}

Edit setTop(const QString &key, const QJsonValue &value)
{
    return [key, value](QJsonObject &pack) { pack[key] = value; };
}

// Adds or replaces a whole clip under the given id, leaving the other clips as they are.
Edit addClip(const QString &id, const QJsonObject &clip)
{
    return [id, clip](QJsonObject &pack) {
        QJsonObject clips = pack["clips"].toObject();
        clips[id] = clip;
        pack["clips"] = clips;
    };
}

// Pads the compact valid pack with trailing spaces up to an exact byte size. JSON ignores the
// whitespace, so only the size limit decides the outcome.
QByteArray padded(int size)
{
    QByteArray bytes = QJsonDocument(validPack()).toJson(QJsonDocument::Compact);
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

} // namespace

class TestActionCatalog : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithTheFirstBrokenRule_data();
    void refusesWithTheFirstBrokenRule();
    void acceptsTheBoundaries_data();
    void acceptsTheBoundaries();
    void readsValuesAndDefaults();
    void ordersTheActionList();
    void locatesFramesAndNamesPages();
};

void TestActionCatalog::refusesWithTheFirstBrokenRule_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("error");

    // An empty manifest and a manifest one byte past 256 KiB fail the same size check before any
    // JSON is parsed.
    const QString size = "Manifest size invalid";
    QTest::newRow("empty") << QByteArray() << size;
    QTest::newRow("one byte over 256 KiB") << padded(262145) << size;

    // The top level must be a JSON object: a truncated document and a valid array both fail here.
    QTest::newRow("not JSON") << QByteArray("{\"clips\":") << "Manifest JSON invalid";
    QTest::newRow("array at the top") << QByteArray("[1, 2]") << "Manifest JSON invalid";

    // Schemas 0 and 3 are refused. Schema 1 is the default when the key is missing, and schemas 2
    // and 4 are accepted further down.
    const QString schema = "Unsupported catalog schema (legacy Q4 pilot is not migrated)";
    QTest::newRow("schema 3") << edited(setTop("runtimeSchema", 3)) << schema;
    QTest::newRow("schema 0") << edited(setTop("runtimeSchema", 0)) << schema;

    // Both sides are set to 513 so that only the upper bound is broken. Changing one side alone
    // would hit the equal-sides rule, as the next row does.
    QTest::newRow("width 513") << edited([](QJsonObject &p) { p["frameWidth"] = 513; p["frameHeight"] = 513; })
                               << "Frame dimensions invalid";
    QTest::newRow("height differs") << edited(setTop("frameHeight", 63)) << "Frame dimensions invalid";
    QTest::newRow("no frame size") << edited([](QJsonObject &p) { p.remove("frameWidth"); p.remove("frameHeight"); })
                                   << "Frame dimensions invalid";

    QTest::newRow("pack id a number") << edited(setTop("pack_id", 5)) << "Invalid text metadata";
    QTest::newRow("page file a number")
        << edited(setClip("idle", "pages", QJsonArray{QJsonObject{{"file", 7}, {"sha256", Digest}}}))
        << "Invalid text metadata";
    // The identity limit counts UTF-8 bytes, not characters: 43 characters of three bytes each
    // make 129 bytes.
    QTest::newRow("pack id 129 bytes in 43 characters")
        << edited(setTop("pack_id", QString(43, QChar(0x597d)))) << "Pack identity too long";

    QTest::newRow("no clips") << edited([](QJsonObject &p) { p.remove("clips"); }) << "Clip map missing";
    QTest::newRow("clips an array") << edited(setTop("clips", QJsonArray())) << "Clip map missing";
    QTest::newRow("clips empty") << edited(setTop("clips", QJsonObject())) << "Clip count invalid";
    // In schema 1, 33 clips are refused. The 80-million-pixel row below shows that 32 clips pass
    // the count check.
    QTest::newRow("33 clips in schema 1") << edited([](QJsonObject &p) {
        p["runtimeSchema"] = 1;
        QJsonObject clips;
        for (int i = 0; i < 33; ++i)
            clips[QStringLiteral("c%1").arg(i)] = QJsonObject{{"frameCount", 1}, {"fps", 1}, {"file", "a.png"}, {"columns", 1}};
        p["clips"] = clips;
    }) << "Clip count invalid";

    QTest::newRow("groups null") << edited(setTop("actionGroups", QJsonValue::Null)) << "Action groups invalid";
    // Sixteen groups is the most allowed, so seventeen are refused.
    QTest::newRow("17 groups") << edited([](QJsonObject &p) {
        QJsonObject groups;
        for (int i = 0; i < 17; ++i)
            groups[QStringLiteral("g%1").arg(i)] = QJsonObject{{"title", "x"}};
        p["actionGroups"] = groups;
    }) << "Too many action groups";
    QTest::newRow("group id with capitals")
        << edited(setTop("actionGroups", QJsonObject{{"Daily", QJsonObject{{"title", "x"}}}}))
        << "Action group identity invalid";
    QTest::newRow("group not an object") << edited(setTop("actionGroups", QJsonObject{{"daily", "x"}}))
                                         << "Action group identity invalid";
    QTest::newRow("group title blank")
        << edited(setTop("actionGroups", QJsonObject{{"daily", QJsonObject{{"title", "   "}}}}))
        << "Action group title invalid";
    QTest::newRow("group title 31 characters")
        << edited(setTop("actionGroups", QJsonObject{{"daily", QJsonObject{{"title", QString(31, 'x')}}}}))
        << "Action group title invalid";

    // An empty clip with a valid lower-case id fails first on frame count or fps, the earliest
    // per-clip value rule.
    QTest::newRow("clip without frames") << edited(addClip("zz", QJsonObject())) << "Clip frame count or fps invalid";
    QTest::newRow("clip a number") << edited([](QJsonObject &p) {
        QJsonObject clips = p["clips"].toObject();
        clips["zz"] = 5;
        p["clips"] = clips;
    }) << "Clip must be object";
    // This clip is also empty, yet the identity error wins, so clip ids are checked before clip
    // contents.
    QTest::newRow("clip id with capitals") << edited(addClip("Wave2", QJsonObject{})) << "Action identity invalid";
    QTest::newRow("protection") << edited(setClip("wave", "protection", QJsonObject())) << "Legacy Q4 protection unsupported";

    const QString integral = "Non-integral metadata";
    QTest::newRow("schema 2.5") << edited(setTop("runtimeSchema", 2.5)) << integral;
    // Null is refused for integer fields, even though null text fields such as pack_id and audio
    // are accepted among the boundary rows.
    QTest::newRow("breath frame null") << edited(setClip("idle", "breathRestFrame", QJsonValue::Null)) << integral;
    QTest::newRow("sort order text") << edited(setClip("wave", "sortOrder", "1")) << integral;
    // 2147483648 is one past the largest 32-bit int, so it is reported as non-integral and not as
    // an out-of-range count.
    QTest::newRow("frame count 2^31") << edited(setClip("wave", "frameCount", 2147483648.0)) << integral;

    const QString counts = "Clip frame count or fps invalid";
    QTest::newRow("721 frames") << edited(setClip("wave", "frameCount", 721)) << counts;
    QTest::newRow("fps 0") << edited(setClip("wave", "fps", 0)) << counts;
    QTest::newRow("fps text") << edited(setClip("wave", "fps", "12")) << counts;
    QTest::newRow("fps 121") << edited(setClip("wave", "fps", 121)) << counts;

    QTest::newRow("duration 121") << edited(setClip("wave", "duration", 121)) << "Clip duration invalid";
    // With no explicit duration, the derived length is 720 / 5 = 144 seconds, which exceeds the
    // 120-second cap. The same clip is accepted once duration 120 is written.
    QTest::newRow("720 frames at 5 fps") << edited(clipEdit("wave", [](QJsonObject &c) {
        c["frameCount"] = 720;
        c["fps"] = 5;
        c["columns"] = 64;
    })) << "Clip duration invalid";

    QTest::newRow("loop null") << edited(setClip("wave", "loop", QJsonValue::Null)) << "Invalid boolean metadata";
    QTest::newRow("previewable 1") << edited(setClip("wave", "previewable", 1)) << "Invalid boolean metadata";

    const QString display = "Clip display metadata invalid";
    QTest::newRow("blank title") << edited(setClip("wave", "title", "   ")) << display;
    // The spaces are not trimmed away for the length check: 32 characters are refused even though
    // the text inside them is 30 characters long.
    QTest::newRow("30 characters with spaces around") << edited(setClip("wave", "title", " " + QString(30, 'x') + " "))
                                                       << display;
    // With no title, the clip id becomes the title, so a 31-character id breaks the 30-character
    // title limit.
    QTest::newRow("31-character id as title")
        << edited(addClip("a" + QString(30, 'b'), QJsonObject{{"frameCount", 1}, {"fps", 1}, {"file", "b.png"}, {"columns", 1}}))
        << display;
    QTest::newRow("unknown group") << edited(setClip("wave", "group", "nope")) << display;

    QTest::newRow("audio with a folder") << edited(setClip("wave", "audio", "../x.wav")) << "Audio basename invalid";
    QTest::newRow("audio mp3") << edited(setClip("wave", "audio", "wave.mp3")) << "Audio basename invalid";

    QTest::newRow("peak frame past the end") << edited(setClip("idle", "breathPeakFrame", 4)) << "Breathing frame invalid";
    // -1 is the value read back when the key is absent, as wave shows, but writing it explicitly
    // is refused.
    QTest::newRow("rest frame -1 written") << edited(setClip("idle", "breathRestFrame", -1)) << "Breathing frame invalid";

    QTest::newRow("presentation a number") << edited(setClip("wave", "presentation", 5)) << "Presentation invalid";
    QTest::newRow("scale 1.6") << edited(setClip("wave", "presentation", QJsonObject{{"scale", 1.6}, {"offsetX", 0}, {"offsetY", 0}}))
                               << "Presentation bounds invalid";
    QTest::newRow("offset missing") << edited(setClip("wave", "presentation", QJsonObject{{"scale", 1}, {"offsetY", 0}}))
                                    << "Presentation bounds invalid";

    const QString conflict = "Paged and whole atlas storage conflict";
    // The valid pack's idle clip is paged, so moving to schema 2 alone causes the conflict: pages
    // are refused under schema 2.
    QTest::newRow("pages in schema 2") << edited([](QJsonObject &p) {
        p["runtimeSchema"] = 2;
    }) << conflict;
    QTest::newRow("pages an object") << edited(setClip("idle", "pages", QJsonObject())) << conflict;
    QTest::newRow("pages with a file") << edited(setClip("idle", "file", "idle.png")) << conflict;
    QTest::newRow("empty pages") << edited(setClip("idle", "pages", QJsonArray())) << "Page count invalid";
    QTest::newRow("page a number") << edited(setClip("idle", "pages", QJsonArray{5})) << "Page metadata invalid";

    const QString coverage = "Page coverage, path or digest invalid";
    // Pages must start at frame 0 and follow one another with no gaps, so a first page that starts
    // at frame 1 is refused.
    QTest::newRow("page gap") << edited(setClip("idle", "pages", QJsonArray{page("a.png", 1, 3, 2)})) << coverage;
    QTest::newRow("65 frames on a page") << edited(clipEdit("idle", [](QJsonObject &c) {
        c["frameCount"] = 65;
        c["pages"] = QJsonArray{page("a.png", 0, 65, 8)};
    })) << coverage;
    QTest::newRow("page past the clip") << edited(setClip("idle", "pages", QJsonArray{page("a.png", 0, 5, 2)})) << coverage;
    QTest::newRow("columns 0") << edited(setClip("idle", "pages", QJsonArray{page("a.png", 0, 4, 0)})) << coverage;
    QTest::newRow("upper-case digest")
        << edited(setClip("idle", "pages", QJsonArray{page("a.png", 0, 4, 2, Digest.toUpper())})) << coverage;
    // Both this row and the next expect the coverage error when page file names differ from other
    // atlas names only in letter case.
    QTest::newRow("page named like a whole atlas")
        << edited(setClip("idle", "pages", QJsonArray{page("WAVE.png", 0, 4, 2)})) << coverage;
    QTest::newRow("A.png and a.png") << edited(setClip("idle", "pages", QJsonArray{page("A.png", 0, 2, 2), page("a.png", 2, 2, 2)}))
                                     << coverage;
    QTest::newRow("page upper-case extension") << edited(setClip("idle", "pages", QJsonArray{page("a.PNG", 0, 4, 2)})) << coverage;

    // At 512-pixel frames, 64 frames in 8 columns make a 4096 x 4096 page, which is over the
    // limit. The same layout at 256 pixels, 2048 x 2048, is accepted.
    QTest::newRow("4096 x 4096 page") << edited([](QJsonObject &p) {
        p["frameWidth"] = 512;
        p["frameHeight"] = 512;
        QJsonObject clips = p["clips"].toObject();
        clips["big"] = QJsonObject{{"frameCount", 64}, {"fps", 12}, {"pages", QJsonArray{page("big.png", 0, 64, 8)}}};
        p["clips"] = clips;
    }) << "Page pixel budget exceeded";
    // The page still covers frames 0 to 3 only, leaving frames 4 and 5 of the six-frame clip with
    // no page.
    QTest::newRow("pages short of the clip") << edited(setClip("idle", "frameCount", 6)) << "Pages do not cover all frames";

    QTest::newRow("whole atlas .PNG") << edited(setClip("wave", "file", "wave.PNG")) << "Whole atlas basename or columns invalid";
    QTest::newRow("whole atlas 65 columns") << edited(setClip("wave", "columns", 65)) << "Whole atlas basename or columns invalid";
    QTest::newRow("whole atlas no file") << edited(clipEdit("wave", [](QJsonObject &c) { c.remove("file"); }))
                                         << "Whole atlas basename or columns invalid";
    // 64 columns of 256 pixels and ceil(720 / 64) = 12 rows of 256 pixels give 16384 x 3072 =
    // 50,331,648 pixels.
    QTest::newRow("whole atlas of 50 million pixels") << edited([](QJsonObject &p) {
        p["frameWidth"] = 256;
        p["frameHeight"] = 256;
        QJsonObject clips = p["clips"].toObject();
        clips["big"] = QJsonObject{{"frameCount", 720}, {"fps", 12}, {"file", "big.png"}, {"columns", 64}};
        p["clips"] = clips;
    }) << "Whole atlas pixel budget exceeded";

    // The idle clip must exist and must loop. Renaming it to "rest" fails the same rule.
    QTest::newRow("idle does not loop") << edited(setClip("idle", "loop", false)) << "Looping idle required";
    QTest::newRow("no idle") << edited([](QJsonObject &p) {
        QJsonObject clips = p["clips"].toObject();
        clips["rest"] = clips.take("idle");
        p["clips"] = clips;
    }) << "Looping idle required";

    // 32 clips × 720 frames × 64 × 64 pixels = 94,371,840, which is over the catalog budget.
    // Triggers and groups are removed because they refer to clips that no longer exist.
    QTest::newRow("schema 1 over 80 million frame pixels") << edited([](QJsonObject &p) {
        p["runtimeSchema"] = 1;
        QJsonObject clips;
        for (int i = 0; i < 32; ++i) {
            QJsonObject clip{{"frameCount", 720}, {"fps", 12}, {"file", "a.png"}, {"columns", 64}};
            if (i == 0)
                clip["loop"] = true;
            clips[i == 0 ? QStringLiteral("idle") : QStringLiteral("c%1").arg(i)] = clip;
        }
        p["clips"] = clips;
        p.remove("triggers");
        p.remove("actionGroups");
    }) << "Catalog resource budget exceeded";
    // Two clips with 512 single-frame pages each, all with distinct file names, are added on top
    // of the pack's existing resources.
    QTest::newRow("1025 resources") << edited([](QJsonObject &p) {
        QJsonArray pages;
        for (int i = 0; i < 512; ++i)
            pages.append(page(QStringLiteral("p%1.png").arg(i), i, 1, 1));
        QJsonArray more;
        for (int i = 0; i < 512; ++i)
            more.append(page(QStringLiteral("q%1.png").arg(i), i, 1, 1));
        QJsonObject clips = p["clips"].toObject();
        clips["many"] = QJsonObject{{"frameCount", 512}, {"fps", 12}, {"pages", pages}};
        clips["more"] = QJsonObject{{"frameCount", 512}, {"fps", 12}, {"pages", more}};
        p["clips"] = clips;
    }) << "Catalog resource budget exceeded";

    // Triggers may be missing, but they may not be null. Both trigger names and the clips they
    // point to must match exactly.
    QTest::newRow("triggers null") << edited(setTop("triggers", QJsonValue::Null)) << "Triggers invalid";
    QTest::newRow("trigger name case") << edited(setTop("triggers", QJsonObject{{"PetClick", "wave"}}))
                                       << "Trigger reference invalid";
    QTest::newRow("trigger to a missing clip") << edited(setTop("triggers", QJsonObject{{"petClick", "jump"}}))
                                               << "Trigger reference invalid";
    QTest::newRow("trigger a number") << edited(setTop("triggers", QJsonObject{{"waterReminder", 5}}))
                                      << "Trigger reference invalid";
}

// Runs each manifest twice: once with an error sink, and once without one, so that a null sink
// neither crashes nor changes the result.
void TestActionCatalog::refusesWithTheFirstBrokenRule()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, error);
    // Pre-filled so the test proves the parser overwrites the sink instead of leaving old text
    // behind.
    QString sink = QStringLiteral("stale");
    QVERIFY(!parseActionCatalog(manifest, &sink).has_value());
    QCOMPARE(sink, error);
    QVERIFY(!parseActionCatalog(manifest).has_value());
}

void TestActionCatalog::acceptsTheBoundaries_data()
{
    QTest::addColumn<QByteArray>("manifest");

    // An empty edit checks the unmodified valid pack itself.
    QTest::newRow("valid pack") << edited([](QJsonObject &) {});
    // Exactly 256 KiB is accepted, which fixes the size limit as inclusive.
    QTest::newRow("exactly 256 KiB") << padded(262144);
    QTest::newRow("512 square frames") << edited([](QJsonObject &p) { p["frameWidth"] = 512; p["frameHeight"] = 512; });
    QTest::newRow("pack id null") << edited(setTop("pack_id", QJsonValue::Null));
    QTest::newRow("audio null") << edited(setClip("wave", "audio", QJsonValue::Null));
    QTest::newRow("title of 30 characters") << edited(setClip("wave", "title", QString(30, QChar(0x54aa))));
    QTest::newRow("100 frames on two pages") << edited(clipEdit("idle", [](QJsonObject &c) {
        c["frameCount"] = 100;
        c["pages"] = QJsonArray{page("a.png", 0, 64, 8), page("b.png", 64, 36, 8)};
    }));
    QTest::newRow("2048 x 2048 page at 256") << edited([](QJsonObject &p) {
        p["frameWidth"] = 256;
        p["frameHeight"] = 256;
        QJsonObject clips = p["clips"].toObject();
        clips["big"] = QJsonObject{{"frameCount", 64}, {"fps", 12}, {"pages", QJsonArray{page("big.png", 0, 64, 8)}}};
        p["clips"] = clips;
    });
    QTest::newRow("two clips share a whole atlas") << edited(addClip("jump", QJsonObject{{"frameCount", 3}, {"fps", 12}, {"file", "wave.png"}, {"columns", 3}}));
    // Schema 2 accepts a whole-atlas idle clip when "pages" is null, so null counts as absent and
    // causes no storage conflict.
    QTest::newRow("schema 2 with pages null") << edited([](QJsonObject &p) {
        p["runtimeSchema"] = 2;
        QJsonObject clips = p["clips"].toObject();
        clips["idle"] = QJsonObject{{"frameCount", 4}, {"fps", 8}, {"loop", true}, {"pages", QJsonValue::Null},
                                    {"file", "idle.png"}, {"columns", 2}};
        p["clips"] = clips;
    });
    QTest::newRow("720 frames at 5 fps with duration 120") << edited(clipEdit("wave", [](QJsonObject &c) {
        c["frameCount"] = 720;
        c["fps"] = 5;
        c["columns"] = 64;
        c["duration"] = 120;
    }));
}

void TestActionCatalog::acceptsTheBoundaries()
{
    QFETCH(QByteArray, manifest);
    // On success the sink is expected to be cleared, not left holding "stale".
    QString sink = QStringLiteral("stale");
    const auto catalog = parseActionCatalog(manifest, &sink);
    QVERIFY2(catalog.has_value(), qPrintable(sink));
    QVERIFY(sink.isEmpty());
}

void TestActionCatalog::readsValuesAndDefaults()
{
    const QByteArray bytes = edited([](QJsonObject &p) {
        // With runtimeSchema removed, the parser falls back to schema 1, which the first
        // comparison below checks.
        p.remove("runtimeSchema");
        QJsonObject clips = p["clips"].toObject();
        clips["idle"] = QJsonObject{{"frameCount", 24}, {"fps", 12}, {"loop", true}, {"file", "idle.png"},
                                    {"columns", 8}, {"breathRestFrame", 0}, {"breathPeakFrame", 12},
                                    {"presentation", QJsonObject{{"scale", 0.8}, {"offsetX", 0.1}, {"offsetY", -0.2}}}};
        p["clips"] = clips;
    });
    const auto catalog = parseActionCatalog(bytes);
    QVERIFY(catalog.has_value());
    QCOMPARE(catalog->runtimeSchema, 1);
    QCOMPARE(catalog->frameSize, 64);
    QCOMPARE(catalog->packId, QStringLiteral("T"));
    // The manifest digest is the lower-case hex SHA-256 of the exact input bytes, with padding and
    // key order included.
    QCOMPARE(catalog->manifestSha256,
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(catalog->triggers.value("petClick"), QStringLiteral("wave"));

    const ActionClip idle = catalog->clip("idle");
    // Duration is derived as frameCount / fps, here 24 / 12 = 2.0 seconds. A clip with no title
    // takes its id as its title.
    QCOMPARE(idle.duration, 2.0);
    QCOMPARE(idle.title, QStringLiteral("idle"));
    QCOMPARE(idle.breathRestFrame, 0);
    QCOMPARE(idle.breathPeakFrame, 12);
    QCOMPARE(idle.presentation.scale, 0.8);
    QCOMPARE(idle.pages.size(), 1);
    // A whole-atlas clip is stored as one unpaged page with no digest.
    const AtlasPage whole = idle.pages.constFirst();
    QVERIFY(!whole.paged);
    QVERIFY(whole.sha256.isEmpty());
    // Eight columns × 64 pixels give a width of 512, and ceil(24 / 8) = 3 rows × 64 pixels give a
    // height of 192.
    QCOMPARE(whole.width, 512);
    QCOMPARE(whole.height, 192);

    const ActionClip wave = catalog->clip("wave");
    QCOMPARE(wave.audio, QStringLiteral("wave.wav"));
    QCOMPARE(wave.group, QStringLiteral("daily"));
    QVERIFY(wave.previewable);
    QVERIFY(!wave.loop);
    // Read defaults for wave, which omits these keys: previewable true, loop false, rest frame -1
    // and scale 1.0.
    QCOMPARE(wave.breathRestFrame, -1);
    QCOMPARE(wave.presentation.scale, 1.0);
}

void TestActionCatalog::ordersTheActionList()
{
    const QByteArray bytes = edited([](QJsonObject &p) {
        QJsonObject clips = p["clips"].toObject();
        // Every test clip shares x.png, which relies on clips being allowed to share a whole
        // atlas.
        auto clip = [](int order) { return QJsonObject{{"frameCount", 1}, {"fps", 1}, {"file", "x.png"}, {"columns", 1}, {"sortOrder", order}}; };
        clips["b"] = clip(2);
        clips["c"] = clip(1);
        clips["a"] = clip(1);
        QJsonObject hidden = clip(0);
        hidden["previewable"] = false;
        clips["hidden"] = hidden;
        // Wave is removed, so its trigger must go too, or the manifest would fail on a trigger
        // reference.
        clips.remove("wave");
        p["clips"] = clips;
        p.remove("triggers");
    });
    const auto catalog = parseActionCatalog(bytes);
    QVERIFY(catalog.has_value());
    QStringList ids;
    for (const QVariant &entry : catalog->actionList())
        ids.append(entry.toMap().value("id").toString());
    // The list is sorted by sortOrder, and ties are broken by id, so "a" comes before "c". The
    // hidden clip has previewable false and is absent, and so is idle.
    QCOMPARE(ids, (QStringList{"a", "c", "b"}));
    const QVariantMap first = catalog->actionList().constFirst().toMap();
    // QVariantMap keys come back in sorted order, so this fixes the exact set of keys in each
    // entry.
    QCOMPARE(first.keys(), (QStringList{"group", "id", "loop", "title"}));
}

void TestActionCatalog::locatesFramesAndNamesPages()
{
    // Splits 100 frames across pages covering frames 0 to 63 and 64 to 99.
    const QByteArray bytes = edited(clipEdit("idle", [](QJsonObject &c) {
        c["frameCount"] = 100;
        c["pages"] = QJsonArray{page("a.png", 0, 64, 8), page("b.png", 64, 36, 8)};
    }));
    const auto catalog = parseActionCatalog(bytes);
    QVERIFY(catalog.has_value());
    const ActionClip idle = catalog->clip("idle");
    // Frames outside 0 to 99 map to -1, and the boundary frames 63 and 64 fall on different pages.
    QCOMPARE(idle.pageForFrame(-1), -1);
    QCOMPARE(idle.pageForFrame(0), 0);
    QCOMPARE(idle.pageForFrame(63), 0);
    QCOMPARE(idle.pageForFrame(64), 1);
    QCOMPARE(idle.pageForFrame(99), 1);
    QCOMPARE(idle.pageForFrame(100), -1);
    // The key format is file:digest:width:height. b.png has 36 frames in 8 columns, so it is 8 ×
    // 64 = 512 wide and ceil(36 / 8) = 5 rows × 64 = 320 tall.
    QCOMPARE(idle.pages.at(1).key(), QStringLiteral("b.png:%1:512:320").arg(Digest));
    // A whole atlas has an empty digest part: 3 columns × 64 = 192 wide and one row of 64.
    QCOMPARE(catalog->clip("wave").pages.constFirst().key(), QStringLiteral("wave.png::192:64"));

    // Checks the painted rectangle for a 200 x 100 area: 100 x 50 placed at (50, 40).
    const ClipPresentation presentation{0.5, 0.25, 0.1};
    QCOMPARE(presentation.paintRect(QSizeF(200, 100)), QRectF(50, 40, 100, 50));
}

QTEST_GUILESS_MAIN(TestActionCatalog)
#include "tst_actioncatalog.moc"
