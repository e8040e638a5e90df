// The lengths of a breathing exercise that every reader accepts.
#include "profile/breathingminutes.h"

#include <QTest>

#include <cmath>

class BreathingMinutesTest : public QObject
{
    Q_OBJECT

private slots:
    // Accepted lengths are 1, 2, 3 and 5 whole minutes. The values 4, 0, 6, fractions and NaN are
    // refused.
    void lengths_data()
    {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1") << 1.0 << true;
        QTest::newRow("2") << 2.0 << true;
        QTest::newRow("3") << 3.0 << true;
        QTest::newRow("4 is not offered") << 4.0 << false;
        QTest::newRow("5") << 5.0 << true;
        QTest::newRow("0") << 0.0 << false;
        QTest::newRow("6") << 6.0 << false;
        QTest::newRow("part of a minute") << 2.5 << false;
        QTest::newRow("not a number") << std::nan("") << false;
    }

    void lengths()
    {
        QFETCH(double, minutes);
        QFETCH(bool, accepted);
        QCOMPARE(BreathingMinutes::accepts(minutes), accepted);
        // The int overload is checked only for whole values. NaN fails this equality because NaN
        // never equals itself, so that row is skipped.
        if (minutes == std::floor(minutes))
            QCOMPARE(BreathingMinutes::accepts(int(minutes)), accepted);
        // choices() must list exactly the lengths that accepts() allows.
        QCOMPARE(BreathingMinutes::choices().contains(minutes), accepted);
    }
};

QTEST_GUILESS_MAIN(BreathingMinutesTest)
#include "tst_breathingminutes.moc"
