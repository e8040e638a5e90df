/*
 * Range tests for a work plan's numbers and override keys, each needing a finite whole value
 * within the header's bounds.
 */
#include "profile/workperiods.h"

#include <QtCore/QDate>

#include <cmath>

namespace WorkPeriods {

static bool isWholeIn(double number, int first, int last)
{
    return std::isfinite(number) && std::floor(number) == number && number >= first && number <= last;
}

bool isMinute(double minute)
{
    return isWholeIn(minute, kFirstMinute, kLastMinute);
}

bool isSpan(double start, double end)
{
    return isMinute(start) && isMinute(end) && start != end;
}

bool isWeekday(double day)
{
    return isWholeIn(day, kFirstWeekday, kLastWeekday);
}

bool isWeekdayKey(const QString &key)
{
    bool ok = false;
    const int day = key.toInt(&ok);
    // The round trip refuses other forms toInt accepts, such as "07", since only "7" writes back
    // the same.
    return ok && isWeekday(day) && QString::number(day) == key;
}

bool isDateKey(const QString &key)
{
    const QDate date = QDate::fromString(key, Qt::ISODate);
    // A 30th of February is not valid, and any text that parses but writes back differently is
    // refused.
    return date.isValid() && date.toString(Qt::ISODate) == key;
}

} // namespace WorkPeriods
