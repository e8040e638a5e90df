/*
 * Unit tests for the building blocks the legacy export reader relies on: strict bounded JSON
 * parsing, path safety, stable file reads, UUID normalising, key-set checks, bounded numbers and
 * runtime file IDs. failureOf runs a call and returns its failure message, and an empty string
 * means the call succeeded, so each data row states its expected message or QString(). Rows sit on
 * both sides of each limit, such as byte bound, nesting depth and value count, so that off-by-one
 * changes show up. A StateFile fault hook changes a file during readStableFile to exercise its
 * changed-file detection.
 */
#include "migration/legacyunit.h"
#include "storage/statefile.h"
#include "migrationfixture.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PetMigration;
using MigrationFixture::failureOf;

namespace {

// For example, depth 2 gives {"a":[[]]}. The rows use 40, which is accepted, and 41, which is
// refused.
QByteArray nestedArrays(int depth)
{
    return "{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

// count numbers plus the array and the object make count+2 values: 249998 gives exactly 250000,
// and 249999 gives 250001. The reserve allows two bytes per number plus the wrapper.
QByteArray manyNumbers(int count)
{
    QByteArray bytes = "{\"a\":[";
    bytes.reserve(count * 2 + 8);
    for (int i = 0; i < count; ++i) {
        if (i)
            bytes += ',';
        bytes += '1';
    }
    return bytes + "]}";
}

} // namespace

class LegacyUnitTest : public QObject
{
    Q_OBJECT

private slots:
    void strictObjectReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<QString>("failure");
        const QByteArray small = "{\"a\": 1}";
        // The bound is inclusive: this 8-byte object passes with bound 8 and fails with bound 7.
        QTest::newRow("exactly the bound") << small << qint64(small.size()) << QString();
        QTest::newRow("one byte over") << small << qint64(small.size() - 1) << "Empty or oversized JSON";
        QTest::newRow("empty") << QByteArray() << qint64(10) << "Empty or oversized JSON";
        // C0 AF is an overlong encoding, so it is refused as invalid UTF-8 rather than decoded.
        QTest::newRow("overlong form") << QByteArray("{\"a\":\"\xC0\xAF\"}") << qint64(100) << "Invalid UTF-8; source preserved";
        QTest::newRow("lone continuation") << QByteArray("{\"a\":\"\x80\"}") << qint64(100) << "Invalid UTF-8; source preserved";
        QTest::newRow("truncated sequence") << QByteArray("{\"a\":\"\xE4\xB8\"}") << qint64(100) << "Invalid UTF-8; source preserved";
        QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"a\":2}") << qint64(100) << "Duplicate JSON field";
        QTest::newRow("duplicate through an escape") << QByteArray("{\"a\":1,\"\\u0061\":2}") << qint64(100) << "Duplicate JSON field";
        QTest::newRow("duplicate in a nested object") << QByteArray("{\"o\":{\"k\":1,\"k\":1}}") << qint64(100) << "Duplicate JSON field";
        // Key comparison is case-sensitive.
        QTest::newRow("keys differing in case") << QByteArray("{\"a\":1,\"A\":2}") << qint64(100) << QString();
        // Keys meet as Qt's parser decodes them.
        QTest::newRow("duplicate through a surrogate pair") << QByteArray("{\"\xF0\x9F\x98\x80\":1,\"\\ud83d\\ude00\":2}")
                                                            << qint64(100) << "Duplicate JSON field";
        QTest::newRow("duplicate through a needless escape") << QByteArray("{\"q/\":1,\"\\q\\/\":2}") << qint64(100)
                                                             << "Duplicate JSON field";
        // Two different lone surrogates, and a surrogate followed by "x", stay three distinct
        // keys.
        QTest::newRow("lone surrogates differ") << QByteArray("{\"\\ud800\":1,\"\\udc00\":2,\"\\ud800x\":3}") << qint64(100)
                                                << QString();
        QTest::newRow("short unicode escape in a key") << QByteArray("{\"\\u12\":1}") << qint64(100) << "Invalid JSON key";
        QTest::newRow("escaped character past ASCII in a key") << QByteArray("{\"\\\xC3\xA9\":1}") << qint64(100)
                                                               << "Invalid JSON key";
        QTest::newRow("escaped quotes in a value") << QByteArray("{\"name\":\"say \\\"hi\\\"\"}") << qint64(100) << QString();
        QTest::newRow("escaped quotes in a key") << QByteArray("{\"say \\\"hi\\\"\":1}") << qint64(100) << QString();
        QTest::newRow("escaped backslash before the quote") << QByteArray("{\"a\":\"x\\\\\",\"b\":1}") << qint64(100) << QString();
        // The closing quote is escaped, so the string never ends.
        QTest::newRow("escaped quote at the end") << QByteArray("{\"a\":\"x\\\"}") << qint64(100) << "Truncated JSON string";
        QTest::newRow("top-level array") << QByteArray("[]") << qint64(100) << "Invalid JSON object";
        QTest::newRow("top-level string") << QByteArray("\"x\"") << qint64(100) << "Invalid JSON object";
        QTest::newRow("top-level number") << QByteArray("5") << qint64(100) << "Invalid JSON object";
        QTest::newRow("misspelt literal") << QByteArray("{\"a\":tru}") << qint64(100) << "Invalid JSON object";
        QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << qint64(100) << "Expected JSON string";
        QTest::newRow("trailing comma in array") << QByteArray("{\"a\":[1,]}") << qint64(100) << "Invalid JSON token";
        QTest::newRow("second object") << QByteArray("{}{}") << qint64(100) << "Trailing JSON data";
        // Whitespace after the object is allowed, but a second value is not.
        QTest::newRow("trailing whitespace") << QByteArray("{} \r\n\t") << qint64(100) << QString();
        QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}") << qint64(100) << "Expected JSON comma";
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << qint64(100) << "Expected JSON colon";
        QTest::newRow("object cut off") << QByteArray("{\"a\":1") << qint64(100) << "Truncated JSON object";
        QTest::newRow("array cut off") << QByteArray("{\"a\":[1") << qint64(100) << "Truncated JSON array";
        QTest::newRow("value missing at the end") << QByteArray("{\"a\":") << qint64(100) << "Truncated JSON";
        QTest::newRow("key cut off") << QByteArray("{\"a") << qint64(100) << "Truncated JSON string";
        QTest::newRow("bare key") << QByteArray("{a:1}") << qint64(100) << "Expected JSON string";
        // Depth counts levels below the top object: 40 nested arrays pass and 41 fail.
        QTest::newRow("40 levels below the top") << nestedArrays(40) << qint64(1000) << QString();
        QTest::newRow("41 levels below the top") << nestedArrays(41) << qint64(1000) << "JSON complexity limit";
        // The 1 MiB bound leaves room for the roughly 500 KB of text, so only the value count
        // decides these two rows.
        QTest::newRow("250,000 values") << manyNumbers(249998) << qint64(1 << 20) << QString();
        QTest::newRow("250,001 values") << manyNumbers(249999) << qint64(1 << 20) << "JSON complexity limit";
    }

    void strictObjectReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, bound);
        QFETCH(QString, failure);
        QCOMPARE(failureOf([&] { parseBoundedJsonObject(bytes, bound); }), failure);
    }

    void byteOrderMarkIsRefused()
    {
        // A leading byte-order mark must be refused, but either the UTF-8 check or the object
        // check may be the one to catch it.
        const QString failure = failureOf([] { parseBoundedJsonObject("\xEF\xBB\xBF{}", 100); });
        QVERIFY2(failure == QLatin1String("Invalid UTF-8; source preserved") || failure == QLatin1String("Invalid JSON object"),
                 qPrintable(failure));
    }

    // An accepted object matches Qt's own reading: escapes are decoded, key order does not matter
    // and null stays null.
    void acceptedObjectIsQtsReading()
    {
        const QJsonObject object = parseBoundedJsonObject("{\"b\":[1,{\"c\":\"\\u00e9\"}],\"a\":null}", 100);
        QCOMPARE(object.value(QStringLiteral("b")).toArray().at(1).toObject().value(QStringLiteral("c")).toString(),
                 QStringLiteral("é"));
        QVERIFY(object.value(QStringLiteral("a")).isNull());
        const QJsonObject quoted = parseBoundedJsonObject("{\"name\":\"say \\\"hi\\\"\",\"next\":true}", 100);
        QCOMPARE(quoted.value(QStringLiteral("name")).toString(), QStringLiteral("say \"hi\""));
        QCOMPARE(quoted.value(QStringLiteral("next")), QJsonValue(true));
    }

    void safePaths_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("mayBeMissing");
        QTest::addColumn<QString>("failure");
        // Every row runs against dir/file, dir/link pointing to the file, dir/dangling pointing to
        // nothing, and linked pointing to dir.
        QTest::newRow("existing file") << "dir/file" << false << QString();
        QTest::newRow("trailing slash") << "dir/" << false << "Absolute clean path required";
        QTest::newRow("dot-dot segment") << "dir/../dir/file" << false << "Absolute clean path required";
        QTest::newRow("dot segment") << "dir/./file" << false << "Absolute clean path required";
        QTest::newRow("backslashes") << "dir\\file" << false << "Absolute clean path required";
        QTest::newRow("link leaf") << "dir/link" << false << "Symlink/junction leaf or parent rejected";
        // A dangling link is refused even when a missing leaf is allowed.
        QTest::newRow("dangling link leaf") << "dir/dangling" << true << "Symlink/junction leaf or parent rejected";
        QTest::newRow("link parent") << "linked/file" << false << "Symlink/junction leaf or parent rejected";
        QTest::newRow("missing") << "dir/none" << false << "Path missing";
        QTest::newRow("missing allowed") << "dir/none" << true << QString();
        // A missing leaf is allowed only when its parent resolves to an existing directory.
        QTest::newRow("parent missing") << "none/none" << true << "Canonical parent unavailable";
        QTest::newRow("parent a file") << "dir/file/child" << true << "Canonical parent unavailable";
    }

    void safePaths()
    {
        QFETCH(QString, relative);
        QFETCH(bool, mayBeMissing);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        const QString root = temp.path();
        QDir().mkpath(root + QStringLiteral("/dir"));
        QVERIFY(TestFiles::write(root + QStringLiteral("/dir/file"), "x"));
        QVERIFY(QFile::link(root + QStringLiteral("/dir/file"), root + QStringLiteral("/dir/link")));
        QVERIFY(QFile::link(root + QStringLiteral("/dir/gone"), root + QStringLiteral("/dir/dangling")));
        QVERIFY(QFile::link(root + QStringLiteral("/dir"), root + QStringLiteral("/linked")));
        // Each row's path is joined onto the temporary root, so only the relative part varies.
        QCOMPARE(failureOf([&] { checkSafePath(root + QLatin1Char('/') + relative, mayBeMissing); }), failure);
    }

    void relativeAndNulPathsAreRefused()
    {
        QCOMPARE(failureOf([] { checkSafePath(QStringLiteral("relative/file"), true); }), "Absolute clean path required");
        // An embedded NUL is refused like any other unclean path.
        QCOMPARE(failureOf([] { checkSafePath(QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b"), true); }),
                 "Absolute clean path required");
    }

    void stableReads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<QString>("failure");
        // The bound is inclusive, and an empty file is refused just like an oversized one.
        QTest::newRow("within bound") << QByteArray("abc") << qint64(3) << QString();
        QTest::newRow("empty file") << QByteArray() << qint64(3) << "Invalid source file type/size";
        QTest::newRow("over bound") << QByteArray(4097, 'x') << qint64(4096) << "Invalid source file type/size";
    }

    void stableReads()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, bound);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        const QString path = temp.path() + QStringLiteral("/file");
        QVERIFY(TestFiles::write(path, content));
        QByteArray read;
        QCOMPARE(failureOf([&] { read = readStableFile(path, bound); }), failure);
        if (failure.isEmpty())
            QCOMPARE(read, content);
    }

    void directoriesAndLinksAreNotRead()
    {
        QTemporaryDir temp;
        QVERIFY(TestFiles::write(temp.path() + QStringLiteral("/file"), "abc"));
        QVERIFY(QFile::link(temp.path() + QStringLiteral("/file"), temp.path() + QStringLiteral("/link")));
        // A directory fails the type check, while a symlink fails the link check before any read.
        QCOMPARE(failureOf([&] { readStableFile(temp.path(), 100); }), "Invalid source file type/size");
        QCOMPARE(failureOf([&] { readStableFile(temp.path() + QStringLiteral("/link"), 100); }),
                 "Symlink/junction leaf or parent rejected");
    }

    // The file grows, is swapped for another or for a FIFO, between taking its size and reading it. The
    // FIFO is opened without waiting for a writer, so the read never blocks.
    void fileChangedWhileReadIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        QTest::newRow("grown") << "grow" << "File changed while reading";
        // The swapped-in file holds the same "abc", so the check must notice a different file, not
        // only different content.
        QTest::newRow("swapped") << "swap" << "File changed while reading";
        QTest::newRow("a FIFO swapped in") << "fifo" << "File changed while reading";
        // A symlink to a directory swapped in gives a different message from the other changes.
        QTest::newRow("a link swapped in") << "link" << "Cannot read source";
    }

    void fileChangedWhileReadIsRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        const QString path = temp.path() + QStringLiteral("/file");
        const QString other = temp.path() + QStringLiteral("/other");
        QVERIFY(TestFiles::write(path, "abc"));
        // Acts only on this file at the BeforeStableRead step; every other step and path passes
        // through.
        StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &file) {
            if (step != StateFile::Step::BeforeStableRead || file != path)
                return 0;
            if (change == u"grow") {
                QFile appended(file);
                if (appended.open(QIODevice::Append))
                    appended.write("d");
                return 0;
            }
            // Made beside the file, then renamed over it.
            if (change == u"swap")
                TestFiles::write(other, "abc");
            else if (change == u"fifo")
                ::mkfifo(QFile::encodeName(other).constData(), 0600);
            else
                QFile::link(temp.path(), other);
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData());
            return 0;
        });
        QCOMPARE(failureOf([&] { readStableFile(path, 100); }), failure);
    }

    // Upper-case input is normalised to lower case. Braces, the nil UUID, surrounding spaces, a
    // missing hyphen layout and non-strings are refused.
    void uuids_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("result");
        QTest::newRow("lower") << QJsonValue(QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5"))
                               << "2b7b6eb7-2b78-4f75-ac40-a4907c5669f5";
        QTest::newRow("upper") << QJsonValue(QStringLiteral("2B7B6EB7-2B78-4F75-AC40-A4907C5669F5"))
                               << "2b7b6eb7-2b78-4f75-ac40-a4907c5669f5";
        QTest::newRow("braces") << QJsonValue(QStringLiteral("{2b7b6eb7-2b78-4f75-ac40-a4907c5669f5}")) << QString();
        QTest::newRow("nil") << QJsonValue(QStringLiteral("00000000-0000-0000-0000-000000000000")) << QString();
        QTest::newRow("surrounded") << QJsonValue(QStringLiteral(" 2b7b6eb7-2b78-4f75-ac40-a4907c5669f5")) << QString();
        QTest::newRow("no hyphens") << QJsonValue(QStringLiteral("2b7b6eb72b784f75ac40a4907c5669f5")) << QString();
        QTest::newRow("number") << QJsonValue(5) << QString();
    }

    void uuids()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, result);
        QString normalised;
        const QString failure = failureOf([&] { normalised = requireUuid(value); });
        // Every refusal gives the same message and leaves the normalised result empty.
        QCOMPARE(failure, result.isEmpty() ? QStringLiteral("Invalid UUID") : QString());
        QCOMPARE(normalised, result);
    }

    void keySets()
    {
        // "a" holds null but still counts as present.
        const QJsonObject object {{QStringLiteral("a"), QJsonValue::Null}, {QStringLiteral("z"), 1}};
        // The second list names keys that are allowed but not required.
        QCOMPARE(failureOf([&] { requireKeys(object, {QStringLiteral("a")}, {QStringLiteral("z")}); }), QString());
        QCOMPARE(failureOf([&] { requireKeys(object, {QStringLiteral("a")}); }), "Unknown field; source preserved");
        // A missing required key is reported before an unknown one.
        QCOMPARE(failureOf([&] { requireKeys(object, {QStringLiteral("b")}); }), "Missing required field");
    }

    void boundedNumbers()
    {
        // With the fourth argument true, 5.0 passes but 2.5 is refused, so true demands a whole
        // number. The range check refuses 10.5 against a maximum of 10.
        QCOMPARE(readBoundedNumber(QJsonValue(5.0), 0, 10, true), 5.0);
        QCOMPARE(failureOf([] { readBoundedNumber(QJsonValue(QStringLiteral("5")), 0, 10, false); }), "Invalid numeric field");
        QCOMPARE(failureOf([] { readBoundedNumber(QJsonValue(2.5), 0, 10, true); }), "Invalid numeric field");
        QCOMPARE(failureOf([] { readBoundedNumber(QJsonValue(10.5), 0, 10, false); }), "Invalid numeric field");
        QCOMPARE(failureOf([] { readBoundedNumber(QJsonValue(), 0, 10, false); }), "Invalid numeric field");
    }

    // The ID is the SHA-256 hex of the compact JSON array [profile, scope, pet]. An empty scope
    // stays as "" in the array, and a "guest" scope changes the result.
    void runtimeFileIdsHashTheCompactIdentity()
    {
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(R"(["p","","q"])", QCryptographicHash::Sha256).toHex());
        QCOMPARE(runtimeFileId(QStringLiteral("p"), QString(), QStringLiteral("q")), expected);
        QVERIFY(runtimeFileId(QStringLiteral("p"), QStringLiteral("guest"), QStringLiteral("q")) != expected);
    }
};

QTEST_GUILESS_MAIN(LegacyUnitTest)
#include "tst_legacyunit.moc"
