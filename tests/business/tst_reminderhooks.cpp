/*
 * Drives the pet model through fake clocks to check reminder hooks and ambient lines. A reminder
 * that is due and presented gathers attentive seconds tick by tick. At 900 s it raises irritation,
 * records a care concern and speaks a worried line. Completing, snoozing, disabling or giving an
 * invalid kind changes that path. Each test builds a fresh model in a new temporary folder made by
 * init, then calls steps, which moves the shared clocks before every tick, so the gap between
 * ticks is what the model measures.
 */
#include "businesstestsupport.h"

#include <QtTest/QSignalSpy>

using namespace BusinessTest;

namespace {

// Worried lines expected for the water and movement kinds; feedback() is compared with them in
// full, so a change to the model's text must be made here too.
const QString kWaterLine = QStringLiteral("喝水提醒还没收到确认，我有点着急啦。喝过的话告诉我，也可以先摸摸我。");
const QString kMovementLine = QStringLiteral("起身活动的提醒还没收到确认，我有点着急啦。活动过的话告诉我，也可以先摸摸我。");

} // namespace

class TestReminderHooks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void escalatesAfterAttentiveOverdueTime();
    void onlyShownRemindersGatherTime();
    void longGapsDoNotCount();
    void snoozedReminderResumesWhereItStopped();
    void oneKindEscalatesPerTick();
    void completion_data();
    void completion();
    void kindsAreChecked();
    void ambientInterval_data();
    void ambientInterval();
    void ambientLine_data();
    void ambientLine();
    void ambientLinesWaitForHooks();
    void ambientLineWaitsAfterTheForbiddingPolicy();

private:
    // Moves the clocks by seconds before each of count ticks; the default 30 s is the spacing that
    // counts toward escalation, and longer steps test gaps.
    void steps(LocalBusiness &model, int count, double seconds = 30);

    // Recreated by init for each test, so no state file carries over from one test to the next.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    // Reset in init, so every test starts from the same fake wall and monotonic times.
    FakeClocks m_clocks;
};

void TestReminderHooks::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

void TestReminderHooks::steps(LocalBusiness &model, int count, double seconds)
{
    for (int i = 0; i < count; ++i) {
        // The clocks move before the tick, so even the first tick sees a 30 s gap.
        m_clocks.advance(seconds);
        model.tick();
    }
}

void TestReminderHooks::escalatesAfterAttentiveOverdueTime()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.setAttentionEligible(true);
    model.reminderDue(QStringLiteral("water"));
    model.reminderPresented(QStringLiteral("water"));
    // The first tick starts the run and counts nothing; 29 more make 870 s.
    steps(model, 30);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    // The 31st tick reaches 900 s and escalates: irritation becomes 60, the concern names the
    // kind, the mood turns angry, and the concern is already in the state file.
    steps(model, 1);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 60.0);
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));
    QCOMPARE(model.feedback(), kWaterLine);
    QCOMPARE(model.mood(), QStringLiteral("angry"));
    QCOMPARE(stateDevelopment(statePath(m_dir)).value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));

    // Escalated once: it never tries again while the hook lives.
    steps(model, 200);
    // Over the 200 ticks irritation has decayed to zero and the concern has cleared, with no
    // second escalation although the reminder is still unanswered.
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    QVERIFY(!model.development().contains(QStringLiteral("careConcern")));
}

void TestReminderHooks::onlyShownRemindersGatherTime()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.setAttentionEligible(true);
    model.reminderDue(QStringLiteral("water"));
    // Due but never presented: 100 ticks gather nothing.
    steps(model, 100);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);

    // Shown while the breathing window is up or the policy forbids it: ignored.
    model.setBreathingPresented(true);
    model.reminderPresented(QStringLiteral("water"));
    model.setBreathingPresented(false);
    model.setPolicyAllows(false);
    model.reminderPresented(QStringLiteral("water"));
    model.setPolicyAllows(true);
    // Neither of the ignored presentations started a run.
    steps(model, 100);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);

    // Shown, but the user is away: still nothing.
    model.reminderPresented(QStringLiteral("water"));
    // Presented time counts only while attention is eligible.
    model.setAttentionEligible(false);
    steps(model, 100);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    model.setAttentionEligible(true);
    // 31 ticks after attention returns: one opens the run and 30 reach 900 s, so the time away
    // counted nothing.
    steps(model, 31);
    QCOMPARE(model.feedback(), kWaterLine);
}

void TestReminderHooks::longGapsDoNotCount()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.setAttentionEligible(true);
    model.reminderDue(QStringLiteral("movement"));
    model.reminderPresented(QStringLiteral("movement"));
    // Opens the run; the next 20 ticks gather 600 s.
    steps(model, 1);
    steps(model, 20);  // 600 s
    // Neither the step just over 30 s nor the hour-long one adds time, yet the 600 s gathered
    // before them is kept, so 9 more ticks make 870 s.
    steps(model, 1, 30.5);
    steps(model, 1, 3600);
    steps(model, 9);  // 870 s
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    steps(model, 1);
    QCOMPARE(model.feedback(), kMovementLine);
}

void TestReminderHooks::snoozedReminderResumesWhereItStopped()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.setAttentionEligible(true);
    model.reminderDue(QStringLiteral("water"));
    model.reminderPresented(QStringLiteral("water"));
    steps(model, 21);  // 600 s
    // The snooze pauses the run at 600 s.
    model.reminderSnoozed(QStringLiteral("water"));
    steps(model, 100);
    model.reminderPresented(QStringLiteral("water"));  // not due: ignored
    steps(model, 100);
    model.reminderDue(QStringLiteral("water"));
    model.reminderPresented(QStringLiteral("water"));
    steps(model, 10);  // a new run: 270 s more
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    // The 600 s kept from before the snooze plus 270 s makes 870; this tick adds 30 and reaches
    // 900.
    steps(model, 1);
    QCOMPARE(model.feedback(), kWaterLine);
}

void TestReminderHooks::oneKindEscalatesPerTick()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.setAttentionEligible(true);
    for (const char *kind : {"movement", "water"}) {
        model.reminderDue(QLatin1String(kind));
        model.reminderPresented(QLatin1String(kind));
    }
    // Both kinds were presented before any tick, yet on the 31st tick only one escalates, and it
    // is water.
    steps(model, 31);
    QCOMPARE(model.feedback(), kWaterLine);
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));
    // Movement reaches 900 s a tick later; the pet is already angry, so it is refused and stays escalated.
    steps(model, 1);
    QCOMPARE(model.feedback(), kWaterLine);
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));
    // Once irritation decays the concern clears, and movement does not escalate later either.
    steps(model, 100);
    QVERIFY(!model.development().contains(QStringLiteral("careConcern")));
    steps(model, 100);
    QVERIFY(!model.development().contains(QStringLiteral("careConcern")));
}

void TestReminderHooks::completion_data()
{
    QTest::addColumn<QString>("concern");
    QTest::addColumn<QString>("completed");
    QTest::addColumn<bool>("reduceMotion");
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("irritation");
    QTest::addColumn<int>("jumps");
    const QString calmed = QStringLiteral("收到你的确认啦，放心了，不生气了。");
    const QString cheerful = QStringLiteral("好耶，照顾好自己。");
    QTest::newRow("the worrying reminder") << "water" << "water" << false << calmed << 0.0 << 1;
    QTest::newRow("the other reminder") << "movement" << "water" << false << cheerful << 60.0 << 1;
    QTest::newRow("no concern") << "" << "movement" << false << cheerful << 0.0 << 1;
    QTest::newRow("reduced motion") << "water" << "water" << true << calmed << 0.0 << 0;
}

void TestReminderHooks::completion()
{
    QFETCH(QString, concern);
    QFETCH(QString, completed);
    QFETCH(bool, reduceMotion);
    QFETCH(QString, line);
    QFETCH(double, irritation);
    QFETCH(int, jumps);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    if (!concern.isEmpty()) {
        // An overdue event applied directly sets the concern and its irritation without waiting
        // out 900 s.
        QVariantMap overdue = model.makeEvent(QStringLiteral("reminderOverdue"), QStringLiteral("automatic"));
        overdue.insert(QStringLiteral("reminder"), concern);
        QVERIFY(model.applyEvent(overdue));
    }
    model.setReduceMotion(reduceMotion);
    model.reminderDue(completed);
    // The spy is attached after setup, so it counts only the actions that the completion causes.
    QSignalSpy actions(&model, &LocalBusiness::requestAction);
    model.reminderCompleted(completed);
    QCOMPARE(model.feedback(), line);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), irritation);
    QCOMPARE(actions.count(), jumps);
    if (jumps)
        QCOMPARE(actions.at(0).at(0).toString(), QStringLiteral("jump"));

    // The hook is gone: a new due starts a new episode that may escalate again.
    model.setAttentionEligible(true);
    // 1200 s of attentive ticks: the 60 from the other-reminder row has decayed, and the completed
    // reminder gathers no time toward a new escalation.
    steps(model, 40);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
}

void TestReminderHooks::kindsAreChecked()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QSignalSpy changed(&model, &LocalBusiness::changed);
    // An unknown kind, a wrongly cased kind and an empty kind are all dropped by every reminder
    // call, which emits no change.
    for (const char *kind : {"tea", "Water", ""}) {
        model.reminderDue(QLatin1String(kind));
        model.reminderPresented(QLatin1String(kind));
        model.reminderSnoozed(QLatin1String(kind));
        model.reminderCompleted(QLatin1String(kind));
    }
    QCOMPARE(changed.count(), 0);
    // Disabling is the exception: even an unknown kind emits one change.
    model.reminderDisabled(QStringLiteral("tea"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(LocalBusiness::reminderKindValid(QStringLiteral("water")));
    QVERIFY(LocalBusiness::reminderKindValid(QStringLiteral("movement")));

    model.setAttentionEligible(true);
    model.reminderDue(QStringLiteral("water"));
    model.reminderPresented(QStringLiteral("water"));
    // Disabling a presented reminder removes its hook, so 1200 s of attentive ticks gather
    // nothing.
    model.reminderDisabled(QStringLiteral("water"));
    steps(model, 40);
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
}

void TestReminderHooks::ambientInterval_data()
{
    QTest::addColumn<double>("vitality");
    QTest::addColumn<bool>("lessInitiative");
    QTest::addColumn<double>("interval");
    QTest::newRow("34.9") << 34.9 << false << 1800.0;
    QTest::newRow("34.9, less initiative") << 34.9 << true << 5400.0;
    QTest::newRow("35") << 35.0 << false << 1200.0;
    QTest::newRow("35, less initiative") << 35.0 << true << 3600.0;
    QTest::newRow("65") << 65.0 << false << 600.0;
    QTest::newRow("70, less initiative") << 70.0 << true << 1800.0;
}

void TestReminderHooks::ambientInterval()
{
    QFETCH(double, vitality);
    QFETCH(bool, lessInitiative);
    QFETCH(double, interval);
    QCOMPARE(LocalBusiness::ambientInterval(QJsonObject {{"vitality", vitality}, {"lessInitiative", lessInitiative}}),
             interval);
}

void TestReminderHooks::ambientLine_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("line");
    // Irritation 30, fatigue 70 and joy 30 each pick their own line. With joy, vitality 65 picks
    // the livelier line and 64 the quieter one. Without a feeling, vitality below 35 picks the
    // slower calm line.
    QTest::newRow("angry") << QJsonObject {{"irritation", 30}, {"vitality", 90}} << "我缓一缓，一会儿就好。";
    QTest::newRow("tired") << QJsonObject {{"fatigue", 70}, {"vitality", 90}} << "我先安静歇一会儿，你按自己的节奏来。";
    QTest::newRow("happy, lively") << QJsonObject {{"joy", 30}, {"vitality", 65}} << "今天的开心，分你一点点。";
    QTest::newRow("happy") << QJsonObject {{"joy", 30}, {"vitality", 64}} << "安安静静陪着你，也很开心。";
    QTest::newRow("calm, slow") << QJsonObject {{"vitality", 34}} << "我在这儿，慢慢陪着你。";
    QTest::newRow("calm") << QJsonObject {{"vitality", 35}} << "路过打个招呼，你继续忙。";
}

void TestReminderHooks::ambientLine()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, line);
    QCOMPARE(LocalBusiness::ambientLine(record), line);
}

void TestReminderHooks::ambientLinesWaitForHooks()
{
    const QString line = QStringLiteral("路过打个招呼，你继续忙。");
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // A fresh pet waits 1200 s between lines, so 39 ticks (1170 s) show nothing and the 40th shows
    // the calm line.
    QCOMPARE(model.development().value(QStringLiteral("ambientInterval")).toDouble(), 1200.0);
    steps(model, 39);
    QVERIFY(model.feedback().isEmpty());
    steps(model, 1);
    QCOMPARE(model.feedback(), line);

    // A snoozed reminder still holds the lines back, and pushes the next one at least 60 s out.
    QVERIFY(model.touch());
    model.reminderDue(QStringLiteral("water"));
    model.reminderSnoozed(QStringLiteral("water"));
    // Through 3000 s of ticks the touch reply stays in place, because the snoozed reminder holds
    // the lines back.
    steps(model, 100);
    QCOMPARE(model.feedback(), QStringLiteral("收到你的摸摸啦，今天也陪着你。"));
    model.reminderDisabled(QStringLiteral("water"));
    steps(model, 1);
    // One tick, 30 s after the hook is removed, is too early; the next, at 60 s, brings the line.
    QVERIFY(model.feedback() != line);
    steps(model, 1);
    QCOMPARE(model.feedback(), line);

    // Expressions off: no lines at all.
    model.setExpressionsEnabled(false);
    // With expressions off, a touch gets the shorter reply.
    QVERIFY(model.touch());
    QCOMPARE(model.feedback(), QStringLiteral("收到你的摸摸啦。"));
    // 6000 s of ticks would hold five lines at 1200 s each; none appears.
    steps(model, 200);
    QCOMPARE(model.feedback(), QStringLiteral("收到你的摸摸啦。"));
}

// While the policy forbids the pet its tick sleeps like an idle one; the line still comes no earlier than
// 60 s after the policy allows again, however long ago the last tick was.
void TestReminderHooks::ambientLineWaitsAfterTheForbiddingPolicy()
{
    const QString line = QStringLiteral("路过打个招呼，你继续忙。");
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // 1170 s gathered, so the line is 30 s away.
    steps(model, 39);
    model.setPolicyAllows(false);
    steps(model, 1, 29);
    // 21 s pass with no tick before the policy allows again.
    m_clocks.advance(21);
    model.setPolicyAllows(true);
    // 59 s after the policy allows, nothing is shown, although more than 1200 s have passed since
    // the start.
    steps(model, 2, 29.5);
    QVERIFY(model.feedback().isEmpty());
    // Exactly 60 s after the policy allows, the line arrives.
    steps(model, 1, 1);
    QCOMPARE(model.feedback(), line);
}

MIPO_BUSINESS_TEST_MAIN(TestReminderHooks)
#include "tst_reminderhooks.moc"
