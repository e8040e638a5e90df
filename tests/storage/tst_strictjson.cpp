/*
 * Tests a strict JSON object reader, its bounded and scanner forms, and the field readers built on
 * it, using Qt Test's data-driven slots. Each *_data slot fills rows of input and expected
 * outcome, and the slot of the same name fetches one row at a time and compares. Outcomes are
 * observed through thrownText, so an empty expected text means the call returned normally, and any
 * other expectation is the exact std::runtime_error message. Wherever the strict reader accepts,
 * Qt's own QJsonDocument::fromJson is the reference, so accepted objects, decoded strings and
 * bounded readings must equal what Qt builds. The external JSONTestSuite directory is optional,
 * and the slots that read it skip when it is absent.
 */
#include "storage/strictjson.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QTest>

#include <cmath>
#include <functional>
#include <stdexcept>

using Call = std::function<void()>;
// Registering Call as a meta-type lets a std::function be stored in a QTest data column and read
// back with QFETCH, as fieldReaders does. The next two lines do the same for the bounds struct and
// Qt's parse error enum.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(JsonBounds)
Q_DECLARE_METATYPE(QJsonParseError::ParseError)

namespace {

// Text of the std::runtime_error thrown by call, or empty when it returns normally.
QString thrownText(const Call &call)
{
    // Only std::runtime_error is caught, so any other exception type escapes and fails the running
    // test rather than being read as a refusal.
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Uses the default bounds and drops the parsed object, so only the refusal text is left to
// compare.
QString parseError(const QByteArray &bytes)
{
    return thrownText([&] { parseStrictJsonObject(bytes); });
}

// An object whose innermost value lies at the given depth, nested through "a" members.
QByteArray nestedObjects(int depth, const QByteArray &innermost)
{
    // With depth 2 and "1" this builds {"a":{"a":1}}, where the root's members sit at depth 1 and
    // the 1 sits at depth 2.
    return QByteArray("{\"a\":").repeated(depth) + innermost + QByteArray("}").repeated(depth);
}

// The directory comes from a compile-time macro joined to a literal, and it may not exist on a
// given machine; every slot that uses it checks for it first.
const QString kSuiteDir = QStringLiteral(MIPO_SHARED_TESTDATA_DIR "/JSONTestSuite/test_parsing");

// The suite's valid documents whose top level is an object; listed by hand from the suite,
// with the two that repeat a key kept apart.
const QStringList kObjectFiles{
    QStringLiteral("y_object.json"), QStringLiteral("y_object_basic.json"),
    QStringLiteral("y_object_empty.json"), QStringLiteral("y_object_empty_key.json"),
    QStringLiteral("y_object_escaped_null_in_key.json"), QStringLiteral("y_object_extreme_numbers.json"),
    QStringLiteral("y_object_long_strings.json"), QStringLiteral("y_object_simple.json"),
    QStringLiteral("y_object_string_unicode.json"), QStringLiteral("y_object_with_newlines.json")};
// These two files are valid JSON, yet the strict reader must refuse them with the duplicate-key
// text rather than accept them.
const QStringList kDuplicateKeyFiles{
    QStringLiteral("y_object_duplicated_key.json"), QStringLiteral("y_object_duplicated_key_and_value.json")};

} // namespace

// Each private slot is one test, and each slot named with _data supplies rows for the slot of the
// same name without that suffix.
class TestStrictJson : public QObject
{
    Q_OBJECT

private slots:
    void conformanceSuite_data();
    void conformanceSuite();
    void conformanceListing();
    void documents_data();
    void documents();
    void boundedDocuments_data();
    void boundedDocuments();
    void acceptedObjectIsQtsObject();
    void qtReadingWithinBounds_data();
    void qtReadingWithinBounds();
    void payloadSizeBounds();
    void scanner_data();
    void scanner();
    void stringsDecodeAsQtDoes_data();
    void stringsDecodeAsQtDoes();
    void fieldReaders_data();
    void fieldReaders();
    void sha256Text_data();
    void sha256Text();
};

void TestStrictJson::conformanceSuite_data()
{
    QTest::addColumn<QString>("fileName");
    // If the directory is missing no rows are added, and the matching test skips on its own check.
    const QDir dir(kSuiteDir);
    if (!dir.exists())
        return;
    // QDir::Name sorts the rows by file name, which keeps the order of failures stable from run to
    // run.
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

// The prefix of the file name picks the expectation: i_ files only need an answer, n_ files must
// be refused, and y_ files split three ways by the hand-made lists.
void TestStrictJson::conformanceSuite()
{
    if (!QDir(kSuiteDir).exists())
        QSKIP("JSONTestSuite not available");
    QFETCH(QString, fileName);
    QFile file(kSuiteDir + QLatin1Char('/') + fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    if (fileName.startsWith(QLatin1String("i_"))) {
        // Implementation-defined: any answer will do, as long as it is an answer.
        parseError(bytes);
        return;
    }
    if (fileName.startsWith(QLatin1String("n_"))) {
        QVERIFY2(!parseError(bytes).isEmpty(), "an invalid document was accepted");
        return;
    }
    QVERIFY(fileName.startsWith(QLatin1String("y_")));
    if (kObjectFiles.contains(fileName)) {
        QCOMPARE(parseError(bytes), QString());
        // Acceptance alone is not enough, because the object must also equal Qt's reading of the
        // same bytes.
        QCOMPARE(parseStrictJsonObject(bytes), QJsonDocument::fromJson(bytes).object());
    } else if (kDuplicateKeyFiles.contains(fileName)) {
        QCOMPARE(parseError(bytes), QStringLiteral("Duplicate JSON key"));
    } else {
        QCOMPARE(parseError(bytes), QStringLiteral("Invalid JSON"));
    }
}

void TestStrictJson::conformanceListing()
{
    if (!QDir(kSuiteDir).exists())
        QSKIP("JSONTestSuite not available");
    // Every hand-listed object file must exist, or the suite run above proves less than it claims.
    for (const QString &file : kObjectFiles + kDuplicateKeyFiles)
        QVERIFY2(QFile::exists(kSuiteDir + QLatin1Char('/') + file), qPrintable(file));
}

void TestStrictJson::documents_data()
{
    // Each row pairs raw bytes with the exact text parseStrictJsonObject must throw, or an empty
    // text for acceptance.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // An empty buffer fails the size check before any UTF-8 or JSON check runs.
    QTest::newRow("empty") << QByteArray() << "Invalid payload size";
    QTest::newRow("0xff in string") << QByteArray("{\"a\":\"x\xffy\"}") << "Invalid UTF-8";
    // The 0xff byte lies outside the object, which shows that UTF-8 validation covers the whole
    // buffer and not only string contents.
    QTest::newRow("0xff after object") << QByteArray("{\"a\":1}\xff") << "Invalid UTF-8";
    QTest::newRow("truncated sequence") << QByteArray("{\"a\":\"\xc3\"}") << "Invalid UTF-8";
    // The decoder is stateful: a sequence cut off at the very end is pending, not an error,
    // so Qt's parser is the one that refuses it.
    QTest::newRow("truncated at end") << QByteArray("{\"a\":1}\xe6\x97") << "Invalid JSON";
    QTest::newRow("overlong slash") << QByteArray("{\"a\":\"\xc0\xaf\"}") << "Invalid UTF-8";
    QTest::newRow("encoded surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << "Invalid UTF-8";
    // A leading byte order mark is accepted here, and acceptedObjectIsQtsObject relies on the same
    // thing.
    QTest::newRow("bom") << QByteArray("\xef\xbb\xbf{\"a\":1}") << "";
    QTest::newRow("stray continuation byte") << QByteArray("{\"a\":\"\x80\"}") << "Invalid UTF-8";
    QTest::newRow("overlong two bytes") << QByteArray("{\"a\":\"\xc1\xbf\"}") << "Invalid UTF-8";
    QTest::newRow("overlong three bytes") << QByteArray("{\"a\":\"\xe0\x80\xaf\"}") << "Invalid UTF-8";
    QTest::newRow("overlong four bytes") << QByteArray("{\"a\":\"\xf0\x8f\xbf\xbf\"}") << "Invalid UTF-8";
    QTest::newRow("encoded low surrogate") << QByteArray("{\"a\":\"\xed\xb0\x80\"}") << "Invalid UTF-8";
    QTest::newRow("above U+10FFFF") << QByteArray("{\"a\":\"\xf4\x90\x80\x80\"}") << "Invalid UTF-8";
    QTest::newRow("lead byte 0xf5") << QByteArray("{\"a\":\"\xf5\x80\x80\x80\"}") << "Invalid UTF-8";
    QTest::newRow("four bytes cut short") << QByteArray("{\"a\":\"\xf0\x9f\x98\"}") << "Invalid UTF-8";
    // The highest code point and a noncharacter are both valid UTF-8, so the encoding check lets
    // them through.
    QTest::newRow("U+10FFFF") << QByteArray("{\"a\":\"\xf4\x8f\xbf\xbf\"}") << "";
    QTest::newRow("noncharacter U+FFFF") << QByteArray("{\"a\":\"\xef\xbf\xbf\"}") << "";
    // At the very end the decoder waits for the rest of a sequence without judging what it has.
    QTest::newRow("overlong lead cut off at end") << QByteArray("{\"a\":1}\xe0\x80") << "Invalid JSON";
    QTest::newRow("surrogate lead cut off at end") << QByteArray("{\"a\":1}\xed\xa0") << "Invalid JSON";
    // The no-break space is valid UTF-8 but is not JSON white space, so it passes the encoding
    // check and Qt's parser refuses it. The same holds before the object.
    QTest::newRow("no-break space after object") << QByteArray("{\"a\":1}\xc2\xa0") << "Invalid JSON";
    QTest::newRow("no-break space before object") << QByteArray("\xc2\xa0{\"a\":1}") << "Invalid JSON";
    // The escape is followed by a multi-byte character. The refusal comes as Invalid JSON, because
    // the UTF-8 itself is well formed.
    QTest::newRow("escaped non-ASCII in key") << QByteArray("{\"\\\xc3\xa9\":1}") << "Invalid JSON";
    QTest::newRow("chinese text") << QByteArray("{\"名\":\"咪珀\"}") << "";
    QTest::newRow("top-level array") << QByteArray("[1]") << "Invalid JSON";
    QTest::newRow("top-level string") << QByteArray("\"a\"") << "Invalid JSON";
    QTest::newRow("top-level number") << QByteArray("1") << "Invalid JSON";
    QTest::newRow("two objects") << QByteArray("{}{}") << "Invalid JSON";
    QTest::newRow("garbage after object") << QByteArray("{\"a\":1} x") << "Invalid JSON";
    QTest::newRow("trailing white space") << QByteArray("{\"a\":1} \t\r\n \n") << "";
    QTest::newRow("leading white space") << QByteArray(" \n{\"a\":1}") << "";
    QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"a\":2}") << "Duplicate JSON key";
    QTest::newRow("duplicate same value") << QByteArray("{\"a\":1,\"a\":1}") << "Duplicate JSON key";
    QTest::newRow("duplicate escaped key") << QByteArray("{\"a\":1,\"\\u0061\":2}") << "Duplicate JSON key";
    // An escaped solidus decodes to a plain slash, which makes both keys a/b.
    QTest::newRow("duplicate escaped solidus")
        << QByteArray("{\"a/b\":1,\"a\\/b\":2}") << "Duplicate JSON key";
    QTest::newRow("duplicate in nested object")
        << QByteArray("{\"x\":[{\"k\":1,\"k\":2}]}") << "Duplicate JSON key";
    QTest::newRow("duplicate of equal objects")
        << QByteArray("{\"a\":{\"b\":{\"c\":1}},\"a\":{\"b\":{\"c\":1}}}") << "Duplicate JSON key";
    // Duplicates are only checked within one object, so the same name in sibling or nested objects
    // is allowed.
    QTest::newRow("same key in siblings") << QByteArray("{\"a\":{\"a\":1},\"b\":{\"a\":2}}") << "";
    QTest::newRow("same key in nested") << QByteArray("{\"a\":{\"a\":{\"a\":1}}}") << "";
    QTest::newRow("same key in array elements") << QByteArray("{\"l\":[{\"a\":1},{\"a\":2}]}") << "";
    QTest::newRow("case differs") << QByteArray("{\"A\":1,\"a\":2}") << "";
    QTest::newRow("key equal to a value") << QByteArray("{\"a\":\"b\",\"b\":\"a\"}") << "";
    QTest::newRow("brace inside string") << QByteArray("{\"a\":\"}\",\"b\":\"{,]\"}") << "";
    // The first key decodes to a followed by a quote, so it differs from a. This shows that an
    // escaped quote neither ends the key nor is dropped.
    QTest::newRow("escaped quote in key") << QByteArray("{\"a\\\"\":1,\"a\":2}") << "";
    // The expectation shows that the unknown escape \x decodes to x, the same key as the first,
    // matching the lax reading checked in stringsDecodeAsQtDoes.
    QTest::newRow("duplicate through a lax escape") << QByteArray("{\"x\":1,\"\\x\":2}") << "Duplicate JSON key";
    // An escaped surrogate pair and the raw four-byte character must decode to the same UTF-16
    // text to count as duplicates.
    QTest::newRow("duplicate through a surrogate pair")
        << QByteArray("{\"\xf0\x9f\x98\x80\":1,\"\\ud83d\\ude00\":2}") << "Duplicate JSON key";
    QTest::newRow("duplicate two-byte escape") << QByteArray("{\"\xc3\xa9\":1,\"\\u00e9\":2}") << "Duplicate JSON key";
    QTest::newRow("duplicate three-byte escape") << QByteArray("{\"\xe5\x92\xaa\":1,\"\\u54aa\":2}") << "Duplicate JSON key";
    QTest::newRow("duplicate escaped pair") << QByteArray("{\"\\ud83d\\ude00\":1,\"\\ud83d\\ude00\":2}") << "Duplicate JSON key";
    // Both keys decode to a lone high surrogate followed by the same pair, so a lone surrogate
    // must not swallow the pair that follows it.
    QTest::newRow("duplicate lone surrogate before a pair")
        << QByteArray("{\"\\ud83d\xf0\x9f\x98\x80\":1,\"\\ud83d\\ud83d\\ude00\":2}") << "Duplicate JSON key";
    // A lone high surrogate stays a single unit and is not equal to the full pair.
    QTest::newRow("lone surrogate is not its pair") << QByteArray("{\"\\ud83d\":1,\"\\ud83d\\ude00\":2}") << "";
    QTest::newRow("reversed surrogates are no pair")
        << QByteArray("{\"\\ude00\\ud83d\":1,\"\xf0\x9f\x98\x80\":2}") << "";
    // Two different lone surrogates must stay distinct rather than collapse into one shared
    // replacement.
    QTest::newRow("lone high and low surrogates differ") << QByteArray("{\"a\":1,\"\\ud800\":2,\"\\udc00\":3}") << "";
    QTest::newRow("duplicate control escape") << QByteArray("{\"\\n\":1,\"\\u000a\":2}") << "Duplicate JSON key";
    QTest::newRow("depth 64") << nestedObjects(64, "1") << "";
    // The default depth bound is 64. One more object level puts the 1 at depth 65 and is refused.
    QTest::newRow("depth 65") << nestedObjects(65, "1") << "JSON nesting exceeds bound";
    // An empty container at depth 64 holds nothing deeper, so it passes. A member inside it would
    // sit at depth 65, as the row below shows.
    QTest::newRow("empty object at depth 64") << nestedObjects(64, "{}") << "";
    QTest::newRow("empty array at depth 64") << nestedObjects(64, "[]") << "";
    QTest::newRow("object at depth 64 with member") << nestedObjects(64, "{\"b\":1}") << "JSON nesting exceeds bound";
    // The root's member is at depth 1, so 63 arrays put the 1 at depth 64, and 64 arrays in the
    // next row put it at 65.
    QTest::newRow("arrays to depth 64")
        << QByteArray("{\"a\":" + QByteArray("[").repeated(63) + "1" + QByteArray("]").repeated(63) + "}") << "";
    QTest::newRow("arrays to depth 65")
        << QByteArray("{\"a\":" + QByteArray("[").repeated(64) + "1" + QByteArray("]").repeated(64) + "}")
        << "JSON nesting exceeds bound";
    // Whichever fault comes first in document order decides the text. In this row the nesting
    // comes before the duplicate, and in the next row the order is reversed.
    QTest::newRow("too deep before duplicate")
        << QByteArray("{\"x\":" + nestedObjects(65, "1") + ",\"x\":1}") << "JSON nesting exceeds bound";
    QTest::newRow("duplicate before too deep")
        << QByteArray("{\"x\":1,\"x\":" + nestedObjects(65, "1") + "}") << "Duplicate JSON key";
}

void TestStrictJson::documents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // The same bytes go through the default-bounded throwing parser, and the exact text is
    // compared.
    QCOMPARE(parseError(bytes), error);
}

void TestStrictJson::boundedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<JsonBounds>("bounds");
    QTest::addColumn<QString>("error");

    // JsonBounds carries its own refusal texts, and the rows compare against them instead of
    // copying the wording.
    const QString values = QString::fromLatin1(JsonBounds::kValuesText);
    // The document is 14 bytes. Its values are the root, the array, 1 and "xy", which makes 4. The
    // array's elements sit at depth 2, and "xy" is 2 units long, so every bound is met exactly.
    QTest::newRow("within every bound") << QByteArray("{\"a\":[1,\"xy\"]}")
                                        << JsonBounds{.size = 14, .depth = 2, .values = 4, .stringLength = 2} << "";
    // With designated initializers only the named field changes and the others keep their
    // defaults, so each row below lowers one bound by one.
    QTest::newRow("one byte over") << QByteArray("{\"a\":[1,\"xy\"]}") << JsonBounds{.size = 13}
                                   << "Invalid payload size";
    QTest::newRow("one value over") << QByteArray("{\"a\":[1,\"xy\"]}") << JsonBounds{.values = 3} << values;
    QTest::newRow("one unit over") << QByteArray("{\"a\":[1,\"xy\"]}") << JsonBounds{.stringLength = 1}
                                   << QString::fromLatin1(JsonBounds::kStringText);
    QTest::newRow("one level over") << QByteArray("{\"a\":[1,\"xy\"]}") << JsonBounds{.depth = 1}
                                    << QString::fromLatin1(JsonBounds::kDepthText);
    // Faults come in the document's order, as a reading of the whole tree would find them.
    QTest::newRow("duplicate before the bound") << QByteArray("{\"a\":1,\"a\":[1,2,3]}") << JsonBounds{.values = 3}
                                                << "Duplicate JSON key";
    // Here the root, the array, 1 and 2 make four values inside the first member, before the
    // repeated x is reached.
    QTest::newRow("bound before the duplicate") << QByteArray("{\"x\":[1,2,3],\"x\":1}") << JsonBounds{.values = 3}
                                                << values;
    // A malformed document keeps Qt's text, wherever the fault lies.
    QTest::newRow("malformed before the bound") << QByteArray("{\"a\":tru,\"b\":[1,2,3]}") << JsonBounds{.values = 3}
                                                << "Invalid JSON";
    QTest::newRow("malformed past the bound") << QByteArray("{\"a\":[1,2,3],\"b\":tru}") << JsonBounds{.values = 3}
                                              << "Invalid JSON";
    QTest::newRow("unclosed past the bound") << QByteArray("{\"a\":[1,2,3]") << JsonBounds{.values = 3}
                                             << "Invalid JSON";
    QTest::newRow("garbage past the bound") << QByteArray("{\"a\":[1,2,3]} x") << JsonBounds{.values = 3}
                                            << "Invalid JSON";
    // A top-level array is refused as Invalid JSON and not as a bound fault, even though it holds
    // more values than the bound allows.
    QTest::newRow("array past the bound") << QByteArray("[[1,2,3]]") << JsonBounds{.values = 3} << "Invalid JSON";
    QTest::newRow("array of 64-deep arrays") << QByteArray("[" + QByteArray(64, '[') + QByteArray(64, ']') + "]")
                                             << JsonBounds{} << "Invalid JSON";
    // A bad UTF-8 byte after the bound is passed still reports Invalid UTF-8, because the encoding
    // is checked over the whole buffer.
    QTest::newRow("not UTF-8 past the bound") << QByteArray("{\"a\":[1,2,3],\"b\":\"\xff\"}") << JsonBounds{.values = 3}
                                              << "Invalid UTF-8";
    // Qt takes .5 as a number, so the document is not malformed in its view, and the values bound
    // reached before it is the reported fault.
    QTest::newRow("a number Qt takes past the bound")
        << QByteArray("{\"a\":[1,2,3],\"b\":.5}") << JsonBounds{.values = 3} << values;
    // Qt's parser alone stops at 1,024 levels with its own error; the walk names the bound first.
    QTest::newRow("deeper than Qt parses") << nestedObjects(2000, "1") << JsonBounds{}
                                           << QString::fromLatin1(JsonBounds::kDepthText);
}

void TestStrictJson::boundedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(JsonBounds, bounds);
    QFETCH(QString, error);
    // Each row is checked three ways: the throwing form, the try form that fills an object, and
    // the form with replacement texts.
    QCOMPARE(thrownText([&] { parseStrictJsonObject(bytes, bounds); }), error);
    QJsonObject object;
    // The try form returns true exactly when the throwing form would not throw.
    QCOMPARE(tryParseStrictJsonObject(bytes, &object, bounds), error.isEmpty());
    // The fourth argument supplies replacement texts. Rows that expect the size, UTF-8 or JSON
    // text must get the replacement instead, while duplicate and bound texts pass through
    // unchanged.
    QCOMPARE(thrownText([&] { parseStrictJsonObject(bytes, bounds, {"size", "utf8", "json", "trailing"}); }),
             error == u"Invalid payload size" ? QStringLiteral("size")
                 : error == u"Invalid UTF-8"  ? QStringLiteral("utf8")
                 : error == u"Invalid JSON"   ? QStringLiteral("json")
                                              : error);
}

// The readers that keep their own rules get Qt's reading, but only of a document inside the bounds:
// past one, or not an object, it is refused before Qt's parser builds anything.
void TestStrictJson::qtReadingWithinBounds_data()
{
    // The expected outcome is a Qt parse error code, because parseJsonWithinBounds reports through
    // QJsonParseError instead of throwing.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<JsonBounds>("bounds");
    QTest::addColumn<QJsonParseError::ParseError>("error");

    // For rows that defer to Qt, this helper takes whatever error code Qt's own parser gives for
    // the same bytes.
    const auto qtError = [](const QByteArray &bytes) {
        QJsonParseError error{};
        QJsonDocument::fromJson(bytes, &error);
        return error.error;
    };
    QTest::newRow("within") << QByteArray("{\"a\":[1,{\"b\":\"x\"}]}") << JsonBounds{} << QJsonParseError::NoError;
    // The reader's own rules decide on a repeated key; Qt keeps the last.
    QTest::newRow("repeated key") << QByteArray("{\"a\":1,\"a\":2}") << JsonBounds{} << QJsonParseError::NoError;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"a\":1}") << JsonBounds{}
                                     << qtError("\xef\xbb\xbf{\"a\":1}");
    // {"a":1} is 7 bytes. A size bound of 6 gives DocumentTooLarge, while 7 passes in the next
    // row, so the size bound is inclusive.
    QTest::newRow("one byte over the size") << QByteArray("{\"a\":1}") << JsonBounds{.size = 6}
                                            << QJsonParseError::DocumentTooLarge;
    QTest::newRow("at the size") << QByteArray("{\"a\":1}") << JsonBounds{.size = 7} << QJsonParseError::NoError;
    QTest::newRow("64 levels") << nestedObjects(64, "1") << JsonBounds{} << QJsonParseError::NoError;
    // Depth faults map to DeepNesting. This holds even at 2000 levels, where Qt's own parser would
    // fail at its own depth limit.
    QTest::newRow("65 levels") << nestedObjects(65, "1") << JsonBounds{} << QJsonParseError::DeepNesting;
    QTest::newRow("deeper than Qt parses") << nestedObjects(2000, "1") << JsonBounds{} << QJsonParseError::DeepNesting;
    QTest::newRow("deep arrays in an object") << QByteArray("{\"a\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}")
                                              << JsonBounds{} << QJsonParseError::DeepNesting;
    // Too many values map to IllegalValue. The same code is used for a top level that is not an
    // object, as the row of 1000-deep arrays shows.
    QTest::newRow("values over the bound") << QByteArray("{\"a\":[1,2,3]}") << JsonBounds{.values = 3}
                                           << QJsonParseError::IllegalValue;
    QTest::newRow("an array of deep arrays") << QByteArray("[" + QByteArray(1000, '[') + QByteArray(1000, ']') + "]")
                                             << JsonBounds{} << QJsonParseError::IllegalValue;
    QTest::newRow("malformed within") << QByteArray("{\"a\":tru}") << JsonBounds{} << qtError("{\"a\":tru}");
    // Qt takes any byte after a backslash; the scan stops there, before the nesting behind it.
    QTest::newRow("escaped byte past ASCII before deep arrays")
        << QByteArray("{\"a\":\"\\\xff\",\"b\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}") << JsonBounds{}
        << QJsonParseError::IllegalUTF8String;
    QTest::newRow("escaped lead byte") << QByteArray("{\"a\":\"\\\xc3\"}") << JsonBounds{}
                                       << QJsonParseError::IllegalUTF8String;
    // Trailing data is a syntax fault, so the expected code is whatever Qt itself reports.
    QTest::newRow("trailing data") << QByteArray("{\"a\":1} x") << JsonBounds{} << qtError("{\"a\":1} x");
}

void TestStrictJson::qtReadingWithinBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(JsonBounds, bounds);
    QFETCH(QJsonParseError::ParseError, error);
    QJsonParseError got{};
    // The error is expected in got.error, and on success the document must equal Qt's unbounded
    // parse.
    const QJsonDocument document = parseJsonWithinBounds(bytes, bounds, &got);
    QCOMPARE(got.error, error);
    if (error == QJsonParseError::NoError)
        QCOMPARE(document, QJsonDocument::fromJson(bytes));
    else
        QVERIFY(document.isNull());
}

void TestStrictJson::acceptedObjectIsQtsObject()
{
    // One buffer combines a byte order mark, nesting, an escape and a trailing newline, and the
    // reader must still return Qt's values.
    const QByteArray bytes("\xef\xbb\xbf{\"b\":[1,{\"c\":null}],\"a\":\"\\u00e9\"}\n");
    const QJsonObject object = parseStrictJsonObject(bytes);
    QCOMPARE(object.value(QLatin1String("a")).toString(), QStringLiteral("é"));
    QCOMPARE(object.value(QLatin1String("b")).toArray().size(), 2);
}

void TestStrictJson::payloadSizeBounds()
{
    // 33554432 is 32 × 1024 × 1024 bytes. The checks below show that the default size bound
    // accepts exactly this length and refuses one byte more.
    constexpr qsizetype limit = 33554432;
    const QByteArray frame("{\"a\":\"\"}");
    QByteArray exact = frame;
    // The frame {"a":""} is 8 bytes, and index 6 lies between the two quotes. Inserting limit − 8
    // x characters there keeps the document valid at exactly limit bytes.
    exact.insert(6, QByteArray(limit - frame.size(), 'x'));
    QCOMPARE(exact.size(), limit);
    QCOMPARE(parseError(exact), QString());

    // One more x makes limit + 1 bytes, which is refused on size before any parsing.
    exact.insert(6, 'x');
    QCOMPARE(parseError(exact), QStringLiteral("Invalid payload size"));
}

void TestStrictJson::scanner_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The end position is only compared when no error is expected. It is the scanner's position
    // just after the one value it read.
    QTest::addColumn<int>("endPosition");

    QTest::newRow("nothing") << "" << "Missing JSON value" << 0;
    // Leading white space is consumed before the missing value is found.
    QTest::newRow("only white space") << " \n" << "Missing JSON value" << 2;
    QTest::newRow("missing colon") << "{\"a\" 1}" << "Missing colon" << 0;
    QTest::newRow("ends after key") << "{\"a\"" << "Missing colon" << 0;
    QTest::newRow("truncated object") << "{\"a\":1" << "Truncated object" << 0;
    // After a string value a semicolon is a bad separator, but after the scalar 1 in the next row
    // it is not. There the scanner takes the scalar up to the closing brace without checking its
    // content, ending at 13, which is the whole text.
    QTest::newRow("object separator") << "{\"a\":\"x\";\"b\":2}" << "Invalid object separator" << 0;
    QTest::newRow("scalar swallows separator") << "{\"a\":1;\"b\":2}" << "" << 13;
    QTest::newRow("truncated array") << "[1" << "Truncated array" << 0;
    QTest::newRow("array separator") << "[\"x\";2]" << "Invalid array separator" << 0;
    QTest::newRow("key not a string") << "{1:2}" << "Expected JSON string" << 0;
    QTest::newRow("unterminated string") << "\"abc" << "Unterminated JSON string" << 0;
    QTest::newRow("truncated escape") << "\"abc\\" << "Truncated escape" << 0;
    QTest::newRow("short unicode escape") << "\"a\\u12\"" << "Invalid JSON string" << 0;
    // The escaped quote does not end the string, and the trailing space is not consumed, so the
    // position is 6 of 7.
    QTest::newRow("escaped quote") << "\"a\\\"b\" " << "" << 6;
    QTest::newRow("scalar stops at brace") << "123}" << "" << 3;
    // A scalar with no delimiter after it runs to the end of the text, trailing space included,
    // which gives position 5.
    QTest::newRow("scalar runs to end") << "true " << "" << 5;
    // Only the first value is read. White space before it and inside it is skipped, which leaves
    // the position just after the closing brace at 4.
    QTest::newRow("first value only") << " { } [ ] " << "" << 4;
    QTest::newRow("object then more") << "{\"a\":[1,2]}tail" << "" << 11;
}

void TestStrictJson::scanner()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(int, endPosition);
    // The scanner is built on the text with its position at 0, and the test reads its public
    // position afterwards.
    StrictJsonScanner scanner{text, 0};
    QCOMPARE(thrownText([&] { scanner.parseValue(0); }), error);
    if (error.isEmpty())
        QCOMPARE(scanner.position, qint64(endPosition));
}

// Each token is a JSON string literal, including some that Qt refuses, to check that the scanner
// decodes or refuses exactly as Qt does.
void TestStrictJson::stringsDecodeAsQtDoes_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("plain") << QStringLiteral("\"abc\"");
    QTest::newRow("empty") << QStringLiteral("\"\"");
    QTest::newRow("one-letter escapes") << QStringLiteral("\"\\b\\f\\n\\r\\t\\\"\\\\\\/\"");
    QTest::newRow("unicode escapes") << QStringLiteral("\"\\u00e9\\u00E9\\u0000x\"");
    QTest::newRow("surrogate pair") << QStringLiteral("\"\\ud83d\\ude00\"");
    QTest::newRow("lone surrogate escape") << QStringLiteral("\"\\ud800\"");
    // Unknown escapes such as \x and \U are in the list because Qt accepts them, and the scanner
    // must decode them the same way.
    QTest::newRow("unknown escapes") << QStringLiteral("\"\\x\\'\\ \\U0041\"");
    QTest::newRow("escaped control") << QStringLiteral("\"\\\x01\"");
    // Raw control characters and a raw NUL in the row below are checked against Qt's verdict too,
    // whatever that verdict is.
    QTest::newRow("raw control characters") << QStringLiteral("\"a\x01" "b\nc\"");
    QTest::newRow("chinese") << QStringLiteral("\"咪珀\"");
    QTest::newRow("short unicode escape") << QStringLiteral("\"\\u12\"");
    QTest::newRow("bad hex digit") << QStringLiteral("\"\\u12G4\"");
    QTest::newRow("escape ends the string early") << QStringLiteral("\"\\u1\\\"2\"");
    QTest::newRow("escaped non-ASCII") << QStringLiteral("\"\\é\"");
    QTest::newRow("raw NUL") << QString(QStringLiteral("\"a")) + QChar(0) + QStringLiteral("b\"");
}

void TestStrictJson::stringsDecodeAsQtDoes()
{
    // Qt's own parser is the reference: the scanner must see the key Qt keeps, or refuse with Qt.
    QFETCH(QString, token);
    QJsonParseError qtError;
    // Wrapping the token in brackets lets Qt parse it as one array element, because Qt will not
    // parse a bare string at the top level.
    const QJsonDocument reference = QJsonDocument::fromJson('[' + token.toUtf8() + ']', &qtError);
    // Qt counts as accepting only when it yields exactly one element. Any other reading means the
    // scanner must refuse with Invalid JSON string.
    const bool qtAccepts = qtError.error == QJsonParseError::NoError && reference.array().size() == 1;

    StrictJsonScanner scanner{token, 0};
    QString decoded;
    QCOMPARE(thrownText([&] { decoded = scanner.readString(); }),
             qtAccepts ? QString() : QStringLiteral("Invalid JSON string"));
    if (qtAccepts) {
        QCOMPARE(decoded, reference.array().at(0).toString());
        // On success the scanner must stop just past the closing quote, at the end of the token.
        QCOMPARE(scanner.position, qint64(token.size()));
    }
}

void TestStrictJson::fieldReaders_data()
{
    // Each row holds a closure, which lets readers with different signatures share one test slot.
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("error");

    // The maximum is counted in UTF-16 units, and allowEmpty decides whether the empty string
    // passes.
    const auto bounded = [](QJsonValue value, int maximum, bool allowEmpty) {
        return Call([=] { readBoundedString(value, maximum, allowEmpty); });
    };
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("string: 36 of 36") << bounded(QString(36, u'a'), 36, false) << "";
    QTest::newRow("string: 37 of 36") << bounded(QString(37, u'a'), 36, false) << "Invalid string";
    // The emoji takes two UTF-16 units, so 35 + 2 = 37 passes the bound of 36, while 34 + 2 = 36
    // in the next row fits.
    QTest::newRow("string: astral counts two") << bounded(QString(35, u'a') + emoji, 36, false) << "Invalid string";
    QTest::newRow("string: astral fits") << bounded(QString(34, u'a') + emoji, 36, false) << "";
    QTest::newRow("string: not a string") << bounded(QJsonValue(5), 36, true) << "Invalid string";
    QTest::newRow("string: null") << bounded(QJsonValue(QJsonValue::Null), 36, true) << "Invalid string";
    QTest::newRow("string: empty refused") << bounded(QString(), 36, false) << "Invalid string";
    QTest::newRow("string: empty allowed") << bounded(QString(), 36, true) << "";
    QTest::newRow("string: tab") << bounded(QStringLiteral("a\tb"), 36, false) << "Control character rejected";
    QTest::newRow("string: line feed") << bounded(QStringLiteral("a\n"), 36, false) << "Control character rejected";
    QTest::newRow("string: delete") << bounded(QStringLiteral("a\x7f"), 36, false) << "Control character rejected";
    QTest::newRow("string: c1 control") << bounded(QString(QChar(0x85)), 36, false) << "Control character rejected";
    QTest::newRow("string: nul") << bounded(QString(QChar(0)), 36, false) << "Control character rejected";
    // Length is checked before control characters, so 37 tabs give the length text.
    QTest::newRow("string: too long before control")
        << bounded(QString(37, u'\t'), 36, false) << "Invalid string";
    // Only control characters are refused. Lone surrogates, format characters and no-break spaces
    // pass.
    QTest::newRow("string: lone surrogate passes") << bounded(QString(QChar(0xd800)), 36, false) << "";
    QTest::newRow("string: format character passes") << bounded(QString(QChar(0x200b)), 36, false) << "";
    QTest::newRow("string: no-break space passes") << bounded(QString(QChar(0xa0)), 36, false) << "";

    const auto number = [](QJsonValue value, double minimum, double maximum, bool integral) {
        return Call([=] { readNumber(value, minimum, maximum, integral); });
    };
    QTest::newRow("number: 3") << number(3, 0, 10, true) << "";
    // Qt reads 3.0 as the double 3, so integrality is judged by value and not by how the number is
    // written.
    QTest::newRow("number: 3.0") << number(QJsonDocument::fromJson("[3.0]").array().at(0), 0, 10, true) << "";
    QTest::newRow("number: 3.5 integral") << number(3.5, 0, 10, true) << "Invalid number";
    QTest::newRow("number: 3.5 fractional ok") << number(3.5, 0, 10, false) << "";
    QTest::newRow("number: -1") << number(-1, 0, 10, true) << "Invalid number";
    QTest::newRow("number: 11") << number(11, 0, 10, true) << "Invalid number";
    // Both ends of the range are inclusive, as this row and the next show.
    QTest::newRow("number: bounds inclusive") << number(10, 0, 10, true) << "";
    QTest::newRow("number: minimum inclusive") << number(0, 0, 10, true) << "";
    QTest::newRow("number: text 3") << number(QStringLiteral("3"), 0, 10, true) << "Invalid number";
    QTest::newRow("number: boolean") << number(true, 0, 10, false) << "Invalid number";
    // Infinity and NaN are refused even when the range is unbounded.
    QTest::newRow("number: infinity") << number(qInf(), -qInf(), qInf(), false) << "Invalid number";
    QTest::newRow("number: nan") << number(qQNaN(), -qInf(), qInf(), false) << "Invalid number";

    const auto enumeration = [](QJsonValue value) {
        // The allowed values are matched exactly, so the case must match as well.
        return Call([=] { readEnum(value, {QStringLiteral("water"), QStringLiteral("movement")}); });
    };
    QTest::newRow("enum: allowed") << enumeration(QStringLiteral("movement")) << "";
    QTest::newRow("enum: other case") << enumeration(QStringLiteral("Water")) << "Invalid enum";
    QTest::newRow("enum: unknown") << enumeration(QStringLiteral("food")) << "Invalid enum";
    QTest::newRow("enum: not a string") << enumeration(1) << "Invalid enum";

    // The rows expect lower-case 8-4-4-4-12 hex with hyphens. The nil UUID is refused.
    const auto uuid = [](QJsonValue value) { return Call([=] { requireCanonicalUuid(value); }); };
    const QString canonical = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    QTest::newRow("uuid: canonical") << uuid(canonical) << "";
    QTest::newRow("uuid: nil") << uuid(QStringLiteral("00000000-0000-0000-0000-000000000000"))
                               << "Canonical UUID required";
    QTest::newRow("uuid: upper case") << uuid(canonical.toUpper()) << "Canonical UUID required";
    // The braced form is 38 units. Together with the empty, number and control rows, this shows
    // the value is first read as a non-empty string of at most 36 units.
    QTest::newRow("uuid: braces") << uuid(QLatin1Char('{') + canonical + QLatin1Char('}')) << "Invalid string";
    QTest::newRow("uuid: not hex") << uuid(QStringLiteral("zf2504e0-4f89-41d3-9a0c-0305e82c3301"))
                                   << "Canonical UUID required";
    QTest::newRow("uuid: no hyphens") << uuid(QStringLiteral("3f2504e04f8941d39a0c0305e82c3301"))
                                      << "Canonical UUID required";
    QTest::newRow("uuid: empty") << uuid(QString()) << "Invalid string";
    QTest::newRow("uuid: number") << uuid(7) << "Invalid string";
    QTest::newRow("uuid: control") << uuid(canonical.left(35) + QLatin1Char('\n')) << "Control character rejected";

    const auto keys = [](QJsonObject object) {
        return Call([=] {
            // Keys a and b are required and c is optional. Matching is case-sensitive.
            requireExactKeySet(object, {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c")});
        });
    };
    QTest::newRow("keys: required only") << keys({{"a", 1}, {"b", 1}}) << "";
    QTest::newRow("keys: with optional") << keys({{"a", 1}, {"b", 1}, {"c", 1}}) << "";
    QTest::newRow("keys: missing") << keys({{"a", 1}, {"c", 1}}) << "Missing field";
    QTest::newRow("keys: stranger") << keys({{"a", 1}, {"b", 1}, {"d", 1}})
                                    << "Unknown field/version; original preserved";
    QTest::newRow("keys: other case") << keys({{"a", 1}, {"b", 1}, {"C", 1}})
                                      << "Unknown field/version; original preserved";
    // A missing field is reported before an unknown one, whatever order the keys are in.
    QTest::newRow("keys: missing before stranger") << keys({{"a", 1}, {"d", 1}}) << "Missing field";

    const auto owner = [](QString text) { return Call([=] { requireServiceOwner(text); }); };
    const QString hex(64, u'a');
    // The empty owner passes. Any other owner needs the social: prefix, 64 lower-case hex digits,
    // a colon and a tail.
    QTest::newRow("owner: empty") << owner(QString()) << "";
    QTest::newRow("owner: valid") << owner(QStringLiteral("social:") + hex + QStringLiteral(":Pet_1-x")) << "";
    // The tail may be 1 to 128 characters. In the accepted rows it holds letters, digits,
    // underscore and hyphen, while a dot or a newline is refused.
    QTest::newRow("owner: tail 128") << owner(QStringLiteral("social:") + hex + QLatin1Char(':') + QString(128, u'z'))
                                     << "";
    QTest::newRow("owner: tail 129") << owner(QStringLiteral("social:") + hex + QLatin1Char(':') + QString(129, u'z'))
                                     << "Invalid service-qualified owner";
    QTest::newRow("owner: 63 hex") << owner(QStringLiteral("social:") + hex.left(63) + QStringLiteral(":p"))
                                   << "Invalid service-qualified owner";
    QTest::newRow("owner: upper hex") << owner(QStringLiteral("social:") + hex.toUpper() + QStringLiteral(":p"))
                                      << "Invalid service-qualified owner";
    QTest::newRow("owner: empty tail") << owner(QStringLiteral("social:") + hex + QLatin1Char(':'))
                                       << "Invalid service-qualified owner";
    QTest::newRow("owner: trailing newline") << owner(QStringLiteral("social:") + hex + QStringLiteral(":p\n"))
                                             << "Invalid service-qualified owner";
    QTest::newRow("owner: dot in tail") << owner(QStringLiteral("social:") + hex + QStringLiteral(":p.q"))
                                        << "Invalid service-qualified owner";
    QTest::newRow("owner: guest") << owner(QStringLiteral("guest")) << "Invalid service-qualified owner";
}

void TestStrictJson::fieldReaders()
{
    QFETCH(Call, call);
    QFETCH(QString, error);
    QCOMPARE(thrownText(call), error);
}

void TestStrictJson::sha256Text_data()
{
    // Each row pairs a text with whether isSha256Hex accepts it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Only exactly 64 lower-case hex digits pass. Upper case, other lengths, a trailing newline
    // and the empty text all fail.
    QTest::newRow("64 lower") << QString(64, u'f') << true;
    QTest::newRow("digits") << QString(64, u'0') << true;
    QTest::newRow("63") << QString(63, u'a') << false;
    QTest::newRow("65") << QString(65, u'a') << false;
    QTest::newRow("upper") << QString(64, u'A') << false;
    QTest::newRow("not hex") << QString(64, u'g') << false;
    QTest::newRow("trailing newline") << QString(64, u'a') + QLatin1Char('\n') << false;
    QTest::newRow("empty") << QString() << false;
}

void TestStrictJson::sha256Text()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isSha256Hex(text), accepted);
}

// The test runs under a QCoreApplication with no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStrictJson)
#include "tst_strictjson.moc"
