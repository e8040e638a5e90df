// Font pages given back once no window draws text: the font files' resident pages leave the program,
// other files' pages stay, and text drawn afterwards reads the fonts again. The routine underneath drops
// only the pages that are still the file's own.
#include "shell/fontpages.h"
#include "playback/pack/filepages.h"
#include "residentpages.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>

namespace {

qint64 fontResidentKb()
{
    qint64 total = 0;
    for (const char *suffix : {".ttf", ".ttc", ".otf"})
        total += residentKb(suffix);
    return total;
}

QImage drawn(const QString &text)
{
    QImage image(400, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(24);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

bool blank(const QImage &image)
{
    QImage white(image.size(), image.format());
    white.fill(Qt::white);
    return image == white;
}

} // namespace

class FontPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void dropsOnlyTheWantedFilesUncopiedPages_data();
    void dropsOnlyTheWantedFilesUncopiedPages();

    void fontPagesLeaveOtherFilesStayAndTextStillDraws()
    {
        QVERIFY(!blank(drawn(QStringLiteral("设置 Settings 咪珀"))));
        const qint64 before = fontResidentKb();
        if (before <= 0)
            QSKIP("no font file is mapped on this machine");

        // A read-only private file mapping that is not a font.
        QTemporaryDir dir;
        QFile data(dir.filePath(QStringLiteral("pages.dat")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        QVERIFY(data.write(QByteArray(1024 * 1024, 'x')) == 1024 * 1024);
        data.close();
        QVERIFY(data.open(QIODevice::ReadOnly));
        void *mapped = mmap(nullptr, 1024 * 1024, PROT_READ, MAP_PRIVATE, int(data.handle()), 0);
        QVERIFY(mapped != MAP_FAILED);
        // Touch every page so the whole file is resident.
        volatile char sum = 0;
        for (int offset = 0; offset < 1024 * 1024; offset += 4096)
            sum = char(sum + static_cast<const char *>(mapped)[offset]);
        QCOMPARE(residentKb(".dat"), 1024);

        const qint64 dropped = releaseFontPages();
        QCOMPARE(dropped, before * 1024);
        QCOMPARE(fontResidentKb(), 0);
        QCOMPARE(residentKb(".dat"), 1024);

        // Glyphs not drawn before come from the files again.
        QVERIFY(!blank(drawn(QStringLiteral("提醒 Reminders 喝水"))));
        QVERIFY(fontResidentKb() > 0);
        munmap(mapped, 1024 * 1024);
    }
};

void FontPagesTest::dropsOnlyTheWantedFilesUncopiedPages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("protection");
    QTest::addColumn<bool>("copyAPage");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("wanted, read-only") << "wanted.so" << PROT_READ << false << true;
    QTest::newRow("wanted, code") << "wanted.so" << (PROT_READ | PROT_EXEC) << false << true;
    QTest::newRow("not wanted") << "other.so" << PROT_READ << false << false;
    // A library's relocated data: written once, then made read-only. Dropping it would bring back the
    // file's bytes.
    QTest::newRow("wanted, a page copied") << "wanted.so" << PROT_READ << true << false;
    QTest::newRow("wanted, writable") << "wanted.so" << (PROT_READ | PROT_WRITE) << false << false;
}

void FontPagesTest::dropsOnlyTheWantedFilesUncopiedPages()
{
    QFETCH(QString, name);
    QFETCH(int, protection);
    QFETCH(bool, copyAPage);
    QFETCH(bool, dropped);
    constexpr int Size = 1024 * 1024;
    constexpr int Copied = 3 * 4096;
    QTemporaryDir dir;
    QFile data(dir.filePath(name));
    QVERIFY(data.open(QIODevice::WriteOnly));
    QVERIFY(data.write(QByteArray(Size, 'x')) == Size);
    data.close();
    QVERIFY(data.open(QIODevice::ReadOnly));
    void *mapped = mmap(nullptr, Size, copyAPage ? PROT_READ | PROT_WRITE : protection, MAP_PRIVATE,
                        int(data.handle()), 0);
    if (mapped == MAP_FAILED && (protection & PROT_EXEC))
        QSKIP("the temporary folder does not allow executable mappings");
    QVERIFY(mapped != MAP_FAILED);
    const auto unmap = qScopeGuard([mapped] { munmap(mapped, Size); });
    auto *bytes = static_cast<char *>(mapped);
    if (copyAPage) {
        bytes[Copied] = 'y';
        QCOMPARE(mprotect(mapped, Size, protection), 0);
    }
    // Touch every page so the whole file is resident.
    volatile char sum = 0;
    for (int offset = 0; offset < Size; offset += 4096)
        sum = char(sum + bytes[offset]);
    const QByteArray suffix = '/' + name.toLocal8Bit();
    QCOMPARE(residentKb(suffix), Size / 1024);

    const qint64 released =
        PetPlayback::releaseFilePages([](const QByteArray &path) { return path.endsWith("/wanted.so"); });
    QCOMPARE(residentKb(suffix), dropped ? 0 : Size / 1024);
    if (dropped)
        QVERIFY(released >= Size);
    // What the program reads afterwards is unchanged: the file's bytes, and its own copy where it wrote.
    for (int offset = 0; offset < Size; offset += 4096)
        QCOMPARE(bytes[offset], offset == Copied && copyAPage ? 'y' : 'x');
}

QTEST_MAIN(FontPagesTest)
#include "tst_fontpages.moc"
