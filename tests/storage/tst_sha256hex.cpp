/*
 * Checks sha256Hex against two known SHA-256 digests, and checks that its output is always 64
 * lower-case hex digits.
 */
#include "storage/sha256hex.h"

#include <QtCore/QRegularExpression>
#include <QTest>

class TestSha256Hex : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void alwaysLowerCaseHex();
};

void TestSha256Hex::knownDigests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

void TestSha256Hex::knownDigests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QCOMPARE(sha256Hex(bytes), digest);
}

void TestSha256Hex::alwaysLowerCaseHex()
{
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    // 55, 56 and 64 sit where SHA-256 padding spills into an extra block. The bytes change with
    // position and size, so no two inputs are alike.
    for (int size : {0, 1, 55, 56, 64, 1000}) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 37 + size);
        QVERIFY(pattern.match(sha256Hex(bytes)).hasMatch());
    }
}

QTEST_GUILESS_MAIN(TestSha256Hex)
#include "tst_sha256hex.moc"
