#include "storage/jsonbounds.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(JsonBounds)

namespace {

using Outcome = JsonBounds::Scan::Outcome;

const QString kSuiteDir = QStringLiteral(MIPO_SHARED_TESTDATA_DIR "/JSONTestSuite/test_parsing");

// Files whose only trouble for Qt's parser is the range of a number, which the walk leaves to it.
const QStringList kNumberRangeFiles{
    QStringLiteral("i_number_double_huge_neg_exp.json"), QStringLiteral("i_number_huge_exp.json"),
    QStringLiteral("i_number_neg_int_huge_exp.json"),    QStringLiteral("i_number_pos_double_huge_exp.json"),
    QStringLiteral("i_number_real_neg_overflow.json"),   QStringLiteral("i_number_real_pos_overflow.json"),
    QStringLiteral("i_number_real_underflow.json")};

bool qtAccepts(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError;
}

bool wellFormed(const JsonBounds::Scan &scan)
{
    return scan.outcome != Outcome::Malformed;
}

QByteArray nestedArrays(int depth, const QByteArray &innermost = {})
{
    return QByteArray(depth, '[') + innermost + QByteArray(depth, ']');
}

} // namespace

// The walk over a document's bytes before any tree is built: it must read the grammar as Qt's parser
// does, or a bound would be named where Qt names the fault, and stop counting at the first bound.
class TestJsonBounds : public QObject
{
    Q_OBJECT

private slots:
    void grammarAsQtReadsIt_data();
    void grammarAsQtReadsIt();
    void conformanceSuite_data();
    void conformanceSuite();
    void bounds_data();
    void bounds();
    void membersAreCounted();
    void deepDocumentKeepsABitPerLevel();
};

void TestJsonBounds::grammarAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("value");
    const char *const values[] = {
        // numbers: Qt's shape, then its conversion
        "0", "-0", "12", "-12.5e+3", "1E5", "1e-5", "1.", ".5", "-.5", "1.e5", "0.e1", "-0.e-1", ".e5", "-.", "00", "01",
        "-01", "+1", "-", "1e", "1E+", "1.5e", "-1E-",
        "1e5.", "0x1", "1 2", "2.5.1", "-foo", "Infinity", "NaN", "123456789012345678901234567890",
        // literals
        "true", "false", "null", "tru", "nul", "truex", "True", "nulll",
        // strings
        "\"\"", "\"a\\\"b\"", "\"a\\\\\"", "\"\\\\\\\"\"", "\"\\u00e9\\uD83D\\uDE00\"", "\"\\u00\"", "\"\\u00G0\"",
        "\"\\x\\q\\'\"", "\"\\\x01\"", "\"a\x01\tb\"", "\"\\\xc3\xa9\"", "\"\xe5\x92\xaa\"", "\"abc", "\"a\\",
        // containers
        "[]", "[ ]", "[1,2]", "[1,]", "[,1]", "[1 2]", "{}", "{ }", "{\"a\":1}", "{\"a\" : 1 , \"b\":[]}",
        "{\"a\":1,}", "{\"a\"}", "{\"a\":}", "{1:2}", "{,}", "[[]", "[]]", "[{]}", "[\"a\":1]",
        // white space Qt does not take
        "[\f1]", "[\v1]", "[\xc2\xa0" "1]", "[1\xe3\x80\x80]"};
    for (const char *value : values)
        QTest::newRow(value) << QByteArray(value);
}

// Inside an object, where Qt's parser reads any value: the walk finds a document well-formed
// exactly when Qt accepts it.
void TestJsonBounds::grammarAsQtReadsIt()
{
    QFETCH(QByteArray, value);
    const QByteArray document = "{\"v\":" + value + "}";
    QCOMPARE(wellFormed(JsonBounds().scan(document)), qtAccepts(document));
}

void TestJsonBounds::conformanceSuite_data()
{
    QTest::addColumn<QString>("fileName");
    const QDir dir(kSuiteDir);
    if (!dir.exists())
        return;
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void TestJsonBounds::conformanceSuite()
{
    if (!QDir(kSuiteDir).exists())
        QSKIP("JSONTestSuite not available");
    QFETCH(QString, fileName);
    QFile file(kSuiteDir + QLatin1Char('/') + fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The reader checks UTF-8 first and drops a byte order mark before the walk.
    if (!QByteArrayView(bytes).isValidUtf8())
        QSKIP("not UTF-8");
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes.remove(0, 3);
    if (kNumberRangeFiles.contains(fileName))
        QSKIP("a number out of Qt's range");
    // Any value is one member's value of an object; so is the document, white space and all.
    const QByteArray document = "{\"v\":" + bytes + "}";
    QCOMPARE(wellFormed(JsonBounds().scan(document)), qtAccepts(document));
}

void TestJsonBounds::bounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<JsonBounds>("bounds");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("bound");

    const auto row = [](const char *name, const QByteArray &bytes, JsonBounds bounds, Outcome outcome,
                        const char *bound = nullptr) {
        QTest::newRow(name) << bytes << bounds << int(outcome) << QString::fromLatin1(bound);
    };
    const QByteArray depth = JsonBounds::kDepthText;
    const QByteArray values = JsonBounds::kValuesText;
    const QByteArray string = JsonBounds::kStringText;

    // Depth: the top-level value lies at 0; an empty container at the bound holds nothing deeper.
    row("value at depth 64", "{\"a\":" + nestedArrays(63, "1") + "}", {}, Outcome::Within);
    row("value at depth 65", "{\"a\":" + nestedArrays(64, "1") + "}", {}, Outcome::Over, depth);
    row("empty array at depth 64", "{\"a\":" + nestedArrays(64) + "}", {}, Outcome::Within);
    row("depth 3 of 3", "{\"a\":{\"b\":[1]}}", {.depth = 3}, Outcome::Within);
    row("depth 4 of 3", "{\"a\":{\"b\":[[1]]}}", {.depth = 3}, Outcome::Over, depth);
    row("1,000 deep", "{\"a\":" + nestedArrays(999) + "}", {}, Outcome::Over, depth);
    // Values: the object, the array and its two elements; keys are no values.
    row("4 values of 4", "{\"a\":[1,{}]}", {.values = 4}, Outcome::Within);
    row("5 values of 4", "{\"a\":[1,{}],\"b\":2}", {.values = 4}, Outcome::Over, values);
    row("members count, keys do not", "{\"aaaa\":1,\"bbbb\":2}", {.values = 3}, Outcome::Within);
    row("empty containers count", "{\"a\":[[],[]]}", {.values = 3}, Outcome::Over, values);
    // Strings, keys and values alike, in UTF-16 units once unescaped.
    row("string of 4 in 4", "{\"abcd\":\"wxyz\"}", {.stringLength = 4}, Outcome::Within);
    row("key of 5 in 4", "{\"abcde\":1}", {.stringLength = 4}, Outcome::Over, string);
    row("value of 5 in 4", "{\"a\":\"vwxyz\"}", {.stringLength = 4}, Outcome::Over, string);
    row("escapes count as their text", "{\"a\":\"\\u0041\\n\\\"\\\\\"}", {.stringLength = 4}, Outcome::Within);
    row("an escape past the bound", "{\"a\":\"\\u0041\\n\\\"\\\\\\/\"}", {.stringLength = 4}, Outcome::Over, string);
    row("three bytes, one unit", "{\"a\":\"\xe5\x92\xaa\xe7\x8f\x80\"}", {.stringLength = 2}, Outcome::Within);
    row("four bytes, two units", "{\"a\":\"\xf0\x9f\x98\x80\"}", {.stringLength = 1}, Outcome::Over, string);
    // The string ends at the first quote no backslash escapes: brackets inside it open nothing.
    row("escaped quote", "{\"a\":\"\\\"[[[\",\"b\":1}", {.depth = 1}, Outcome::Within);
    row("backslash before the closing quote", "{\"a\":\"\\\\\",\"b\":[[1]]}", {.depth = 2}, Outcome::Over, depth);
    // The first bound passed is named; a malformed document stays malformed on either side of it.
    row("values before depth", "{\"a\":1,\"b\":[[[]]]}", {.depth = 2, .values = 2}, Outcome::Over, values);
    row("depth before a long string", "{\"a\":[[[]]],\"b\":\"xyz\"}", {.depth = 2, .stringLength = 2},
        Outcome::Over, depth);
    row("malformed before a bound", "{\"a\":tru,\"b\":[[[]]]}", {.depth = 2}, Outcome::Malformed);
    row("malformed past a bound", "{\"a\":[[[]]],\"b\":tru}", {.depth = 2}, Outcome::Malformed, depth);
    row("unclosed past a bound", "{\"a\":[[[]]]", {.depth = 2}, Outcome::Malformed, depth);
    row("trailing bytes", "{\"a\":1} x", {}, Outcome::Malformed);
    row("top-level array", "[1]", {}, Outcome::NotObject);
    row("top-level array past a bound", nestedArrays(100), {}, Outcome::NotObject);
    row("nothing", "", {}, Outcome::NotObject);
    row("only white space", " \n", {}, Outcome::NotObject);
    row("an object that ends early", " {", {}, Outcome::Malformed);
}

void TestJsonBounds::bounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(JsonBounds, bounds);
    QFETCH(int, outcome);
    QFETCH(QString, bound);
    const JsonBounds::Scan scan = bounds.scan(bytes);
    QCOMPARE(int(scan.outcome), outcome);
    QCOMPARE(QString::fromLatin1(scan.bound), bound);
}

// The reader tells a repeated key from Qt's tree by comparing these counts.
void TestJsonBounds::membersAreCounted()
{
    const JsonBounds::Scan scan = JsonBounds().scan("{\"a\":{\"b\":1,\"c\":[{\"d\":2},{}]},\"e\":\"{\\\"f\\\":1}\"}");
    QCOMPARE(int(scan.outcome), int(Outcome::Within));
    QCOMPARE(scan.members, qint64(5));
}

// Millions of open containers, far beyond any stack a recursive walk could use: the walk takes them
// and still tells the unclosed document from a closed one.
void TestJsonBounds::deepDocumentKeepsABitPerLevel()
{
    constexpr int levels = 4 * 1024 * 1024;
    QByteArray open = "{\"a\":" + QByteArray(levels, '[');
    QCOMPARE(int(JsonBounds().scan(open).outcome), int(Outcome::Malformed));
    const QByteArray closed = open + QByteArray(levels, ']') + '}';
    open.clear();
    const JsonBounds::Scan scan = JsonBounds().scan(closed);
    QCOMPARE(int(scan.outcome), int(Outcome::Over));
    QCOMPARE(QString::fromLatin1(scan.bound), QString::fromLatin1(JsonBounds::kDepthText));
}

QTEST_GUILESS_MAIN(TestJsonBounds)
#include "tst_jsonbounds.moc"
