/*
 * Reads the wall clock through Qt and the boot-time tick through clock_gettime, in milliseconds.
 */
#include "profile/clock.h"

#include <QtCore/QDateTime>

#include <time.h>

qint64 Clock::systemWallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::systemTickMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
