// The bounds every reader of a work plan takes: the minutes of a period, the weekdays and the keys of
// the overrides.
#include "profile/workperiods.h"

#include <QTest>

#include <cmath>
#include <limits>

class WorkPeriodsTest : public QObject
{
    Q_OBJECT

private slots:
    // Periods are whole minutes from 0 to 1439. A start later than the end is accepted as a span
    // across midnight. Equal bounds, fractions, negative values, 1440 and non-finite doubles are
    // refused.
    void periods_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("accepted");
        // Both ends of the range are accepted: 0 as a start and 1439 as an end. The next row shows
        // the same two values reversed are also accepted.
        QTest::newRow("the whole day") << 0.0 << 1439.0 << true;
        QTest::newRow("across midnight") << 1439.0 << 0.0 << true;
        QTest::newRow("one minute") << 540.0 << 541.0 << true;
        QTest::newRow("empty") << 540.0 << 540.0 << false;
        QTest::newRow("start before midnight") << -1.0 << 60.0 << false;
        QTest::newRow("end past the day") << 60.0 << 1440.0 << false;
        QTest::newRow("part of a minute") << 60.5 << 120.0 << false;
        // std::nan and infinity cover doubles that are not finite, since the bounds arrive as
        // doubles rather than integers.
        QTest::newRow("not a number") << std::nan("") << 120.0 << false;
        QTest::newRow("infinite end") << 60.0 << std::numeric_limits<double>::infinity() << false;
    }

    void periods()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, accepted);
        QCOMPARE(WorkPeriods::isSpan(start, end), accepted);
    }

    // Weekdays are 1 for Sunday through 7 for Saturday, given as doubles, so a fractional value is
    // refused along with values outside that range.
    void weekdays_data()
    {
        QTest::addColumn<double>("day");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Sunday") << 1.0 << true;
        QTest::newRow("Saturday") << 7.0 << true;
        QTest::newRow("before Sunday") << 0.0 << false;
        QTest::newRow("after Saturday") << 8.0 << false;
        QTest::newRow("part of a day") << 2.5 << false;
    }

    void weekdays()
    {
        QFETCH(double, day);
        QFETCH(bool, accepted);
        QCOMPARE(WorkPeriods::isWeekday(day), accepted);
    }

    // Weekday keys are a single digit from 1 to 7, with no padding, sign or whitespace. Date keys
    // are yyyy-MM-dd with two-digit month and day, must name a real calendar date, and carry no
    // time.
    void overrideKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("weekday");
        QTest::addColumn<bool>("date");
        QTest::newRow("Sunday") << "1" << true << false;
        QTest::newRow("Saturday") << "7" << true << false;
        QTest::newRow("no day 0") << "0" << false << false;
        QTest::newRow("no day 8") << "8" << false << false;
        QTest::newRow("leading zero") << "01" << false << false;
        QTest::newRow("sign") << "+1" << false << false;
        QTest::newRow("space") << " 1" << false << false;
        QTest::newRow("line break") << "1\n" << false << false;
        // 2028 is a leap year and 2027 is not, so the date check covers the calendar and not only
        // the format.
        QTest::newRow("leap day") << "2028-02-29" << false << true;
        QTest::newRow("leap day of a common year") << "2027-02-29" << false << false;
        QTest::newRow("thirtieth of February") << "2028-02-30" << false << false;
        QTest::newRow("one-digit month and day") << "2028-1-5" << false << false;
        QTest::newRow("slashes") << "2028/01/05" << false << false;
        QTest::newRow("date and time") << "2028-01-05T00:00" << false << false;
    }

    void overrideKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, weekday);
        QFETCH(bool, date);
        // Both predicates run on every row. No row is accepted by both, so in these rows a key is
        // at most one kind.
        QCOMPARE(WorkPeriods::isWeekdayKey(key), weekday);
        QCOMPARE(WorkPeriods::isDateKey(key), date);
    }
};

QTEST_GUILESS_MAIN(WorkPeriodsTest)
#include "tst_workperiods.moc"
