/*
 * Tests the practice-desk plan builder. It checks which arena sizes are accepted, and how a
 * choreography map plus three clip timings become kick, carry and walk plans scaled to a given
 * arena. The helpers in the anonymous namespace build one default choreography and one set of
 * timings, and each test varies them. A missing result and a result with empty plans are separate
 * cases, checked apart.
 */
#include "practicedeskplans.h"

#include <QtTest>

namespace {

QVariantMap timing(int frameCount, double fps)
{
    return {{QStringLiteral("frameCount"), frameCount}, {QStringLiteral("fps"), fps}};
}

PracticeDeskTimings timings()
{
    // The first timing (12 frames) reappears as the kick's frameCount, and the third (16 frames)
    // reappears as the walk's clipFrameCount.
    return {timing(12, 12.0), timing(24, 12.0), timing(16, 12.0)};
}

// The grip is an index into the five carry centres. The default, 2, picks the centre 180, which is
// the largest y, so every other centre lies above it.
QVariantMap choreography(int grip = 2)
{
    const QVariantMap carry{{QStringLiteral("centersY"), QVariantList{150, 170, 180, 120, 100}},
                            {QStringLiteral("contactFrame"), grip},
                            {QStringLiteral("liftFrame"), 3},
                            {QStringLiteral("holdEndFrame"), 18},
                            {QStringLiteral("releaseFrame"), 20}};
    const QVariantMap walk{{QStringLiteral("startFrame"), 0}, {QStringLiteral("frameCount"), 8}, {QStringLiteral("fps"), 12}};
    return {{QStringLiteral("carry"), carry},
            {QStringLiteral("walk"), walk},
            {QStringLiteral("contactFrame"), 5},
            {QStringLiteral("contactX"), 200},
            {QStringLiteral("contactY"), 240}};
}

} // namespace

class PracticeDeskPlansTest : public QObject
{
    Q_OBJECT

private slots:
    void arenaSizes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("too narrow") << 299.0 << 600.0 << false;
        QTest::newRow("too low") << 800.0 << 239.0 << false;
        // These are the boundaries: 300 × 240 is accepted, while one unit less in width (299) or
        // in height (239) is rejected.
        QTest::newRow("smallest") << 300.0 << 240.0 << true;
        QTest::newRow("not finite") << qInf() << 500.0 << false;
        QTest::newRow("nan") << 700.0 << qQNaN() << false;
    }

    void arenaSizes()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, accepted);
        QCOMPARE(isPracticeArenaSize(width, height), accepted);
    }

    void offsetsFollowTheArena()
    {
        // 768 × 405: xScale = 1200 / 616, yScale = 800 / 247.
        const auto plans = buildPracticeDeskPlans(choreography(), timings(), 768, 405);
        QVERIFY(plans);
        QVERIFY(plans->presentationReady);
        const double xScale = 1200.0 / 616.0;
        const double yScale = 800.0 / 247.0;
        // Worked example: (16.5 + 11) × 1200 / 616 = 27.5 × 1.948 ≈ 53.57.
        QVERIFY(qAbs(plans->kick.value(QStringLiteral("offsetX")).toDouble() - 53.57) < 0.01);
        QCOMPARE(plans->kick.value(QStringLiteral("offsetX")).toDouble(), (16.5 + 11) * xScale);
        // Worked example: (240 − 160) × 132 / 320 + 13 = 33 + 13 = 46 before the y scale is
        // applied.
        QCOMPARE(plans->kick.value(QStringLiteral("offsetY")).toDouble(), ((240 - 160) * 132.0 / 320 + 13) * yScale);
        QCOMPARE(plans->kick.value(QStringLiteral("contactFrame")).toInt(), 5);
        QCOMPARE(plans->kick.value(QStringLiteral("frameCount")).toInt(), 12);
        QCOMPARE(plans->carry.value(QStringLiteral("offsetY")).toDouble(), ((180 - 160) * 132.0 / 320 + 13) * yScale);
        const QVariantList offsets = plans->carry.value(QStringLiteral("iconOffsetsY")).toList();
        QCOMPARE(offsets.size(), 5);
        QCOMPARE(offsets.at(2).toDouble(), 0.0); // the grip's own entry
        for (const QVariant &offset : offsets)
            QVERIFY(offset.toDouble() <= 0.0); // every centre lies at or above the grip's
        QCOMPARE(plans->carry.value(QStringLiteral("releaseFrame")).toInt(), 20);
        QCOMPARE(plans->walk.value(QStringLiteral("clipFrameCount")).toInt(), 16);
        QCOMPARE(plans->walk.value(QStringLiteral("frameCount")).toInt(), 8);
        QCOMPARE(plans->walk.value(QStringLiteral("actionId")).toString(), QStringLiteral("walk"));
    }

    void missingContentClearsThePlans()
    {
        PracticeDeskTimings withoutWalk = timings();
        withoutWalk.walk.clear();
        // Both a missing walk timing and an empty choreography still return a result, but with all
        // three plans empty and not ready.
        for (const auto &plans : {buildPracticeDeskPlans(choreography(), withoutWalk, 700, 470),
                                  buildPracticeDeskPlans({}, timings(), 700, 470)}) {
            QVERIFY(plans);
            QVERIFY(plans->kick.isEmpty() && plans->carry.isEmpty() && plans->walk.isEmpty());
            QVERIFY(!plans->presentationReady);
        }
    }

    void gripOutsideItsCentresSendsNothing()
    {
        // Index 5 is past the last of the five centres and −1 is before the first, so neither
        // yields any result.
        QVERIFY(!buildPracticeDeskPlans(choreography(5), timings(), 700, 470));
        QVERIFY(!buildPracticeDeskPlans(choreography(-1), timings(), 700, 470));
    }
};

QTEST_GUILESS_MAIN(PracticeDeskPlansTest)
#include "tst_practicedeskplans.moc"
