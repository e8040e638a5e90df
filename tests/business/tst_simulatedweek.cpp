#include "businesstestsupport.h"

#include <QtTest/QSignalSpy>

using namespace BusinessTest;

// One week of the pet's life in Berlin, ticking every 30 s from Monday 2026-03-23 08:00 CET to the
// Monday after the change to summer time. Expected values are worked out from the rules by hand:
// joy -1 per 60 s, fatigue -1 per 30 s, irritation -1 per 3 s, budgets per 86,400 logical seconds.
class TestSimulatedWeek : public QObject
{
    Q_OBJECT

private slots:
    void week();

private:
    void runUntil(const char *iso);
    double value(const char *key) const;
    QString routine(const char *key) const;

    FakeClocks m_clocks;
    std::unique_ptr<LocalBusiness> m_model;
};

void TestSimulatedWeek::runUntil(const char *iso)
{
    const double target = wallAt(QLatin1String(iso));
    QVERIFY(target >= *m_clocks.wall);
    while (*m_clocks.wall < target) {
        m_clocks.advance(30);
        m_model->tick();
    }
    QCOMPARE(*m_clocks.wall, target);
}

double TestSimulatedWeek::value(const char *key) const
{
    return m_model->development().value(QLatin1String(key)).toDouble();
}

QString TestSimulatedWeek::routine(const char *key) const
{
    return m_model->routine().value(QLatin1String(key)).toString();
}

void TestSimulatedWeek::week()
{
    // A week saves about 2,000 times; a memory-backed folder keeps the disk syncs out of the run time.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir temp(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                           ? shm + QStringLiteral("/mipo-business-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/mipo-business-XXXXXX"));
    QVERIFY(temp.isValid());
    const QString dir = temp.path() + QStringLiteral("/business");
    m_model = std::make_unique<LocalBusiness>(dir, profile, pet, m_clocks.clocks());
    LocalBusiness &model = *m_model;
    QSignalSpy started(&model, &LocalBusiness::breathingStarted);
    QSignalSpy completed(&model, &LocalBusiness::breathingCompleted);
    QSignalSpy actions(&model, &LocalBusiness::requestAction);

    const QVariantMap office {
        {"periods",
         QVariantList {QVariantMap {{"start", 540}, {"end", 720}, {"enabled", true}},
                       QVariantMap {{"start", 780}, {"end", 1080}, {"enabled", true}}}},
        {"weekdays", QVariantList {2, 3, 4, 5, 6}},
        {"dateOverrides",
         QVariantMap {{"2026-03-29", QVariantList {QVariantMap {{"start", 150}, {"end", 240}, {"enabled", true}}}}}},
    };
    QVERIFY(model.setWorkPlan(office));
    QVERIFY(model.setOffWorkTimes(QVariantList {QVariantMap {{"hour", 18}, {"minute", 0}, {"enabled", true}}}));
    model.setAttentionEligible(true);

    // Monday: a workday with its lines.
    QCOMPARE(routine("status"), QStringLiteral("resting"));
    QCOMPARE(routine("restKind"), QStringLiteral("morning"));
    QCOMPARE(routine("message"), QStringLiteral("人先醒，咪随后就到。"));
    QCOMPARE(routine("nextOffWork"), QStringLiteral("2026-03-23T18:00:00+01:00"));
    runUntil("2026-03-23T09:30:00+01:00");
    QCOMPARE(routine("status"), QStringLiteral("working"));
    QCOMPARE(routine("until"), QStringLiteral("2026-03-23T12:00:00+01:00"));

    // Twenty touches, one per 30 s from 10:00: happy after the second (joy 12 - 0.5 + 12 = 23.5),
    // tired after the thirteenth (fatigue 6 + 12 x 5 = 66), then the budget is spent.
    runUntil("2026-03-23T10:00:00+01:00");
    QStringList moods;
    for (int i = 0; i < 20; ++i) {
        if (i > 0) {
            m_clocks.advance(30);
            model.tick();
        }
        QVERIFY(model.touch());
        moods.append(model.mood());
    }
    QCOMPARE(moods.mid(0, 3), (QStringList {"calm", "happy", "happy"}));
    QCOMPARE(moods.at(11), QStringLiteral("happy"));
    QCOMPARE(moods.at(12), QStringLiteral("tired"));
    QCOMPARE(value("joy"), 100.0);
    QCOMPARE(value("fatigue"), 100.0);
    runUntil("2026-03-23T10:10:00+01:00");
    QVERIFY(!model.touch());
    QCOMPARE(model.feedback(), QStringLiteral("摸摸收到啦，我想慢慢歇一会儿。"));

    // Fatigue falls from 100 at 10:09:30 by one per tick: exactly 65 (still tired) at 10:27:00.
    runUntil("2026-03-23T10:27:00+01:00");
    QCOMPARE(value("fatigue"), 65.0);
    QCOMPARE(value("joy"), 82.5);
    QCOMPARE(model.mood(), QStringLiteral("tired"));
    runUntil("2026-03-23T10:27:30+01:00");
    QCOMPARE(model.mood(), QStringLiteral("happy"));
    QCOMPARE(model.moodText(), QStringLiteral("开心"));

    runUntil("2026-03-23T12:30:00+01:00");
    QCOMPARE(routine("restKind"), QStringLiteral("midday"));
    QCOMPARE(routine("message"), QStringLiteral("嘘，咪在给肚肚腾地方。"));
    runUntil("2026-03-23T17:59:30+01:00");
    QCOMPARE(routine("until"), QStringLiteral("2026-03-23T18:00:00+01:00"));
    runUntil("2026-03-23T18:00:00+01:00");
    QCOMPARE(model.feedback(), QStringLiteral("人，下班啦！快跟咪走。"));
    QCOMPARE(routine("restKind"), QStringLiteral("evening"));
    QCOMPARE(routine("message"), QStringLiteral("人回来啦，咪往旁边挪挪。"));
    QCOMPARE(routine("nextOffWork"), QStringLiteral("2026-03-24T18:00:00+01:00"));

    // Tuesday: the budget window began at logical 0 (Monday 08:00) and restarts at 86,400.
    runUntil("2026-03-24T07:59:30+01:00");
    QVERIFY(!model.touch());
    QCOMPARE(model.feedback(), QStringLiteral("收到你的摸摸啦，今天也陪着你。"));
    runUntil("2026-03-24T08:00:00+01:00");
    QVERIFY(model.touch());
    QCOMPARE(value("budgetStart"), 86400.0);
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap(), (QVariantMap {{"touch", 1}}));

    // Wednesday evening: a one-minute breathing session ends as a rest.
    runUntil("2026-03-25T20:00:00+01:00");
    model.setBreathingPresented(true);
    model.startBreathing(1);
    runUntil("2026-03-25T20:00:30+01:00");
    QCOMPARE(model.breathing().value(QStringLiteral("remainingText")).toString(), QStringLiteral("00:30"));
    QCOMPARE(completed.count(), 0);
    runUntil("2026-03-25T20:01:00+01:00");
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0), started.at(0));
    QCOMPARE(model.feedback(), QStringLiteral("呼吸练习完成了，慢慢回来。"));
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap(), (QVariantMap {{"rest", 1}}));
    QCOMPARE(value("joy"), 4.0);
    QCOMPARE(value("fatigue"), 0.0);
    QCOMPARE(value("vitality"), 51.9);
    QVERIFY(model.breathingQuiet());
    model.resetBreathing();
    model.setBreathingPresented(false);

    // Thursday: a tease makes the pet cross for two minutes (60 -> 20 at 10 per tick).
    runUntil("2026-03-26T10:00:00+01:00");
    QVERIFY(model.tease());
    QCOMPARE(model.mood(), QStringLiteral("angry"));
    runUntil("2026-03-26T10:01:30+01:00");
    QCOMPARE(value("irritation"), 30.0);
    QCOMPARE(model.mood(), QStringLiteral("angry"));
    runUntil("2026-03-26T10:02:00+01:00");
    QCOMPARE(value("irritation"), 20.0);
    QCOMPARE(model.mood(), QStringLiteral("calm"));

    // A water reminder shown at 14:00 and left unanswered escalates after 900 attentive seconds:
    // the first tick (14:00:30) starts the run, 29 more reach 870 s at 14:15:00, 900 s at 14:15:30.
    runUntil("2026-03-26T14:00:00+01:00");
    model.reminderDue(QStringLiteral("water"));
    model.reminderPresented(QStringLiteral("water"));
    runUntil("2026-03-26T14:15:00+01:00");
    QCOMPARE(value("irritation"), 0.0);
    runUntil("2026-03-26T14:15:30+01:00");
    QCOMPARE(value("irritation"), 60.0);
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));
    QCOMPARE(model.feedback(), QStringLiteral("喝水提醒还没收到确认，我有点着急啦。喝过的话告诉我，也可以先摸摸我。"));
    runUntil("2026-03-26T14:16:00+01:00");
    QCOMPARE(value("irritation"), 50.0);
    model.reminderCompleted(QStringLiteral("water"));
    QCOMPARE(model.feedback(), QStringLiteral("收到你的确认啦，放心了，不生气了。"));
    QCOMPARE(value("irritation"), 0.0);
    QCOMPARE(actions.count(), 1);

    // Friday: a livelier pet speaks up every 600 s.
    runUntil("2026-03-27T09:00:00+01:00");
    model.setVitality(70);
    QVERIFY(model.touch());
    QCOMPARE(model.development().value(QStringLiteral("temperament")).toString(), QStringLiteral("活泼"));
    QCOMPARE(value("ambientInterval"), 600.0);
    const QString reply = QStringLiteral("嘿！摸摸收到，要一起玩一会儿吗？");
    QCOMPARE(model.feedback(), reply);
    runUntil("2026-03-27T09:09:30+01:00");
    QCOMPARE(model.feedback(), reply);
    runUntil("2026-03-27T09:10:00+01:00");
    QCOMPARE(model.feedback(), QStringLiteral("路过打个招呼，你继续忙。"));

    // Saturday is free.
    runUntil("2026-03-28T10:00:00+01:00");
    QCOMPARE(routine("restKind"), QStringLiteral("holiday"));
    QCOMPARE(routine("message"), QStringLiteral("人，今天一起当小懒豚。"));

    // Sunday 2026-03-29, 02:00 CET becomes 03:00 CEST. The exception 02:30-04:00 starts at a
    // skipped time, read as 01:30 CET.
    runUntil("2026-03-29T01:20:00+01:00");
    QCOMPARE(routine("status"), QStringLiteral("resting"));
    QCOMPARE(routine("restKind"), QStringLiteral("morning"));
    QCOMPARE(routine("message"), QStringLiteral("咪醒啦……只有一只眼睛醒了。"));
    runUntil("2026-03-29T01:30:00+01:00");
    QCOMPARE(routine("status"), QStringLiteral("working"));
    QCOMPARE(routine("until"), QStringLiteral("2026-03-29T04:00:00+02:00"));
    runUntil("2026-03-29T03:59:30+02:00");
    QCOMPARE(routine("status"), QStringLiteral("working"));
    runUntil("2026-03-29T04:00:00+02:00");
    QCOMPARE(routine("restKind"), QStringLiteral("evening"));
    QCOMPARE(routine("message"), QStringLiteral("人，下班啦！快跟咪走。"));
    QCOMPARE(routine("nextOffWork"), QStringLiteral("2026-03-29T18:00:00+02:00"));
    runUntil("2026-03-29T17:59:30+02:00");
    QVERIFY(model.touch());
    runUntil("2026-03-29T18:00:00+02:00");
    QCOMPARE(model.feedback(), QStringLiteral("人，下班啦！快跟咪走。"));

    // Monday again: a week of wall time less the hour that summer time took, all of it lived.
    runUntil("2026-03-30T08:00:00+02:00");
    QVERIFY(model.flush());
    const QJsonObject saved = stateDevelopment(statePath(dir));
    QCOMPARE(saved.value(QStringLiteral("logicalTime")).toDouble(), 7 * 86400.0 - 3600);
    QCOMPARE(saved.value(QStringLiteral("budgetStart")).toDouble(), 6 * 86400.0);
    QCOMPARE(saved.value(QStringLiteral("interactionCount")).toInt(), 24);
    QCOMPARE(saved.value(QStringLiteral("savedWallTime")).toDouble(), wallAt(QStringLiteral("2026-03-30T08:00:00+02:00")));
    QCOMPARE(QJsonObject::fromVariantMap(model.development()).value(QStringLiteral("seen")).toArray().size(), 24);
    m_model.reset();
}

MIPO_BUSINESS_TEST_MAIN(TestSimulatedWeek)
#include "tst_simulatedweek.moc"
