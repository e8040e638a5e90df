// Font pages given back once no window draws text: the font files' resident pages leave the program,
// other files' pages stay, and text drawn afterwards reads the fonts again.
#include "shell/fontpages.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>

namespace {

// Resident kB of the mappings whose path ends with the suffix.
qint64 residentKb(const QByteArray &suffix)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool counting = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':'))
            counting = fields.size() >= 6 && fields.last().toLower().endsWith(suffix);
        else if (counting && line.startsWith("Rss:"))
            total += fields.at(1).toLongLong();
    }
    return total;
}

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

QTEST_MAIN(FontPagesTest)
#include "tst_fontpages.moc"
