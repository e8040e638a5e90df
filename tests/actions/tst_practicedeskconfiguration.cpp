// The practice desk's plans: the arithmetic that turns the pack's frame pixels into desk units for an
// arena, and configureSimulation on the real application model and pet life, across resizes and
// content changes.
#include "actionsrig.h"
#include "editedpack.h"

#include "storage/resourcereader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

QVariantMap timing(int frameCount, double fps)
{
    return {{QStringLiteral("frameCount"), frameCount}, {QStringLiteral("fps"), fps}};
}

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

std::optional<DesktopActions::SimulationPlans> plansFor(const QVariantMap &choreography, double width, double height,
                                                        const QVariantMap &walk = timing(16, 12.0))
{
    return DesktopActions::simulationPlans(choreography, timing(12, 12.0), timing(24, 12.0), walk, width, height);
}

void withoutWalk(QJsonObject &manifest)
{
    QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    clips.remove(QStringLiteral("walk"));
    manifest.insert(QStringLiteral("clips"), clips);
    QJsonArray groups;
    for (const QJsonValue &group : manifest.value(QStringLiteral("groups")).toArray()) {
        QJsonObject entry = group.toObject();
        QJsonArray kept;
        for (const QJsonValue &id : entry.value(QStringLiteral("clips")).toArray()) {
            if (id.toString() != QLatin1String("walk"))
                kept.append(id);
        }
        entry.insert(QStringLiteral("clips"), kept);
        groups.append(entry);
    }
    manifest.insert(QStringLiteral("groups"), groups);
}

// The carry grip one past the last of its centres.
void gripOutsideItsCentres(QJsonObject &manifest)
{
    QJsonObject choreography = manifest.value(QStringLiteral("choreography")).toObject();
    QJsonObject carry = choreography.value(QStringLiteral("carry")).toObject();
    carry.insert(QStringLiteral("contactFrame"), carry.value(QStringLiteral("centersY")).toArray().size());
    choreography.insert(QStringLiteral("carry"), carry);
    manifest.insert(QStringLiteral("choreography"), choreography);
}

bool presentationReady(const ActionsRig &rig)
{
    return rig.business->simulation().value(QStringLiteral("presentationReady")).toBool();
}

} // namespace

class PracticeDeskConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    // The fixture's kick contact (200, 240) lies 40 and 80 frame pixels from the centre, 16.5 and 33
    // sprite pixels; with half a tile (11, 13) added, the kick stands 27.5 px beside and 46 px above the
    // icon. The carry grip's centre 180 gives 8.25 + 13 = 21.25 px, and the centres 150 and 100 lie
    // 12.375 and 33 px above it. Desk units per pixel: 1200 / (width - 152) and 800 / (height - 158).
    void offsetsFollowTheArena_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("kickX");
        QTest::addColumn<double>("kickY");
        QTest::addColumn<double>("carryY");
        QTest::addColumn<double>("firstIconY");
        QTest::addColumn<double>("lastIconY");
        // 33000 / 148, 36800 / 82, 17000 / 82, -9900 / 82, -26400 / 82
        QTest::newRow("smallest") << 300.0 << 240.0 << 222.972972972973 << 448.780487804878 << 207.317073170732
                                  << -120.731707317073 << -321.951219512195;
        // 33000 / 548, 36800 / 312, 17000 / 312, -9900 / 312, -26400 / 312
        QTest::newRow("default") << 700.0 << 470.0 << 60.2189781021898 << 117.948717948718 << 54.4871794871795
                                 << -31.7307692307692 << -84.6153846153846;
        // 33000 / 616, 36800 / 247, 17000 / 247, -9900 / 247, -26400 / 247
        QTest::newRow("window's first arena") << 768.0 << 405.0 << 53.5714285714286 << 148.987854251012
                                              << 68.8259109311741 << -40.0809716599190 << -106.882591093117;
        QTest::newRow("one unit per pixel") << 1352.0 << 958.0 << 27.5 << 46.0 << 21.25 << -12.375 << -33.0;
        QTest::newRow("half a unit per pixel") << 2552.0 << 1758.0 << 13.75 << 23.0 << 10.625 << -6.1875 << -16.5;
    }

    void offsetsFollowTheArena()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, kickX);
        QFETCH(double, kickY);
        QFETCH(double, carryY);
        QFETCH(double, firstIconY);
        QFETCH(double, lastIconY);
        const auto plans = plansFor(choreography(), width, height);
        QVERIFY(plans);
        QVERIFY(plans->presentationReady);
        const auto near = [](const QVariant &actual, double expected) {
            return qAbs(actual.toDouble() - expected) < 1e-9;
        };
        QVERIFY(near(plans->kick.value(QStringLiteral("offsetX")), kickX));
        QVERIFY(near(plans->kick.value(QStringLiteral("offsetY")), kickY));
        QVERIFY(near(plans->carry.value(QStringLiteral("offsetY")), carryY));
        const QVariantList offsets = plans->carry.value(QStringLiteral("iconOffsetsY")).toList();
        QCOMPARE(offsets.size(), 5);
        QVERIFY(near(offsets.at(0), firstIconY));
        QCOMPARE(offsets.at(2).toDouble(), 0.0); // the grip's own entry
        QVERIFY(near(offsets.at(4), lastIconY));
    }

    void copiesTheTimingAndTheChoreography()
    {
        const auto plans = plansFor(choreography(), 700, 470);
        QVERIFY(plans);
        QCOMPARE(plans->kick.value(QStringLiteral("actionId")).toString(), QStringLiteral("kick"));
        QCOMPARE(plans->kick.value(QStringLiteral("contactFrame")).toInt(), 5);
        QCOMPARE(plans->kick.value(QStringLiteral("frameCount")).toInt(), 12);
        QCOMPARE(plans->carry.value(QStringLiteral("frameCount")).toInt(), 24);
        QCOMPARE(plans->carry.value(QStringLiteral("contactFrame")).toInt(), 2);
        QCOMPARE(plans->carry.value(QStringLiteral("releaseFrame")).toInt(), 20);
        QCOMPARE(plans->walk.value(QStringLiteral("clipFrameCount")).toInt(), 16);
        QCOMPARE(plans->walk.value(QStringLiteral("frameCount")).toInt(), 8);
        QCOMPARE(plans->walk.value(QStringLiteral("actionId")).toString(), QStringLiteral("walk"));
    }

    void missingContentClearsThePlans()
    {
        for (const auto &plans : {plansFor(choreography(), 700, 470, QVariantMap()), plansFor({}, 700, 470)}) {
            QVERIFY(plans);
            QVERIFY(plans->kick.isEmpty() && plans->carry.isEmpty() && plans->walk.isEmpty());
            QVERIFY(!plans->presentationReady);
        }
        QVERIFY(!plansFor(choreography(5), 700, 470));
        QVERIFY(!plansFor(choreography(-1), 700, 470));
    }

    // The window reports its arena; sizes it cannot lay out are ignored and leave the desk as it was.
    void arenaSizes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("too narrow") << 299.0 << 600.0 << false;
        QTest::newRow("too low") << 800.0 << 239.0 << false;
        QTest::newRow("smallest") << 300.0 << 240.0 << true;
        QTest::newRow("not finite") << qInf() << 500.0 << false;
        QTest::newRow("nan") << 700.0 << qQNaN() << false;
    }

    void arenaSizes()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, accepted);
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        QVERIFY(presentationReady(rig));
        // Every accepted size sends the plans again; an ignored one reaches the pet life not at all.
        QSignalSpy sent(rig.business, &LocalBusiness::changed);
        rig.actions->configureSimulation(width, height);
        QCOMPARE(!sent.isEmpty(), accepted);
        QVERIFY(presentationReady(rig));
    }

    // New content brings the plans again for the arena last reported; content without one of the
    // clips, or whose carry grip lies outside its centres, leaves no plans of the old clips in force.
    void contentChanges_data()
    {
        QTest::addColumn<int>("edit");
        QTest::newRow("walk clip removed") << 0;
        QTest::newRow("grip outside its centres") << 1;
    }

    void contentChanges()
    {
        QFETCH(int, edit);
        // The test swaps the content itself: a pack of its own keeps content updates out of the graph.
        ActionsRig rig(editedPack([](QJsonObject &) {}));
        QVERIFY(rig.waitPresenting());
        rig.actions->configureSimulation(768, 405);
        QVERIFY(presentationReady(rig));
        rig.application->setReaderFactory(editedPack(edit == 0 ? withoutWalk : gripOutsideItsCentres));
        QVERIFY(rig.waitPresenting());
        QVERIFY(!presentationReady(rig));
        rig.actions->configureSimulation(900, 500);
        QVERIFY(!presentationReady(rig));
        rig.application->setReaderFactory(editedPack([](QJsonObject &) {}));
        QVERIFY(rig.waitPresenting());
        QVERIFY(presentationReady(rig));
    }
};

QTEST_MAIN(PracticeDeskConfigurationTest)
#include "tst_practicedeskconfiguration.moc"
