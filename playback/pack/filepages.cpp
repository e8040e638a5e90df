#include "playback/pack/filepages.h"

#include <QFile>
#include <QList>

#include <sys/mman.h>

namespace PetPlayback {

namespace {

struct Mapping
{
    quintptr start = 0;
    quintptr end = 0;
    QByteArray path;
    bool readOnlyPrivate = false;
    qint64 resident = 0;
    // Pages that are the program's own rather than the file's: copied on write, or swapped out. (Dirty
    // counts the file's own pages too while the page cache has not written them yet.)
    qint64 own = 0;
};

QList<Mapping> fileMappings()
{
    QList<Mapping> mappings;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return mappings;
    bool inFile = false;
    // Read to the end: a /proc file has no size, so QFile::atEnd would end at once.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            // start-end perms offset dev inode [path]
            const QByteArray path = fields.mid(5).join(' ');
            inFile = path.startsWith('/');
            if (inFile) {
                const QByteArray permissions = fields.at(1);
                const QList<QByteArray> range = fields.at(0).split('-');
                mappings.append({quintptr(range.at(0).toULongLong(nullptr, 16)),
                                 quintptr(range.at(1).toULongLong(nullptr, 16)), path,
                                 permissions.startsWith('r') && permissions.at(1) == '-' && permissions.at(3) == 'p'});
            }
        } else if (inFile && fields.size() >= 2) {
            const qint64 bytes = fields.at(1).toLongLong() * 1024;
            if (line.startsWith("Rss:"))
                mappings.last().resident = bytes;
            else if (line.startsWith("Anonymous:") || line.startsWith("Swap:"))
                mappings.last().own += bytes;
        }
    }
    return mappings;
}

} // namespace

qint64 releaseFilePages(const std::function<bool(const QByteArray &path)> &wanted)
{
    qint64 dropped = 0;
    for (const Mapping &mapping : fileMappings()) {
        // Dropping a copied page would bring back the file's bytes in its place.
        if (!mapping.readOnlyPrivate || mapping.resident == 0 || mapping.own > 0 || !wanted(mapping.path))
            continue;
        if (madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
            dropped += mapping.resident;
    }
    return dropped;
}

QSet<QByteArray> mappedFiles()
{
    QSet<QByteArray> paths;
    for (const Mapping &mapping : fileMappings())
        paths.insert(mapping.path);
    return paths;
}

} // namespace PetPlayback
