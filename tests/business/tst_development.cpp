/*
 * Qt Test cases that drive LocalBusiness, the pet's development record, and check event
 * acceptance, cooldowns and daily budgets, decay over time, mood thresholds, resets and the
 * replies the verbs give. init gives each case a new temporary directory and fresh FakeClocks.
 * modelWith writes a state file (the defaults plus overrides) before it builds a model, so the
 * model starts from that record. Cases then move the fake clocks, call tick or a verb, and inspect
 * development(), feedback(), the signals caught by QSignalSpy and the saved state file. Each
 * `_data` function feeds one row per QFETCH run of its test.
 */
#include "businesstestsupport.h"

#include <QtTest/QSignalSpy>

using namespace BusinessTest;

class TestDevelopment : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and before every data row, so no case sees
    // another case's state file or clock.
    void init();
    void eventEnvelopeChecks_data();
    void eventEnvelopeChecks();
    void eventsCountOnce();
    void cooldownsAndDailyBudgets_data();
    void cooldownsAndDailyBudgets();
    void pausedGrowthCountsOnlyCare();
    void effectsAreClamped();
    void decayFollowsTheClock();
    void aTickAnnouncesOnlyWhatChanged();
    void careConcernNeedsHalfAnHour();
    void teaseMakesThePetAngryForTwoMinutes();
    void interactionCountStaysAtItsCap();
    void moodThresholds_data();
    void moodThresholds();
    void resetKeepsPreferences();
    void verbReplies_data();
    void verbReplies();
    void refusedVerbsStillReply();
    void sootheCalmsAndTouches();
    void verbsRefuseWhileBreathingQuiet();

private:
    // Returns nullptr when the model is not writable, so each caller's QVERIFY(model) stops the
    // case there instead of testing a model that cannot save.
    std::unique_ptr<LocalBusiness> modelWith(const QJsonObject &changes);

    // Replacing this pointer in init destroys the previous QTemporaryDir, which by default removes
    // its directory.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    // The tests either call advance(n) or edit *mono and *wall directly; the model reads time only
    // through clocks().
    FakeClocks m_clocks;
};

void TestDevelopment::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    // The model works in a subdirectory, which has to be created explicitly because QTemporaryDir
    // only makes its own path.
    m_dir = m_temp->path() + QStringLiteral("/business");
    QVERIFY(QDir().mkpath(m_dir));
    // Clocks are reset so the logical time left by an earlier case cannot shift cooldowns or
    // budget windows here.
    m_clocks = FakeClocks();
}

std::unique_ptr<LocalBusiness> TestDevelopment::modelWith(const QJsonObject &changes)
{
    // The defaults are built from the current wall time, and insert replaces any key already
    // present, so modelWith({{"joy", 90}}) changes joy and keeps every other default.
    QJsonObject development = LocalBusiness::defaultDevelopment(*m_clocks.wall);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        development.insert(it.key(), it.value());
    // The record must be on disk before the constructor runs, because the model loads its starting
    // state from this file.
    writeAll(statePath(m_dir), compact(stateDocument(development)));
    auto model = std::make_unique<LocalBusiness>(m_dir, profile, pet, m_clocks.clocks());
    return model->writable() ? std::move(model) : nullptr;
}

// Each row gives an event kind, fields that overwrite the freshly made event, an age in seconds
// and whether the event should be accepted. The 120 s and 120.5 s rows show that the age limit
// includes 120 s. A negative age stamps the event later than now. reminderOverdue is accepted only
// with origin "automatic" and a reminder the model knows, while touch is refused with that origin.
void TestDevelopment::eventEnvelopeChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fresh touch") << "touch" << QVariantMap() << 0.0 << true;
    QTest::newRow("120 s old") << "touch" << QVariantMap() << 120.0 << true;
    QTest::newRow("120.5 s old") << "touch" << QVariantMap() << 120.5 << false;
    QTest::newRow("stamped later than now") << "touch" << QVariantMap() << -1.0 << false;
    // The value is just a well-formed UUID that differs from the model's own generation.
    QTest::newRow("other generation") << "touch" << QVariantMap {{"generation", "0f9c7d3e-5a44-4c0e-9d41-6a1f6e8a1b2c"}}
                                      << 0.0 << false;
    QTest::newRow("version 2") << "touch" << QVariantMap {{"version", 2}} << 0.0 << false;
    // The nil UUID parses, yet the row expects it to be refused.
    QTest::newRow("nil id") << "touch" << QVariantMap {{"id", "00000000-0000-0000-0000-000000000000"}} << 0.0 << false;
    QTest::newRow("id not a uuid") << "touch" << QVariantMap {{"id", "touch-1"}} << 0.0 << false;
    QTest::newRow("uptime as text") << "touch" << QVariantMap {{"createdUptime", "1000"}} << 0.0 << false;
    QTest::newRow("automatic touch") << "touch" << QVariantMap {{"origin", "automatic"}} << 0.0 << false;
    QTest::newRow("overdue from the panel") << "reminderOverdue" << QVariantMap {{"reminder", "water"}} << 0.0 << false;
    QTest::newRow("overdue, automatic") << "reminderOverdue"
                                        << QVariantMap {{"reminder", "water"}, {"origin", "automatic"}} << 0.0 << true;
    QTest::newRow("overdue for tea") << "reminderOverdue"
                                     << QVariantMap {{"reminder", "tea"}, {"origin", "automatic"}} << 0.0 << false;
    QTest::newRow("unknown kind") << "feed" << QVariantMap() << 0.0 << false;
}

// makeEvent stamps the model's generation, the current monotonic time and a random id; the first
// three checks confirm that before any row overrides are applied.
void TestDevelopment::eventEnvelopeChecks()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, changes);
    QFETCH(double, age);
    QFETCH(bool, accepted);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVariantMap event = model.makeEvent(kind, QStringLiteral("localUI"));
    QCOMPARE(event.value(QStringLiteral("generation")).toString(), model.generation());
    QCOMPARE(event.value(QStringLiteral("createdUptime")).toDouble(), *m_clocks.mono);
    QVERIFY(!QUuid::fromString(event.value(QStringLiteral("id")).toString()).isNull());
    // The overrides replace stamped fields, and then only the monotonic clock is moved by exactly
    // the row's age, so the gap between createdUptime and now equals that age.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        event.insert(it.key(), it.value());
    *m_clocks.mono += age;
    // The file is captured before the event is applied, so a refused event can be shown to leave
    // it byte for byte unchanged.
    const QByteArray before = readAll(statePath(m_dir));

    // The spy is made after makeEvent, so it counts only emissions caused by applyEvent: one for
    // an accepted event, none for a refused one.
    QSignalSpy changed(&model, &LocalBusiness::changed);
    QCOMPARE(model.applyEvent(event), accepted);
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    if (!accepted)
        QCOMPARE(readAll(statePath(m_dir)), before);
}

// After 40 s, which is past touch's 30 s cooldown, both replays are still refused, yet only the
// touch id ends up in the seen list.
void TestDevelopment::eventsCountOnce()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QVariantMap touch = model.makeEvent(QStringLiteral("touch"), QStringLiteral("localUI"));
    const QVariantMap soothe = model.makeEvent(QStringLiteral("soothe"), QStringLiteral("localUI"));
    QVERIFY(model.applyEvent(touch));
    QVERIFY(model.applyEvent(soothe));
    m_clocks.advance(40);
    QVERIFY(!model.applyEvent(touch));
    QVERIFY(!model.applyEvent(soothe));
    QCOMPARE(model.development().value(QStringLiteral("seen")).toList(), QVariantList {touch.value("id")});
}

// cooldown is the number of logical seconds between accepted events of one kind; budget is how
// many of that kind a daily window accepts.
void TestDevelopment::cooldownsAndDailyBudgets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("cooldown");
    QTest::addColumn<int>("budget");
    QTest::newRow("touch") << "touch" << 30.0 << 20;
    QTest::newRow("play") << "play" << 60.0 << 8;
    QTest::newRow("rest") << "rest" << 300.0 << 6;
}

// Trace for touch (30 s, 20): accepted at 0, refused at 29, accepted at 30; the loop adds 18 more,
// making 20, and the next attempt is refused by the budget, not the cooldown. After that the test
// checks that the window rolls over at 86400 logical seconds.
void TestDevelopment::cooldownsAndDailyBudgets()
{
    QFETCH(QString, kind);
    QFETCH(double, cooldown);
    QFETCH(int, budget);
    QCOMPARE(LocalBusiness::dailyBudget(kind), budget);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // Every call makes a new event, so each attempt has a new id and the current time, and none of
    // them is a replay.
    const auto apply = [&] { return model.applyEvent(model.makeEvent(kind, QStringLiteral("localUI"))); };
    QVERIFY(apply());
    m_clocks.advance(cooldown - 1);
    QVERIFY(!apply());
    m_clocks.advance(1);
    QVERIFY(apply());
    // The loop starts at 2 because two events have already been accepted; it ends with exactly
    // budget accepted.
    for (int accepted = 2; accepted < budget; ++accepted) {
        m_clocks.advance(cooldown);
        QVERIFY(apply());
    }
    m_clocks.advance(cooldown);
    QVERIFY(!apply());
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap().value(kind).toInt(), budget);

    // The window is counted in the pet's logical seconds from its start.
    const double logical = model.development().value(QStringLiteral("logicalTime")).toDouble();
    // This lands one second short of the 86400 s window boundary, so the attempt that follows
    // still falls in the first window and is refused.
    m_clocks.advance(86400 - logical - 1);
    // The tick lets the model catch up to the jumped clock before the next attempt is judged.
    model.tick();
    QVERIFY(!apply());
    m_clocks.advance(1);
    QVERIFY(apply());
    const QVariantMap development = model.development();
    // The new window starts at 86400, and its counts hold only the one event just accepted.
    QCOMPARE(development.value(QStringLiteral("budgetStart")).toDouble(), 86400.0);
    QCOMPARE(development.value(QStringLiteral("dailyCounts")).toMap(), (QVariantMap {{kind, 1}}));
    // interactionCount is not cleared with dailyCounts, so it reaches budget + 1 across the two
    // windows.
    QCOMPARE(development.value(QStringLiteral("interactionCount")).toInt(), budget + 1);
}

// The overdue event is applied before pausing so that a care concern exists while growth is
// paused.
void TestDevelopment::pausedGrowthCountsOnlyCare()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVariantMap overdue = model.makeEvent(QStringLiteral("reminderOverdue"), QStringLiteral("automatic"));
    overdue.insert(QStringLiteral("reminder"), QStringLiteral("movement"));
    QVERIFY(model.applyEvent(overdue));
    const QString generation = model.generation();
    model.setGrowthPaused(true);
    // A new generation means events made before the pause carry the old generation, and the
    // envelope check refuses a generation that does not match.
    QVERIFY(model.generation() != generation);
    QVERIFY(!model.development().value(QStringLiteral("canTease")).toBool());

    // While growth is paused, touch, play and rest are all refused.
    for (const char *kind : {"touch", "play", "rest"})
        QVERIFY(!model.applyEvent(model.makeEvent(QLatin1String(kind), QStringLiteral("localUI"))));
    QVariantMap completed = model.makeEvent(QStringLiteral("reminderCompleted"), QStringLiteral("localUI"));
    completed.insert(QStringLiteral("reminder"), QStringLiteral("movement"));
    // Completing the matching reminder is still accepted while paused, and it clears careConcern.
    QVERIFY(model.applyEvent(completed));
    QVERIFY(!model.development().contains(QStringLiteral("careConcern")));
    QVERIFY(model.applyEvent(model.makeEvent(QStringLiteral("soothe"), QStringLiteral("localUI"))));
    // None of the accepted care events (overdue, completed or soothe) added to interactionCount.
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 0);
}

void TestDevelopment::effectsAreClamped()
{
    auto model = modelWith({{"fatigue", 20}, {"joy", 90}, {"vitality", 50}});
    QVERIFY(model);
    QVERIFY(model->rest());
    QVariantMap development = model->development();
    QCOMPARE(development.value(QStringLiteral("fatigue")).toDouble(), 0.0);
    QCOMPARE(development.value(QStringLiteral("vitality")).toDouble(), 49.8);
    QCOMPARE(development.value(QStringLiteral("joy")).toDouble(), 94.0);
    QVERIFY(model->play());
    development = model->development();
    QCOMPARE(development.value(QStringLiteral("joy")).toDouble(), 100.0);
    QCOMPARE(development.value(QStringLiteral("fatigue")).toDouble(), 18.0);
    QCOMPARE(development.value(QStringLiteral("vitality")).toDouble(), 50.1);
}

// Irritation 100 starts the record angry. After 600 s, joy 50 → 40, fatigue 50 → 30, irritation
// reaches 0, vitality stays 50 and the care concern is gone, so the mood becomes happy.
void TestDevelopment::decayFollowsTheClock()
{
    auto model = modelWith({{"joy", 50}, {"fatigue", 50}, {"irritation", 100}, {"careConcern", "water"}});
    QVERIFY(model);
    QCOMPARE(model->mood(), QStringLiteral("angry"));
    QCOMPARE(model->moodText(), QStringLiteral("生气"));
    // The file is captured before the tick, so the comparison below can prove that the catch-up
    // wrote to disk.
    const QByteArray before = readAll(statePath(m_dir));
    m_clocks.advance(600);
    model->tick();
    const QVariantMap development = model->development();
    QCOMPARE(development.value(QStringLiteral("joy")).toDouble(), 40.0);
    QCOMPARE(development.value(QStringLiteral("fatigue")).toDouble(), 30.0);
    QCOMPARE(development.value(QStringLiteral("irritation")).toDouble(), 0.0);
    QCOMPARE(development.value(QStringLiteral("vitality")).toDouble(), 50.0);
    QVERIFY(!development.contains(QStringLiteral("careConcern")));
    QCOMPARE(model->mood(), QStringLiteral("happy"));
    // The mood changed, so the catch-up saved.
    QVERIFY(readAll(statePath(m_dir)) != before);
    // The saved logicalTime matches the 600 s the clock moved.
    QCOMPARE(stateDevelopment(statePath(m_dir)).value(QStringLiteral("logicalTime")).toDouble(), 600.0);
}

// The tick runs every second; a second in which nothing visible moved (only the record's own clock) is
// not announced, while decay that shows is.
void TestDevelopment::aTickAnnouncesOnlyWhatChanged()
{
    // With joy, fatigue and irritation all at 0 nothing can decay further, so only logicalTime
    // moves during the three ticks.
    auto model = modelWith({{"joy", 0}, {"fatigue", 0}, {"irritation", 0}});
    QVERIFY(model);
    // This first tick runs before the spy exists, so any catch-up done on load is not counted.
    model->tick();
    QSignalSpy changed(model.get(), &LocalBusiness::changed);
    for (int second = 0; second < 3; ++second) {
        m_clocks.advance(1);
        model->tick();
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model->development().value(QStringLiteral("logicalTime")).toDouble(), 3.0);

    // Joy 50 decays in one second by an amount the record shows, so a single tick produces one
    // changed signal.
    auto decaying = modelWith({{"joy", 50}});
    QVERIFY(decaying);
    decaying->tick();
    QSignalSpy decayed(decaying.get(), &LocalBusiness::changed);
    m_clocks.advance(1);
    decaying->tick();
    QCOMPARE(decayed.count(), 1);
}

// The first concern is recorded at logical time 0. A second reminder is refused until 1800 s have
// passed since then: it is refused at 1799 and accepted at 1800, and it then replaces the concern.
void TestDevelopment::careConcernNeedsHalfAnHour()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const auto overdue = [&model](const char *kind) {
        QVariantMap event = model.makeEvent(QStringLiteral("reminderOverdue"), QStringLiteral("automatic"));
        event.insert(QStringLiteral("reminder"), QLatin1String(kind));
        return model.applyEvent(event);
    };
    QVERIFY(overdue("water"));
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("water"));
    QCOMPARE(model.development().value(QStringLiteral("lastCareConcernAt")).toDouble(), 0.0);
    m_clocks.advance(100);
    // At this point tease is refused, while soothe is still accepted.
    QVERIFY(model.tease() == false);
    QVERIFY(model.soothe());
    m_clocks.advance(1699);
    QVERIFY(!overdue("movement"));
    m_clocks.advance(1);
    QVERIFY(overdue("movement"));
    QCOMPARE(model.development().value(QStringLiteral("careConcern")).toString(), QStringLiteral("movement"));
    // Angry now: a new concern waits even after half an hour.
    m_clocks.advance(1800);
    QVERIFY(model.soothe());
    QVERIFY(model.tease());
    QVERIFY(!overdue("water"));
}

// Tease sets irritation to 60. It falls by 1 every 3 s: 60 - 117/3 = 21 is still above 20, so
// angry, and 60 - 120/3 = 20 is calm.
void TestDevelopment::teaseMakesThePetAngryForTwoMinutes()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.development().value(QStringLiteral("canTease")).toBool());
    QVERIFY(model.tease());
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 60.0);
    QVERIFY(!model.development().value(QStringLiteral("canTease")).toBool());
    m_clocks.advance(117);
    model.tick();
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 21.0);
    QCOMPARE(model.mood(), QStringLiteral("angry"));
    // Tease is refused at this point, while canTease is false and the pet is still angry.
    QVERIFY(!model.tease());
    m_clocks.advance(3);
    model.tick();
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 20.0);
    QCOMPARE(model.mood(), QStringLiteral("calm"));
    // Calm again, but the last tease is not yet 300 logical seconds back.
    QVERIFY(!model.tease());
    // 120 + 179 = 299 s since the tease is refused and 300 s is accepted; tease reads the clock
    // itself, without a tick.
    m_clocks.advance(179);
    QVERIFY(!model.tease());
    m_clocks.advance(1);
    QVERIFY(model.tease());
}

void TestDevelopment::interactionCountStaysAtItsCap()
{
    // The count starts at its cap, so the touch is accepted but the count does not go past
    // 1000000.
    auto model = modelWith({{"interactionCount", 1000000}});
    QVERIFY(model);
    QVERIFY(model->touch());
    QCOMPARE(model->development().value(QStringLiteral("interactionCount")).toInt(), 1000000);
}

// The rows show the order of the checks. Irritation above 20 gives angry even with fatigue and joy
// at 90; fatigue at or above 65 gives tired even with joy 90; joy at or above 20 gives happy;
// anything else is calm. Each boundary value is tested from both sides.
void TestDevelopment::moodThresholds_data()
{
    QTest::addColumn<double>("irritation");
    QTest::addColumn<double>("fatigue");
    QTest::addColumn<double>("joy");
    QTest::addColumn<QString>("mood");
    QTest::newRow("irritation 20 is not angry") << 20.0 << 0.0 << 0.0 << "calm";
    QTest::newRow("irritation above 20") << 20.01 << 90.0 << 90.0 << "angry";
    QTest::newRow("fatigue 65 is tired") << 20.0 << 65.0 << 90.0 << "tired";
    QTest::newRow("fatigue below 65") << 0.0 << 64.99 << 0.0 << "calm";
    QTest::newRow("joy 20 is happy") << 0.0 << 64.99 << 20.0 << "happy";
    QTest::newRow("joy below 20") << 0.0 << 0.0 << 19.99 << "calm";
}

void TestDevelopment::moodThresholds()
{
    QFETCH(double, irritation);
    QFETCH(double, fatigue);
    QFETCH(double, joy);
    QFETCH(QString, mood);
    // The record holds only these three keys, which is enough for moodOf to decide the mood.
    const QJsonObject record {{"irritation", irritation}, {"fatigue", fatigue}, {"joy", joy}};
    QCOMPARE(LocalBusiness::moodOf(record), mood);
}

void TestDevelopment::resetKeepsPreferences()
{
    auto model = modelWith({{"vitality", 90}, {"joy", 30}, {"lessInitiative", true}, {"expressionsEnabled", false},
                            {"logicalTime", 5000}, {"lastTeaseAt", 4000}});
    QVERIFY(model);
    QVERIFY(model->touch());
    // A reset without confirmation fails and leaves the record as it was, including the +0.1
    // vitality from the touch (90 → 90.1).
    QVERIFY(!model->resetDevelopment(false));
    QCOMPARE(model->development().value(QStringLiteral("vitality")).toDouble(), 90.1);

    const QString generation = model->generation();
    *m_clocks.wall += 50;
    // The wall clock has moved 50 s, so the expected defaults are built for the new wall time that
    // the reset uses.
    QVERIFY(model->resetDevelopment(true));
    QVERIFY(model->generation() != generation);
    QJsonObject expected = LocalBusiness::defaultDevelopment(*m_clocks.wall);
    expected.insert(QStringLiteral("lessInitiative"), true);
    expected.insert(QStringLiteral("expressionsEnabled"), false);
    // After a confirmed reset the saved record equals fresh defaults except for the two
    // preferences; logicalTime, lastTeaseAt and the stats are back to their defaults.
    QCOMPARE(stateDevelopment(statePath(m_dir)), expected);
}

// action is the argument expected on localPlayRequested, and an empty value means no request.
// counted is the only key expected in dailyCounts.
void TestDevelopment::verbReplies_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("reduceMotion");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("counted");

    // The touch reply reads the record after the touch: joy +12, fatigue +6, vitality +0.1.
    QTest::newRow("touch, expressions off") << "touch" << QVariantMap {{"expressionsEnabled", false}, {"irritation", 50}}
                                            << false << "收到你的摸摸啦。" << "" << "touch";
    // Irritation 50 is still above 20 after the touch, so the reply is the angry one.
    QTest::newRow("touch, angry") << "touch" << QVariantMap {{"irritation", 50}} << false << "有点小脾气，想要你摸摸。" << ""
                                  << "touch";
    // Fatigue 60 + 6 = 66 reaches the tired threshold of 65.
    QTest::newRow("touch, tired") << "touch" << QVariantMap {{"fatigue", 60}} << false << "摸摸收到啦，我想慢慢歇一会儿。"
                                  << "" << "touch";
    QTest::newRow("touch, happy and lively") << "touch" << QVariantMap {{"joy", 10}, {"vitality", 70}} << false
                                             << "嘿嘿，今天的开心又多了一点！" << "" << "touch";
    // Joy 10 + 12 = 22 reaches the happy threshold of 20.
    QTest::newRow("touch, happy") << "touch" << QVariantMap {{"joy", 10}} << false << "这样待在一起，就很开心。" << ""
                                  << "touch";
    QTest::newRow("touch, calm and slow") << "touch" << QVariantMap {{"vitality", 30}} << false << "嗯，在呢。一起慢慢来。"
                                          << "" << "touch";
    QTest::newRow("touch, calm and lively") << "touch" << QVariantMap {{"vitality", 70}} << false
                                            << "嘿！摸摸收到，要一起玩一会儿吗？" << "" << "touch";
    QTest::newRow("touch, calm") << "touch" << QVariantMap() << false << "收到你的摸摸啦，今天也陪着你。" << "" << "touch";

    QTest::newRow("play, expressions off") << "play" << QVariantMap {{"expressionsEnabled", false}, {"irritation", 50}}
                                           << false << "一起活动一下吧。" << "stretch" << "play";
    // An angry play gives no play request and is counted as a touch, not a play.
    QTest::newRow("play, angry") << "play" << QVariantMap {{"irritation", 50}, {"vitality", 80}} << false
                                 << "先陪我安静待一会儿吧。" << "" << "touch";
    QTest::newRow("play, tired") << "play" << QVariantMap {{"fatigue", 70}, {"vitality", 80}} << false
                                 << "今天慢慢来，舒展一下就好。" << "stretch" << "play";
    QTest::newRow("play, lively") << "play" << QVariantMap {{"vitality", 65}} << false << "来跳一小段，一起开心一下！"
                                  << "dance_brimo" << "play";
    QTest::newRow("play, slow") << "play" << QVariantMap {{"vitality", 34}} << false << "不着急，陪你伸个懒腰。" << "stretch"
                                << "play";
    QTest::newRow("play") << "play" << QVariantMap() << false << "陪你舒展一下，轻松一点。" << "stretch" << "play";
    // With reduced motion, play asks for no action and is also counted as a touch.
    QTest::newRow("play, reduced motion") << "play" << QVariantMap {{"vitality", 80}} << true << "今天也陪着你，慢慢来。"
                                          << "" << "touch";

    QTest::newRow("rest") << "rest" << QVariantMap() << false << "好，陪你安静歇一会儿。" << "" << "rest";
}

// Each row builds a model from its record, then calls the verb by name and compares the reply, any
// play request, the counted kind and any touch signal.
void TestDevelopment::verbReplies()
{
    QFETCH(QString, verb);
    QFETCH(QVariantMap, record);
    QFETCH(bool, reduceMotion);
    QFETCH(QString, reply);
    QFETCH(QString, action);
    QFETCH(QString, counted);

    auto model = modelWith(QJsonObject::fromVariantMap(record));
    QVERIFY(model);
    model->setReduceMotion(reduceMotion);
    QSignalSpy played(model.get(), &LocalBusiness::localPlayRequested);
    QSignalSpy touched(model.get(), &LocalBusiness::localTouchAccepted);
    bool result = false;
    // The verb is looked up by name, so every verb must be invokable through the meta-object and
    // must return bool.
    QVERIFY(QMetaObject::invokeMethod(model.get(), verb.toLatin1().constData(), Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    QCOMPARE(model->feedback(), reply);
    QCOMPARE(played.count(), action.isEmpty() ? 0 : 1);
    if (!action.isEmpty())
        QCOMPARE(played.at(0).at(0).toString(), action);
    QCOMPARE(model->development().value(QStringLiteral("dailyCounts")).toMap().keys(), QStringList {counted});
    QCOMPARE(touched.count(), verb == QLatin1String("touch") ? 1 : 0);
    if (!touched.isEmpty()) {
        // The touch signal carries the id of the first event recorded in seen, followed by the
        // model's generation.
        QCOMPARE(touched.at(0).at(0).toString(), model->development().value("seen").toList().value(0).toString());
        QCOMPARE(touched.at(0).at(1).toString(), model->generation());
    }
}

void TestDevelopment::refusedVerbsStillReply()
{
    // Play's daily count starts at its budget of 8, so the play below is refused by the budget.
    auto model = modelWith({{"vitality", 80}, {"dailyCounts", QJsonObject {{"play", 8}}}});
    QVERIFY(model);
    QSignalSpy played(model.get(), &LocalBusiness::localPlayRequested);
    QVERIFY(!model->play());
    // Even though play is refused, it still emits its play request and sets its reply.
    QCOMPARE(played.count(), 1);
    QCOMPARE(model->feedback(), QStringLiteral("来跳一小段，一起开心一下！"));

    QSignalSpy touched(model.get(), &LocalBusiness::localTouchAccepted);
    QVERIFY(model->touch());
    m_clocks.advance(29);
    // 29 s is inside touch's 30 s cooldown, so this touch is refused; the refusal sends no second
    // touch signal and keeps the calm-and-lively reply.
    QVERIFY(!model->touch());
    QCOMPARE(touched.count(), 1);
    QCOMPARE(model->feedback(), QStringLiteral("嘿！摸摸收到，要一起玩一会儿吗？"));

    QVERIFY(model->rest());
    m_clocks.advance(299);
    model->setVitality(10);
    // 299 s is one second inside rest's 300 s cooldown, so rest is refused, and the reply stays
    // the same even after vitality was lowered.
    QVERIFY(!model->rest());
    QCOMPARE(model->feedback(), QStringLiteral("好，陪你安静歇一会儿。"));

    QVERIFY(model->tease());
    // The last accepted touch was 328 s ago, well past its cooldown, so this touch is accepted and
    // gets the angry reply.
    QVERIFY(model->touch());
    QCOMPARE(model->feedback(), QStringLiteral("有点小脾气，想要你摸摸。"));
    // The second tease is refused, and it still gives a reply of its own.
    QVERIFY(!model->tease());
    QCOMPARE(model->feedback(), QStringLiteral("先陪我慢慢待一会儿吧。"));
}

void TestDevelopment::sootheCalmsAndTouches()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.tease());
    m_clocks.advance(10);
    // Soothing brings irritation from 60 straight to 0 and counts as one touch.
    QVERIFY(model.soothe());
    QCOMPARE(model.feedback(), QStringLiteral("好啦，摸摸收到，不生气了。"));
    QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), 0.0);
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap().value("touch").toInt(), 1);

    m_clocks.advance(10);
    // 20 s after the first soothe, inside touch's 30 s cooldown, soothe still returns true but
    // does not add to the touch count, and the reply is the plain calm one.
    QVERIFY(model.soothe());
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap().value("touch").toInt(), 1);
    QCOMPARE(model.feedback(), QStringLiteral("收到你的摸摸啦，今天也陪着你。"));
}

void TestDevelopment::verbsRefuseWhileBreathingQuiet()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.touch());
    const QString reply = model.feedback();
    // 600 s passes every cooldown (the longest is rest's 300 s), so the refusals below come only
    // from breathing quiet.
    m_clocks.advance(600);
    model.setBreathingPresented(true);
    QVERIFY(model.breathingQuiet());
    QSignalSpy changed(&model, &LocalBusiness::changed);
    for (const char *verb : {"touch", "play", "rest", "tease", "soothe"}) {
        // result starts as true, so reading false proves that the call itself set it.
        bool result = true;
        QVERIFY(QMetaObject::invokeMethod(&model, verb, Q_RETURN_ARG(bool, result)));
        QVERIFY(!result);
    }
    // While breathing is quiet the verbs emit no changed signal, leave the last reply in place and
    // leave interactionCount unchanged.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.feedback(), reply);
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 1);
}

MIPO_BUSINESS_TEST_MAIN(TestDevelopment)
#include "tst_development.moc"
