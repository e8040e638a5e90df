/*
 * Tests the parts the release verifier builds on: isSafeFileName, decodeCanonicalBase64,
 * readStrictJsonObject with a size bound, and requireExactKeys. Each data function lists inputs
 * with the expected outcome, and thrownBy returns the thrown message, empty when the call returns,
 * so a single error column covers success and each failure.
 */
#include "updatesrig.h"
#include "storage/jsonbounds.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QTest>

class TestReleaseFormat : public QObject
{
    Q_OBJECT

private slots:
    // Up to 100 ASCII characters from a limited set; a device name is refused whatever its case or
    // extension, while COM0 and console, which only start like one, pass.
    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("page_01.png") << QStringLiteral("page_01.png") << true;
        QTest::newRow("a-b.c") << QStringLiteral("a-b.c") << true;
        QTest::newRow("COM0.png") << QStringLiteral("COM0.png") << true;
        QTest::newRow("100 characters") << QString(100, QLatin1Char('a')) << true;
        QTest::newRow("101 characters") << QString(101, QLatin1Char('a')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("two dots") << QStringLiteral("a..b") << false;
        QTest::newRow("..") << QStringLiteral("..") << false;
        QTest::newRow("final dot") << QStringLiteral("page.") << false;
        QTest::newRow("leading dot") << QStringLiteral(".page") << false;
        QTest::newRow("leading hyphen") << QStringLiteral("-page") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        // Letters outside ASCII are refused even where the file system would take them.
        QTest::newRow("non-ASCII letter") << QStringLiteral("咪珀.png") << false;
        QTest::newRow("con") << QStringLiteral("con") << false;
        QTest::newRow("Com1.png") << QStringLiteral("Com1.png") << false;
        QTest::newRow("LPT9") << QStringLiteral("LPT9") << false;
        QTest::newRow("nul.tar.gz") << QStringLiteral("nul.tar.gz") << false;
        QTest::newRow("console") << QStringLiteral("console") << true;
    }

    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(PetUpdates::isSafeFileName(name), safe);
    }

    void canonicalBase64_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("fill") << QJsonValue(QStringLiteral("bWlwbw==")) << QByteArray("mipo") << QString();
        QTest::newRow("empty") << QJsonValue(QString()) << QByteArray() << QString();
        // '+' and '/' are the standard alphabet and must decode as Qt decodes them.
        QTest::newRow("plus and slash") << QJsonValue(QStringLiteral("+/+/")) << QByteArray::fromBase64("+/+/") << QString();
        QTest::newRow("no fill") << QJsonValue(QStringLiteral("bWlwbw")) << QByteArray() << QStringLiteral("Invalid canonical base64");
        QTest::newRow("line break") << QJsonValue(QStringLiteral("bWlw\nbw==")) << QByteArray() << QStringLiteral("Invalid canonical base64");
        QTest::newRow("URL-safe") << QJsonValue(QStringLiteral("-_-_")) << QByteArray() << QStringLiteral("Invalid canonical base64");
        // The fill row with a last character whose low bits, unused because of the "==" fill, are
        // not zero.
        QTest::newRow("fill bits") << QJsonValue(QStringLiteral("bWlwbx==")) << QByteArray() << QStringLiteral("Invalid canonical base64");
        // Only a JSON string can hold base64; other value types fail before any decoding.
        QTest::newRow("number") << QJsonValue(5) << QByteArray() << QStringLiteral("Expected base64");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray() << QStringLiteral("Expected base64");
    }

    void canonicalBase64()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QByteArray decoded;
        // decoded keeps its empty default when the call throws, which the failing rows compare
        // against.
        QCOMPARE(thrownBy([&] { decoded = PetUpdates::decodeCanonicalBase64(value); }), error);
        QCOMPARE(decoded, bytes);
    }

    void strictObjects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("error");
        // Whitespace around the object is allowed, and the size limit counts those bytes too.
        QTest::newRow("object") << QByteArray(" {\"a\":1} \n") << qint64(64) << QString();
        // The limit is inclusive: the 7-byte object passes with 7 and fails with 6.
        QTest::newRow("exactly the limit") << QByteArray("{\"a\":1}") << qint64(7) << QString();
        QTest::newRow("over the limit") << QByteArray("{\"a\":1}") << qint64(6) << QStringLiteral("Invalid metadata size");
        QTest::newRow("empty") << QByteArray() << qint64(64) << QStringLiteral("Invalid metadata size");
        // 0xC3 starts a two-byte UTF-8 sequence, but a quote follows instead of a continuation
        // byte.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\":\"\xc3\"}") << qint64(64) << QStringLiteral("Invalid UTF8");
        QTest::newRow("top-level array") << QByteArray("[1]") << qint64(64) << QStringLiteral("Invalid metadata JSON");
        QTest::newRow("broken") << QByteArray("{\"a\":}") << qint64(64) << QStringLiteral("Invalid metadata JSON");
        // Qt's parser keeps the last of two equal keys; the scanner refuses them.
        QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"a\":2}") << qint64(64) << QStringLiteral("Duplicate JSON key");
        QTest::newRow("duplicate escaped key") << QByteArray("{\"a\":1,\"\\u0061\":2}") << qint64(64) << QStringLiteral("Duplicate JSON key");
        // 66 arrays inside the object make 67 levels; at 138 bytes the document is well under the
        // size limit, so only the depth can fail.
        QTest::newRow("too deep") << QByteArray(66, '[').prepend("{\"a\":").append(QByteArray(66, ']')).append('}')
                                  << qint64(1024) << QStringLiteral("JSON nesting exceeds bound");
    }

    void strictObjects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        // Only the size bound is set here; the other JsonBounds fields keep their defaults.
        QCOMPARE(thrownBy([&] { PetUpdates::readStrictJsonObject(bytes, JsonBounds{.size = qsizetype(limit)}); }), error);
    }

    void exactKeys_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("error");
        const QJsonObject both {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
        QTest::newRow("exact") << both << QString();
        QTest::newRow("with the optional key") << QJsonObject {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}} << QString();
        QTest::newRow("missing") << QJsonObject {{QStringLiteral("a"), 1}} << QStringLiteral("Missing metadata field");
        QTest::newRow("unknown") << QJsonObject {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("d"), 4}} << QStringLiteral("Unknown metadata field");
        // Missing keys are looked for first.
        QTest::newRow("missing and unknown") << QJsonObject {{QStringLiteral("a"), 1}, {QStringLiteral("d"), 4}} << QStringLiteral("Missing metadata field");
    }

    void exactKeys()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, error);
        // a and b are required, c is allowed, and any other key is refused.
        QCOMPARE(thrownBy([&] { PetUpdates::requireExactKeys(object, {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c")}); }), error);
    }
};

QTEST_GUILESS_MAIN(TestReleaseFormat)
#include "tst_releaseformat.moc"
