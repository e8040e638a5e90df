#include "shell/fontpages.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/mman.h>

namespace {

bool isFontFile(const QByteArray &path)
{
    static const QRegularExpression font(QStringLiteral("\\.(ttf|ttc|otf|otc|pfb|pfa)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return font.match(QString::fromLocal8Bit(path)).hasMatch();
}

} // namespace

qint64 releaseFontPages()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    struct Mapping
    {
        quintptr start = 0;
        quintptr end = 0;
        qint64 resident = 0;
    };
    QList<Mapping> fonts;
    bool inFont = false;
    // Read to the end: a /proc file has no size, so QFile::atEnd would end at once.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            // start-end perms offset dev inode [path]
            const QByteArray permissions = fields.at(1);
            inFont = fields.size() >= 6 && permissions.startsWith("r") && permissions.at(1) == '-'
                && permissions.at(3) == 'p' && isFontFile(fields.mid(5).join(' '));
            if (inFont) {
                const QList<QByteArray> range = fields.at(0).split('-');
                fonts.append({quintptr(range.at(0).toULongLong(nullptr, 16)),
                              quintptr(range.at(1).toULongLong(nullptr, 16)), 0});
            }
        } else if (inFont && line.startsWith("Rss:") && fields.size() >= 2) {
            fonts.last().resident = fields.at(1).toLongLong() * 1024;
        }
    }
    qint64 dropped = 0;
    for (const Mapping &mapping : std::as_const(fonts)) {
        // Read-only private file pages: dropping them loses nothing that the file does not hold.
        if (mapping.resident > 0
            && madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
            dropped += mapping.resident;
    }
    return dropped;
}
