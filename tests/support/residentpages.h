#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// Resident kB of the mappings whose path contains `part`, as /proc/self/smaps counts them; -1
// without /proc.
inline qint64 residentKb(const QByteArray &part)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool counting = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':'))
            counting = fields.size() >= 6 && fields.last().toLower().contains(part);
        else if (counting && line.startsWith("Rss:"))
            total += fields.at(1).toLongLong();
    }
    return total;
}
