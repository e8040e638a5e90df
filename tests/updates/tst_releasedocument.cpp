/*
 * Tests verifyReleaseDocument and releaseIdFor by building JSON payloads from small helpers,
 * signing them through ReleaseFixture and passing the envelopes to the verifier with
 * verifierOptions. The refused rows pair each bad document with the exact runtime_error text it
 * must raise, so each row also fixes which check fires first: envelope size, JSON form and bounds,
 * base64 form, signature, and only then the payload fields. The accepted rows check the boundary
 * values that must pass and count the files the verified release holds. releaseIds checks the id
 * format and that it depends on the envelope bytes, and the last test requires every single
 * flipped bit of a valid document to be refused.
 */
#include "updatesrig.h"
#include "updates/verify/releasedocument.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QTest>

using PetUpdates::ContentRelease;
using PetUpdates::releaseIdFor;
using PetUpdates::verifyReleaseDocument;

namespace {

// 1024 × 1024 bytes, the document and payload size limit that the rows reach exactly and pass by
// one byte.
constexpr qint64 kMiB = 1048576;

// The program's content settings: client build 11, sequence floor 2, the two module kinds.
PetUpdates::ContentUpdateOptions verifierOptions()
{
    // basePayload's sequence 3 is above this floor and its minClientBuild 11 equals the client
    // build, so the baseline passes both checks and each row changes one value to fail one of
    // them.
    return testStoreOptions(QString(), 2);
}

QString digestOf(const QByteArray &bytes)
{
    // Lower-case hex, 64 digits; the "digest in capitals" and "digest of 63 digits" rows show the
    // verifier accepts only this form.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The defaults give a descriptor the verifier accepts, so each row overrides one field to make one
// check fail.
QJsonObject fileEntry(const QString &name, qint64 bytes = 10, const QString &sha256 = digestOf("file"))
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("sha256"), sha256}, {QStringLiteral("bytes"), bytes}};
}

QJsonArray files(int count, qint64 bytes = 10)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(fileEntry(QStringLiteral("page_%1.png").arg(i, 4, 10, QLatin1Char('0')), bytes));
    return list;
}

// Defaults give one file, the pet.actions kind and schema 1; rows pass another kind or schema to
// reach the per-kind file limits and schema checks.
QJsonObject moduleObject(const QString &id, const QJsonArray &fileList = files(1),
                         const QString &kind = QStringLiteral("pet.actions"), const QJsonValue &schema = 1)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}, {QStringLiteral("schemaVersion"), schema},
            {QStringLiteral("files"), fileList}};
}

QJsonObject payloadWith(const QJsonValue &modules, const QJsonValue &sequence = 3, const QJsonValue &minClientBuild = 11)
{
    // Only sequence and minClientBuild vary; schemaVersion stays 1, which "payload schema 2" shows
    // is the only value accepted.
    return {{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("sequence"), sequence},
            {QStringLiteral("minClientBuild"), minClientBuild}, {QStringLiteral("modules"), modules}};
}

QJsonObject basePayload()
{
    // The one-module release every accepted and refused row starts from.
    return payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"))});
}

QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    // The object is taken by value, so the caller's copy is untouched, and insert replaces an
    // existing key, which is how rows override a single field.
    object.insert(key, value);
    return object;
}

QByteArray signedPayload(const QJsonObject &payload)
{
    // Both overloads sign through ReleaseFixture; this one serialises a payload object first.
    return ReleaseFixture::signedDocument(payload);
}

QByteArray signedBytes(const QByteArray &payload)
{
    // Takes raw bytes so rows can sign payloads that are not a JSON object at all, such as "not
    // json" or a payload followed by extra data.
    return ReleaseFixture::signedDocument(payload);
}

QByteArray envelopeOf(const QJsonObject &object)
{
    // Compact, so the output has no whitespace; envelopes built here let rows change the payload
    // or signature field while keeping the other valid.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QJsonArray modulesOf(int count)
{
    QJsonArray modules;
    // Ids module0, module1 and so on, so 16 stays within the module limit and 17 goes over it.
    for (int i = 0; i < count; ++i)
        modules.append(moduleObject(QStringLiteral("module%1").arg(i)));
    return modules;
}

// Six files of 32 MiB are the whole budget of 192 MiB; extra bytes go to the module named.
QJsonArray budgetModules(qint64 extra, int extraInModule)
{
    QJsonArray first;
    QJsonArray second;
    for (int i = 0; i < 3; ++i) {
        // 33554432 is 32 MiB, the largest size a single file may have ("bytes 32 MiB" passes, one
        // more fails).
        first.append(fileEntry(QStringLiteral("big%1.bin").arg(i), 33554432));
        second.append(fileEntry(QStringLiteral("big%1.bin").arg(i), 33554432));
    }
    // With extra 0 the total is exactly 192 MiB and accepted; one extra byte in either module must
    // be refused, so the sum is checked across modules and not only within one.
    if (extra > 0)
        (extraInModule == 0 ? first : second).append(fileEntry(QStringLiteral("extra.bin"), extra));
    // The second module keeps the default pet.actions kind; only its id differs.
    return {moduleObject(QStringLiteral("K7"), first), moduleObject(QStringLiteral("OriginalVideo"), second)};
}

} // namespace

class TestReleaseDocument : public QObject
{
    Q_OBJECT

private slots:
    void refused_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("message");

        // A valid payload and its signature, wrapped as base64 fields, so envelope rows can damage
        // one part while the rest still verifies.
        const QByteArray payload = QJsonDocument(basePayload()).toJson(QJsonDocument::Compact);
        const QByteArray signature = ReleaseFixture::sign(payload);
        const QJsonObject envelope {{QStringLiteral("payload"), base64(payload)},
                                    {QStringLiteral("signature"), base64(signature)}};
        const QByteArray good = envelopeOf(envelope);
        auto row = [](const char *name, const QByteArray &document, const char *message) {
            QTest::newRow(name) << document << QString::fromLatin1(message);
        };

        // The document and its envelope.
        row("empty", QByteArray(), "Invalid metadata size");
        // Spaces after the JSON are legal whitespace, so only the length (kMiB + 1 bytes in total)
        // can cause the refusal.
        row("1 MiB + 1", good + QByteArray(kMiB + 1 - good.size(), ' '), "Invalid metadata size");
        row("not JSON", "payload", "Invalid metadata JSON");
        row("top-level array", "[]", "Invalid metadata JSON");
        // 0xFF is never valid in UTF-8, so the bytes are refused before any JSON is looked at.
        row("invalid UTF-8", "{\"payload\":\"\xff\"}", "Invalid UTF8");
        // Qt's parser would keep one of the two values; the verifier must refuse the repeat
        // itself.
        row("duplicate key", "{\"payload\":\"\",\"payload\":\"\",\"signature\":\"\"}", "Duplicate JSON key");
        // The envelope may hold only payload and signature; any extra key is refused, whatever its
        // name.
        row("third key", envelopeOf(withKey(envelope, QString(), QString())), "Unknown metadata field");
        // The envelope's bounds come before its keys are looked at; so do the payload's.
        row("third key nested past the envelope's depth", envelopeOf(withKey(envelope, QString(), QJsonArray{QJsonArray()})),
            "JSON nesting exceeds bound");
        // Five wraps of an empty array give six nested arrays, placed under a key of the payload's
        // top-level object.
        QJsonArray nested;
        for (int level = 1; level < 6; ++level)
            nested = QJsonArray{nested};
        row("payload key nested past the payload's depth", signedPayload(withKey(basePayload(), QString(), nested)),
            "JSON nesting exceeds bound");
        // 65536 array elements, enough to pass the payload's value count bound.
        row("payload key past the payload's values",
            signedPayload(withKey(basePayload(), QString(), QJsonArray::fromVariantList(QVariantList(65536, 0)))),
            "JSON value count exceeds bound");
        // A value of 1025 characters under an extra key; the length bound is reported ahead of the
        // unknown key.
        row("payload string past the payload's length", signedPayload(withKey(basePayload(), QString(), QString(1025, u'a'))),
            "JSON string exceeds bound");
        row("no signature", envelopeOf(QJsonObject {{QStringLiteral("payload"), base64(payload)}}),
            "Missing metadata field");
        row("payload a number", envelopeOf(withKey(envelope, QStringLiteral("payload"), 5)), "Expected base64");
        // A 64-byte signature encodes to 88 characters ending in "=="; dropping them leaves 86
        // characters that Qt would still decode.
        QString unpadded = base64(signature);
        unpadded.remove(QLatin1Char('='));
        row("signature without fill", envelopeOf(withKey(envelope, QStringLiteral("signature"), unpadded)),
            "Invalid canonical base64");
        // A newline 40 characters in, which a lenient decoder would skip.
        row("signature with a line break",
            envelopeOf(withKey(envelope, QStringLiteral("signature"), base64(signature).insert(40, QLatin1Char('\n')))),
            "Invalid canonical base64");
        QByteArray urlSafePayload;
        QString urlSafeSignature;
        // Tries sequences from 3 on until the standard encoding holds a '+' or '/', the only
        // characters the URL-safe alphabet replaces; without them both encodings are equal and the
        // row would be accepted.
        for (int sequence = 3; urlSafeSignature.isEmpty(); ++sequence) {
            urlSafePayload = QJsonDocument(withKey(basePayload(), QStringLiteral("sequence"), sequence)).toJson(QJsonDocument::Compact);
            const QByteArray standard = ReleaseFixture::sign(urlSafePayload).toBase64();
            if (standard.contains('+') || standard.contains('/'))
                urlSafeSignature = QString::fromLatin1(ReleaseFixture::sign(urlSafePayload).toBase64(QByteArray::Base64UrlEncoding));
        }
        row("signature in the URL-safe alphabet",
            envelopeOf({{QStringLiteral("payload"), base64(urlSafePayload)}, {QStringLiteral("signature"), urlSafeSignature}}),
            "Invalid canonical base64");
        // 64 bytes end in one byte over "XY==": Y keeps four bits that must be zero.
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        QString fillBits = base64(signature);
        // Of the 88 characters, 84 and 85 carry the last byte and 86 and 87 are "="; setting the
        // lowest bit of character 85's alphabet index keeps the decoded bytes but makes the text
        // non-canonical.
        fillBits[85] = alphabet.at(alphabet.indexOf(fillBits.at(85)) | 1);
        row("signature with non-zero fill bits", envelopeOf(withKey(envelope, QStringLiteral("signature"), fillBits)),
            "Invalid canonical base64");
        // The base64 is canonical here, so only the decoded length of 63 or 65 bytes fails, before
        // any signature check.
        row("63-byte signature", ReleaseFixture::envelope(payload, signature.left(63)), "Invalid release signature size");
        row("65-byte signature", ReleaseFixture::envelope(payload, signature + 'x'), "Invalid release signature size");

        // The signature.
        row("signature over other bytes", ReleaseFixture::envelope(payload, ReleaseFixture::sign(payload + ' ')),
            "Release signature invalid");
        QByteArray changedPayload = payload;
        // Changes one byte where "11" first occurs in the payload, so the signed bytes no longer
        // match the signature.
        changedPayload[changedPayload.indexOf("11")] = '9';
        row("payload changed after signing", ReleaseFixture::envelope(changedPayload, signature), "Release signature invalid");
        row("empty payload", ReleaseFixture::envelope(QByteArray(), signature), "Release signature invalid");
        // The right length but bytes that are not a signature of this payload.
        row("garbage signature", ReleaseFixture::envelope(payload, QByteArray(64, '\x11')),
            "Release signature invalid");

        // The payload, read only once its signature holds.
        row("signed payload that is no JSON", signedBytes("not json"), "Invalid metadata JSON");
        // Qt's parser already refuses what follows the object.
        row("signed payload with trailing data", signedBytes(payload + " x"), "Invalid metadata JSON");
        // The envelope limit is passed by the wrapper anyway; this row shows the decoded payload
        // has its own 1 MiB limit after the signature holds.
        row("signed payload of 1 MiB + 1", signedBytes(payload + QByteArray(kMiB + 1 - payload.size(), ' ')),
            "Invalid metadata size");
        row("payload schema 2", signedPayload(withKey(basePayload(), QStringLiteral("schemaVersion"), 2)),
            "Invalid integer metadata");
        row("payload extra key", signedPayload(withKey(basePayload(), QStringLiteral("note"), 1)), "Unknown metadata field");
        // 2^53 is refused while 2^53 - 1 is accepted, so integers are limited to those a double
        // represents exactly.
        row("sequence 2^53", signedPayload(withKey(basePayload(), QStringLiteral("sequence"), 9007199254740992.0)),
            "Invalid integer metadata");
        row("sequence as a string", signedPayload(withKey(basePayload(), QStringLiteral("sequence"), QStringLiteral("5"))),
            "Invalid integer metadata");
        row("sequence 5.5", signedPayload(withKey(basePayload(), QStringLiteral("sequence"), 5.5)), "Invalid integer metadata");
        // 1 is below the sequence floor of 2; both this and the build row share one message.
        row("sequence below the floor", signedPayload(withKey(basePayload(), QStringLiteral("sequence"), 1)),
            "Release floor/client build incompatible");
        row("minClientBuild 12", signedPayload(withKey(basePayload(), QStringLiteral("minClientBuild"), 12)),
            "Release floor/client build incompatible");
        // 0 is refused as an invalid integer, not as an incompatible build, so the range check
        // comes before the comparison with the client build.
        row("minClientBuild 0", signedPayload(withKey(basePayload(), QStringLiteral("minClientBuild"), 0)),
            "Invalid integer metadata");
        row("modules an object", signedPayload(payloadWith(QJsonObject())), "Modules required");
        // An empty array and 17 modules share this message; 16 is accepted.
        row("no modules", signedPayload(payloadWith(QJsonArray())), "Invalid module count");
        row("17 modules", signedPayload(payloadWith(modulesOf(17))), "Invalid module count");
        row("module a string", signedPayload(payloadWith(QJsonArray {QStringLiteral("K7")})), "Invalid module");
        QJsonObject noFiles = moduleObject(QStringLiteral("K7"));
        noFiles.remove(QStringLiteral("files"));
        row("module without files", signedPayload(payloadWith(QJsonArray {noFiles})), "Missing metadata field");
        // Schema 5 is out of the accepted range, while schema 3 is in range but unsupported for
        // the kind, which gives a different message.
        row("module schema 5", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("pet.actions"), 5)})),
            "Invalid integer metadata");

        // Module ids and kinds.
        const QList<QPair<const char *, QString>> unsafeIds = {
            {"ids differing in case", QString()}, {"device name", QStringLiteral("con")},
            {"device name with extension", QStringLiteral("Com1.json")}, {"two dots", QStringLiteral("a..b")},
            {"parent step", QStringLiteral("../K7")}, {"slash", QStringLiteral("K7/x")},
            {"starts with a dot", QStringLiteral(".K7")}, {"ends with a dot", QStringLiteral("K7.")},
        };
        for (const auto &[name, id] : unsafeIds) {
            // The row with no id stands for the pair K7 and k7, which must clash though they
            // differ only in case.
            const QJsonArray modules = id.isEmpty()
                ? QJsonArray {moduleObject(QStringLiteral("K7")), moduleObject(QStringLiteral("k7"))}
                : QJsonArray {moduleObject(id)};
            row(name, signedPayload(payloadWith(modules)), "Unsupported/duplicate module");
        }
        // Kinds are matched exactly; the capital form of a supported kind is refused.
        row("kind in capitals", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("PET.ACTIONS"))})),
            "Unsupported/duplicate module");
        row("kind without validator", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("sound.pack"))})),
            "Unsupported/duplicate module");
        row("room schema 2", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("cozy-room"), files(1), QStringLiteral("room.scene"), 2)})),
            "Unsupported module schema");
        row("pack schema 3", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("pet.actions"), 3)})),
            "Unsupported module schema");
        // Schema 4 is refused with minClientBuild 9 but accepted with 10, so each pack schema's
        // minimum build is checked against the release's minClientBuild.
        row("pack schema 4 for build 9",
            signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("pet.actions"), 4)}, 3, 9)),
            "Module minimum build inconsistent");
        row("pack schema 2 for build 5",
            signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("pet.actions"), 2)}, 3, 5)),
            "Module minimum build inconsistent");

        // File lists.
        row("files an object",
            signedPayload(payloadWith(QJsonArray {withKey(moduleObject(QStringLiteral("K7")), QStringLiteral("files"), QJsonObject())})),
            "Files required");
        row("no files", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray())})), "Invalid file count");
        // Both kinds allow 64 files under schema 1, while pack schema 2 allows 1024.
        row("65 files, pack schema 1", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(65))})),
            "Invalid file count");
        row("65 files, room", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("cozy-room"), files(65), QStringLiteral("room.scene"))})),
            "Invalid file count");
        row("1025 files, pack schema 2", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1025), QStringLiteral("pet.actions"), 2)})),
            "Invalid file count");
        row("file a string", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray {QStringLiteral("a.png")})})),
            "Invalid file descriptor");
        row("file with an extra key", signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray {withKey(fileEntry(QStringLiteral("a.png")), QStringLiteral("mode"), 1)})})),
            "Unknown metadata field");
        // File sizes must be integers from 1 to 32 MiB; zero, one byte over, a fraction and a
        // string are all refused with one message.
        for (const auto &[name, bytes] : QList<QPair<const char *, QJsonValue>> {
                 {"bytes 0", 0}, {"bytes 32 MiB + 1", 33554433}, {"bytes 1.5", 1.5}, {"bytes as a string", QStringLiteral("10")}}) {
            row(name, signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray {withKey(fileEntry(QStringLiteral("a.png")), QStringLiteral("bytes"), bytes)})})),
                "Invalid integer metadata");
        }
        const QList<QPair<const char *, QJsonArray>> unsafeFiles = {
            {"file names differing in case", {fileEntry(QStringLiteral("a.png")), fileEntry(QStringLiteral("A.PNG"))}},
            {"file name with ..", {fileEntry(QStringLiteral("a..png"))}},
            {"file name that climbs", {fileEntry(QStringLiteral("../state.json"))}},
            {"file name with a slash", {fileEntry(QStringLiteral("pages/a.png"))}},
            {"file name starting with a hyphen", {fileEntry(QStringLiteral("-a.png"))}},
            {"file name of 101 characters", {fileEntry(QString(101, QLatin1Char('a')))}},
            {"digest in capitals", {fileEntry(QStringLiteral("a.png"), 10, digestOf("file").toUpper())}},
            {"digest of 63 digits", {fileEntry(QStringLiteral("a.png"), 10, digestOf("file").left(63))}},
        };
        // Names, case clashes within a module and digest form all share one message.
        for (const auto &[name, fileList] : unsafeFiles)
            row(name, signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), fileList)})), "Unsafe/duplicate file or digest");
        row("budget + 1 in the first module", signedPayload(payloadWith(budgetModules(1, 0))), "Release byte budget exceeded");
        // The same one extra byte, placed in the second module instead.
        row("budget + 1 in the last module", signedPayload(payloadWith(budgetModules(1, 1))), "Release byte budget exceeded");
    }

    void refused()
    {
        // Each row must throw a std::runtime_error with exactly the listed text; another exception
        // type is not caught and fails the test, and no exception at all reaches QFAIL.
        QFETCH(QByteArray, document);
        QFETCH(QString, message);
        try {
            verifyReleaseDocument(document, verifierOptions());
            QFAIL("accepted");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void accepted_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<int>("fileCount");

        const QByteArray base = signedPayload(basePayload());
        QTest::newRow("one module") << base << qint64(3) << 1;
        // Padding with newlines to exactly kMiB bytes shows the size limit is inclusive.
        QTest::newRow("document of exactly 1 MiB") << base + QByteArray(kMiB - base.size(), '\n') << qint64(3) << 1;
        // An integral double such as 5.0 counts as an integer, unlike 5.5.
        QTest::newRow("sequence 5.0") << signedPayload(withKey(basePayload(), QStringLiteral("sequence"), 5.0)) << qint64(5) << 1;
        QTest::newRow("sequence 2^53 - 1")
            << signedPayload(withKey(basePayload(), QStringLiteral("sequence"), 9007199254740991.0)) << qint64(9007199254740991) << 1;
        QTest::newRow("16 modules") << signedPayload(payloadWith(modulesOf(16))) << qint64(3) << 16;
        QTest::newRow("1024 files, pack schema 2")
            << signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1024), QStringLiteral("pet.actions"), 2)}))
            << qint64(3) << 1024;
        QTest::newRow("pack schema 4 for build 10")
            << signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1), QStringLiteral("pet.actions"), 4)}, 3, 10))
            << qint64(3) << 1;
        QTest::newRow("bytes 32 MiB")
            << signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray {fileEntry(QStringLiteral("a.png"), 33554432)})}))
            << qint64(3) << 1;
        // As many file entries as a document of 1 MiB can carry, nested as deep as a payload goes.
        QJsonArray packs;
        // Seven pack-schema-2 modules of 1024 one-byte files named "0" to "1023"; names repeat
        // across modules but not within one, giving 7168 files in total.
        for (int i = 0; i < 7; ++i) {
            QJsonArray names;
            for (int n = 0; n < 1024; ++n)
                names.append(fileEntry(QString::number(n), 1));
            packs.append(moduleObject(QStringLiteral("pack%1").arg(i), names, QStringLiteral("pet.actions"), 2));
        }
        QTest::newRow("7 packs of 1024 files") << signedPayload(payloadWith(packs)) << qint64(3) << 7168;
        // Exactly 192 MiB in six files is still accepted.
        QTest::newRow("exactly the budget") << signedPayload(payloadWith(budgetModules(0, 0))) << qint64(3) << 6;
        // Both modules hold page_0000.png, so names need to be unique only within a module.
        QTest::newRow("one name in two modules")
            << signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), files(1)),
                                                     moduleObject(QStringLiteral("cozy-room"), files(1), QStringLiteral("room.scene"))}))
            << qint64(3) << 2;
        // Both entries use the default digest, so a repeated digest within a module is accepted;
        // COM0 is not refused as a device name.
        QTest::newRow("two files of one digest, COM0")
            << signedPayload(payloadWith(QJsonArray {moduleObject(QStringLiteral("K7"), QJsonArray {fileEntry(QStringLiteral("COM0.png")),
                                                                                                   fileEntry(QStringLiteral("a-b.c"))})}))
            << qint64(3) << 2;
    }

    void accepted()
    {
        QFETCH(QByteArray, document);
        QFETCH(qint64, sequence);
        QFETCH(int, fileCount);
        ContentRelease release;
        try {
            // Any std::exception fails the row and shows its text.
            release = verifyReleaseDocument(document, verifierOptions());
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        QCOMPARE(release.sequence, sequence);
        int files = 0;
        for (const PetUpdates::ContentModule &module : release.modules)
            files += module.files.size();
        QCOMPARE(files, fileCount);
    }

    void releaseIds()
    {
        const QByteArray document = signedPayload(basePayload());
        const ContentRelease release = verifyReleaseDocument(document, verifierOptions());
        const QString id = releaseIdFor(document, release);
        // The id is the sequence, a hyphen and 16 lower-case hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("\\A3-[a-f0-9]{16}\\z")).match(id).hasMatch());
        // mid(2) skips "3-", so the digits are the first 16 of the SHA-256 of the whole envelope
        // bytes, not of the payload alone.
        QCOMPARE(id.mid(2), digestOf(document).left(16));
        // The same signed payload in another envelope layout is another release document.
        const QByteArray spaced = QByteArray(document).replace(",", ", ");
        // Base64 holds no commas, so adding spaces after them changes only the envelope layout;
        // the signed payload still verifies with the same sequence but gets a different id.
        const ContentRelease same = verifyReleaseDocument(spaced, verifierOptions());
        QCOMPARE(same.sequence, release.sequence);
        QVERIFY(releaseIdFor(spaced, same) != id);
    }

    void everyFlippedBitOfADocumentIsRefused()
    {
        ReleaseFixture fixture(4);
        fixture.module(QStringLiteral("K7")).file(QStringLiteral("manifest.json"), "{}").module(QStringLiteral("cozy-room"), QStringLiteral("room.scene")).file(QStringLiteral("scene.json"), "{\"room\":1}");
        // A valid two-module document; its first verification must succeed so that each refusal
        // below comes from the flipped bit alone.
        const QByteArray document = fixture.document();
        QVERIFY(!verifyReleaseDocument(document, verifierOptions()).modules.isEmpty());
        for (qsizetype bit = 0; bit < document.size() * 8; ++bit) {
            QByteArray changed = document;
            // Flips bit bit % 8 of byte bit / 8, trying every bit of the document in turn.
            changed[bit / 8] = char(changed.at(bit / 8) ^ (1 << (bit % 8)));
            try {
                // Each changed document must throw std::runtime_error; another exception type is
                // not caught and fails the test.
                verifyReleaseDocument(changed, verifierOptions());
                QFAIL(qPrintable(QStringLiteral("bit %1 of byte %2 flipped is accepted").arg(bit % 8).arg(bit / 8)));
            } catch (const std::runtime_error &) {
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestReleaseDocument)
#include "tst_releasedocument.moc"
