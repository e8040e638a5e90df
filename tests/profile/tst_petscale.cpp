// The pet's size as this device keeps it and as a shareable configuration carries it.
#include "profile/petscale.h"

#include <QTest>

#include <cmath>

class PetScaleTest : public QObject
{
    Q_OBJECT

private slots:
    // The device keeps 75–150 percent inclusive, but only 75–140 is shareable. So 141 to 150 are
    // stored locally yet refused for sharing, and 74 and 151 are refused everywhere.
    void percents_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("shareable");
        QTest::newRow("74") << 74 << false << false;
        QTest::newRow("75") << 75 << true << true;
        QTest::newRow("140") << 140 << true << true;
        QTest::newRow("141") << 141 << true << false;
        QTest::newRow("150") << 150 << true << false;
        QTest::newRow("151") << 151 << false << false;
    }

    void percents()
    {
        QFETCH(int, percent);
        QFETCH(bool, device);
        QFETCH(bool, shareable);
        QCOMPARE(PetScale::accepts(percent), device);
        QCOMPARE(PetScale::acceptsPercent(double(percent)), device);
        QCOMPARE(PetScale::isShareable(percent), shareable);
        // The factor form must agree with the percent form, for example 140 → 1.4 shareable and
        // 141 → 1.41 not.
        QCOMPARE(PetScale::isSharedFactor(percent / 100.0), shareable);
    }

    // isSharedFactor accepts a non-whole factor such as 1.255, while acceptsFactor also requires a
    // whole percent. percentOf still gives 125 for it. 1.25000001 passes the default tolerance but
    // not kLegacyWholeTolerance. 0.7499 is refused even though percentOf gives 75.
    void factors_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("legacyWhole");
        QTest::addColumn<bool>("device");
        QTest::addColumn<int>("percent");
        QTest::newRow("0.75") << 0.75 << true << true << true << true << 75;
        QTest::newRow("1.25") << 1.25 << true << true << true << true << 125;
        QTest::newRow("1.255 is no whole percent") << 1.255 << true << false << false << false << 125;
        QTest::newRow("1.4") << 1.4 << true << true << true << true << 140;
        QTest::newRow("1.5 is kept on the device only") << 1.5 << false << true << true << true << 150;
        QTest::newRow("0.7499 is too small") << 0.7499 << false << false << false << false << 75;
        QTest::newRow("within the tolerance") << 1.25000001 << true << true << false << true << 125;
        QTest::newRow("not a number") << std::nan("") << false << false << false << false << 0;
    }

    void factors()
    {
        QFETCH(double, factor);
        QFETCH(bool, shared);
        QFETCH(bool, whole);
        QFETCH(bool, legacyWhole);
        QFETCH(bool, device);
        QFETCH(int, percent);
        QCOMPARE(PetScale::isSharedFactor(factor), shared);
        QCOMPARE(PetScale::isWholePercent(factor), whole);
        QCOMPARE(PetScale::isWholePercent(factor, PetScale::kLegacyWholeTolerance), legacyWhole);
        QCOMPARE(PetScale::acceptsFactor(factor), device);
        // percentOf is checked only for finite factors, so the NaN row's percent of 0 is never
        // compared.
        if (std::isfinite(factor))
            QCOMPARE(PetScale::percentOf(factor), percent);
    }

    // The texts name the largest shareable size.
    void textsNameTheLargestShareableSize()
    {
        // Both texts must name 140%, the top of the shareable range in percents_data.
        QCOMPARE(PetScale::tooLargeToShareText(), QStringLiteral("请先将本机缩放调到140%以内，再导入或恢复分享配置"));
        QCOMPARE(PetScale::largeSizeKeptText(),
                 QStringLiteral("当前保留了旧内测的大尺寸设置；分享或导入配置前，请先调至 140% 以内。"));
    }
};

QTEST_GUILESS_MAIN(PetScaleTest)
#include "tst_petscale.moc"
