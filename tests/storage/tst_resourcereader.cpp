/*
 * Tests the reader that makeFolderReader returns. initTestCase builds one tree of plain files,
 * links that point outside the folder, and a FIFO. Each data row then asks a reader built on that
 * folder for one relative name with a byte limit. The row compares the error text and the bytes
 * the reader returns. A row that succeeds expects an empty error and the whole file, and every
 * refusal expects empty bytes and its own message.
 */
#include "storage/resourcereader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PetPlayback;

class TestResourceReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesOnlyRegularFilesBelowTheFolder_data();
    void servesOnlyRegularFilesBelowTheFolder();

private:
    // Holds the targets of the links planted in m_dir, so a reader that followed a link would come
    // back with bytes from outside the served folder.
    QTemporaryDir m_outside;
    QTemporaryDir m_dir;
};

// Runs once before all rows, so every row reads the same tree and no row changes it.
void TestResourceReader::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_outside.isValid());
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    QVERIFY(QDir(m_dir.path()).mkpath("sub/deeper"));
    write(m_dir.filePath("manifest.json"), "{\"clips\":{}}");
    write(m_dir.filePath("sub/deeper/page.png"), "png bytes");
    write(m_dir.filePath("empty.wav"), QByteArray());
    write(m_outside.filePath("secret.txt"), "outside");
    QVERIFY(QDir(m_outside.path()).mkpath("elsewhere"));
    write(m_outside.filePath("elsewhere/page.png"), "outside page");
    // One link names a file outside and the other a folder outside that really holds a page.png,
    // so both link rows would find bytes if the link were followed.
    QVERIFY(QFile::link(m_outside.filePath("secret.txt"), m_dir.filePath("linked.png")));
    QVERIFY(QFile::link(m_outside.filePath("elsewhere"), m_dir.filePath("linkdir")));
    // A FIFO with no writer: opening it for reading in the usual blocking way would wait, so it
    // must be turned away as not a regular file.
    QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath("pipe.wav")).constData(), 0600) == 0);
}

void TestResourceReader::servesOnlyRegularFilesBelowTheFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::newRow("file") << "manifest.json" << qint64(262144) << QByteArray("{\"clips\":{}}") << "";
    QTest::newRow("file below folders") << "sub/deeper/page.png" << qint64(100) << QByteArray("png bytes") << "";
    // page.png holds 9 bytes, so a limit of 9 passes and 8 fails: the limit is inclusive.
    QTest::newRow("exactly the limit") << "sub/deeper/page.png" << qint64(9) << QByteArray("png bytes") << "";
    QTest::newRow("one byte over the limit") << "sub/deeper/page.png" << qint64(8) << QByteArray()
                                             << "Resource exceeds read limit";
    // These names are refused on their text alone, even where they would land inside the folder,
    // as sub/../manifest.json would.
    QTest::newRow("parent folder") << "../secret.txt" << qint64(100) << QByteArray() << "Resource path rejected";
    QTest::newRow("parent in the middle") << "sub/../manifest.json" << qint64(100) << QByteArray()
                                          << "Resource path rejected";
    QTest::newRow("absolute name") << m_outside.filePath("secret.txt") << qint64(100) << QByteArray()
                                   << "Resource path rejected";
    QTest::newRow("empty name") << "" << qint64(100) << QByteArray() << "Resource path rejected";
    QTest::newRow("double slash") << "sub//deeper/page.png" << qint64(100) << QByteArray() << "Resource path rejected";
    QTest::newRow("backslash") << "sub\\deeper\\page.png" << qint64(100) << QByteArray() << "Resource path rejected";
    QTest::newRow("link to a file") << "linked.png" << qint64(100) << QByteArray() << "Resource is a symbolic link";
    QTest::newRow("link to a folder") << "linkdir/page.png" << qint64(100) << QByteArray()
                                      << "Resource is a symbolic link";
    QTest::newRow("missing file") << "nothing.png" << qint64(100) << QByteArray() << "Resource missing or unreadable";
    QTest::newRow("a folder") << "sub" << qint64(100) << QByteArray() << "Resource is not a regular file";
    QTest::newRow("a pipe") << "pipe.wav" << qint64(100) << QByteArray() << "Resource is not a regular file";
    QTest::newRow("empty file") << "empty.wav" << qint64(100) << QByteArray() << "Resource is empty";
    // A limit of 0 is refused as invalid even though the file exists and is small.
    QTest::newRow("limit 0") << "manifest.json" << qint64(0) << QByteArray() << "Resource read limit invalid";
}

void TestResourceReader::servesOnlyRegularFilesBelowTheFolder()
{
    QFETCH(QString, path);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // A fresh reader is made for each row from the folder path, then called with the row's name
    // and limit.
    const ReadResult result = makeFolderReader(m_dir.path())(path, limit);
    QCOMPARE(result.error, error);
    QCOMPARE(result.bytes, bytes);
}

QTEST_GUILESS_MAIN(TestResourceReader)
#include "tst_resourcereader.moc"
