/*
 * Checks how the pet model validates, stores and applies a work plan and off-work times, and what
 * routine it reports from them at given wall times. Table tests compare the static validators with
 * the setters. They then read the state file back and compare it with the input after stripping
 * ids, since stored entries carry a canonical id. Routine tests put the fake wall clock at a
 * chosen instant, tick once, and read status, rest kind, working end, message and next off-work
 * time, including both summer-time changes.
 */
#include "businesstestsupport.h"

#include "storage/identity.h"
#include "storage/statefile.h"

using namespace BusinessTest;

namespace {

// One period in minutes from midnight, so 540 is 09:00; enabled defaults to true.
QJsonObject period(int start, int end, bool enabled = true)
{
    return QJsonObject {{"start", start}, {"end", end}, {"enabled", enabled}};
}

// Copies extra keys over periods and weekdays, so rows can add overrides or unknown keys.
QJsonObject plan(const QJsonArray &periods, const QJsonArray &weekdays, const QJsonObject &extra = {})
{
    QJsonObject object {{"periods", periods}, {"weekdays", weekdays}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonArray manyPeriods(int count)
{
    QJsonArray periods;
    for (int i = 0; i < count; ++i)
        periods.append(period(i % 1439, i % 1439 + 1));
    return periods;
}

// Days 2 to 6; the routine rows treat 2026-03-23, a Monday, as a workday under this list, and
// weekly key 2 as Monday.
const QJsonArray kWorkdays {2, 3, 4, 5, 6};

// Each list of the plan (or the list itself) with its entries' ids taken out. With `checked`, every
// entry must carry a lower-case id that no other entry of its list has, else the list is a marker.
QJsonArray withoutIds(const QJsonArray &entries, bool checked = true)
{
    QJsonArray out;
    QSet<QString> seen;
    for (const QJsonValue &value : entries) {
        QJsonObject entry = value.toObject();
        const QString id = entry.take(QStringLiteral("id")).toString();
        if (checked && (!Identity::isCanonicalUuid(id) || seen.contains(id)))
            return QJsonArray {QStringLiteral("missing, repeated or non-canonical id")};
        seen.insert(id);
        out.append(entry);
    }
    return out;
}

QJsonObject withoutIds(QJsonObject plan, bool checked = true)
{
    // Periods are always stripped; the override maps are rewritten list by list only when present.
    plan.insert(QStringLiteral("periods"), withoutIds(plan.value(QStringLiteral("periods")).toArray(), checked));
    for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
        if (!plan.contains(key))
            continue;
        QJsonObject overrides = plan.value(key).toObject();
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            it.value() = withoutIds(it.value().toArray(), checked);
        plan.insert(key, overrides);
    }
    return plan;
}

} // namespace

class TestWorkRoutine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void workPlanRules_data();
    void workPlanRules();
    void offWorkTimeRules_data();
    void offWorkTimeRules();
    void storedEntriesCarryCanonicalIds();
    void portableSchedule_data();
    void portableSchedule();
    void routineAt_data();
    void routineAt();
    void daypartLinesCycleByDay();
    void offWorkCallComesOnce();
    void settersNeedAWritableRecord();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    FakeClocks m_clocks;
};

void TestWorkRoutine::init()
{
    // A fresh folder per test keeps state files from leaking between rows.
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

void TestWorkRoutine::workPlanRules_data()
{
    // Start and end must differ and end must be below 1440. A start above the end is a night
    // period that crosses midnight. Values must be integers and enabled a real bool. Unknown keys,
    // even ids, and an empty weekday list are accepted.
    QTest::addColumn<QJsonObject>("workPlan");
    QTest::addColumn<bool>("valid");
    const QJsonArray one {period(540, 1080)};
    QTest::newRow("default") << plan({}, kWorkdays) << true;
    QTest::newRow("night period") << plan({period(1320, 360)}, kWorkdays) << true;
    QTest::newRow("other keys kept") << plan({QJsonObject {{"start", 1}, {"end", 2}, {"enabled", false}, {"id", "x"}}}, {},
                                             {{"note", "mine"}})
                                     << true;
    QTest::newRow("empty period") << plan({period(540, 540)}, kWorkdays) << false;
    QTest::newRow("end 1440") << plan({period(540, 1440)}, kWorkdays) << false;
    QTest::newRow("fractional start") << plan({QJsonObject {{"start", 1.5}, {"end", 60}, {"enabled", true}}}, kWorkdays)
                                      << false;
    QTest::newRow("enabled as text") << plan({QJsonObject {{"start", 1}, {"end", 60}, {"enabled", "true"}}}, kWorkdays)
                                     << false;
    QTest::newRow("period not an object") << plan({QJsonValue(5)}, kWorkdays) << false;
    QTest::newRow("missing periods") << QJsonObject {{"weekdays", kWorkdays}} << false;
    // Weekdays must be unique integers from 1 to 7.
    QTest::newRow("weekday twice") << plan({}, {2, 2}) << false;
    QTest::newRow("weekday 0") << plan({}, {0}) << false;
    QTest::newRow("weekday 7.5") << plan({}, {7.5}) << false;
    QTest::newRow("weekly keys 1 to 7") << plan({}, {}, {{"weeklyOverrides", QJsonObject {{"1", one}, {"7", QJsonArray()}}}})
                                        << true;
    // Weekly keys must be exactly one digit from 1 to 7; leading zeros, signs, spaces and
    // out-of-range digits all fail.
    for (const char *key : {"01", "+1", "0", "8", " 1"})
        QTest::newRow(qPrintable(QStringLiteral("weekly key '%1'").arg(QLatin1String(key))))
            << plan({}, {}, {{"weeklyOverrides", QJsonObject {{QLatin1String(key), one}}}}) << false;
    QTest::newRow("weekly overrides null") << plan({}, {}, {{"weeklyOverrides", QJsonValue::Null}}) << false;
    // Date keys must be real calendar dates with four-, two- and two-digit fields.
    QTest::newRow("date 2026-02-28") << plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-02-28", one}}}}) << true;
    QTest::newRow("date 2026-02-30") << plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-02-30", one}}}}) << false;
    QTest::newRow("date 2026-2-3") << plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-2-3", one}}}}) << false;
    QTest::newRow("bad period in an override")
        << plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-02-28", QJsonArray {period(5, 5)}}}}}) << false;
    // The limit counts periods across the main list and every override together: 4000 + 1000
    // passes, 4000 + 1001 fails.
    QTest::newRow("5000 periods in all")
        << plan(manyPeriods(4000), {}, {{"weeklyOverrides", QJsonObject {{"3", manyPeriods(1000)}}}}) << true;
    QTest::newRow("5001 periods in all")
        << plan(manyPeriods(4000), {}, {{"weeklyOverrides", QJsonObject {{"3", manyPeriods(1001)}}}}) << false;
}

void TestWorkRoutine::workPlanRules()
{
    QFETCH(QJsonObject, workPlan);
    QFETCH(bool, valid);
    // The static check and the setter must agree on every row.
    QCOMPARE(LocalBusiness::validateWorkPlan(workPlan), valid);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // Raw bytes, so a rejected plan is shown to leave the whole file untouched, not just its plan.
    const QByteArray before = readAll(statePath(m_dir));
    QCOMPARE(model.setWorkPlan(workPlan.toVariantMap()), valid);
    // What is stored is the plan with an id on every period.
    if (valid)
        QCOMPARE(withoutIds(readState(statePath(m_dir)).value(QStringLiteral("workPlan")).toObject()),
                 withoutIds(workPlan, false));
    else
        QCOMPARE(readAll(statePath(m_dir)), before);
}

void TestWorkRoutine::offWorkTimeRules_data()
{
    // Hour must be 0 to 23 and minute 0 to 59, enabled is required, and at most 100 entries are
    // allowed; an id of any form is accepted.
    QTest::addColumn<QJsonArray>("times");
    QTest::addColumn<bool>("valid");
    QTest::newRow("none") << QJsonArray() << true;
    QTest::newRow("23:59 with an id") << QJsonArray {QJsonObject {{"hour", 23}, {"minute", 59}, {"enabled", true}, {"id", "a"}}}
                                      << true;
    QTest::newRow("hour 24") << QJsonArray {QJsonObject {{"hour", 24}, {"minute", 0}, {"enabled", true}}} << false;
    QTest::newRow("minute 60") << QJsonArray {QJsonObject {{"hour", 1}, {"minute", 60}, {"enabled", true}}} << false;
    QTest::newRow("no enabled") << QJsonArray {QJsonObject {{"hour", 1}, {"minute", 0}}} << false;
    QJsonArray tooMany;
    for (int i = 0; i < 101; ++i)
        tooMany.append(QJsonObject {{"hour", 1}, {"minute", 0}, {"enabled", false}});
    QTest::newRow("101 times") << tooMany << false;
    // Dropping one entry of the 101 leaves the largest list that passes.
    tooMany.removeLast();
    QTest::newRow("100 times") << tooMany << true;
}

void TestWorkRoutine::offWorkTimeRules()
{
    QFETCH(QJsonArray, times);
    QFETCH(bool, valid);
    QCOMPARE(LocalBusiness::validateOffWorkTimes(times), valid);
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QCOMPARE(model.setOffWorkTimes(times.toVariantList()), valid);
}

void TestWorkRoutine::storedEntriesCarryCanonicalIds()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // One canonical id used on two periods, so the second use must be replaced.
    const QString kept = Identity::newUuid();
    // A new id in upper case inside braces, to check that it is rewritten.
    const QString braced = QStringLiteral("{") + Identity::newUuid().toUpper() + QStringLiteral("}");
    QJsonObject first = period(60, 120);
    first.insert(QStringLiteral("id"), kept);
    QJsonObject second = period(180, 240);
    second.insert(QStringLiteral("id"), kept);
    QJsonObject third = period(300, 360);
    third.insert(QStringLiteral("id"), braced);
    QVERIFY(model.setWorkPlan(plan({first, second, third, period(400, 420)}, kWorkdays,
                                   {{"dateOverrides", QJsonObject {{"2026-01-01", QJsonArray {period(1, 2)}}}}})
                                  .toVariantMap()));
    QVERIFY(model.setOffWorkTimes({QVariantMap {{"hour", 18}, {"minute", 0}, {"enabled", true}},
                                   QVariantMap {{"hour", 19}, {"minute", 0}, {"enabled", true}, {"id", "x"}}}));

    const QJsonObject state = readState(statePath(m_dir));
    const QJsonObject stored = state.value(QStringLiteral("workPlan")).toObject();
    // Checked stripping proves that every id in the main list and in the date override is
    // canonical and unique within its list.
    QVERIFY(!withoutIds(stored).value(QStringLiteral("periods")).toArray().first().isString());
    QVERIFY(!withoutIds(stored).value(QStringLiteral("dateOverrides")).toObject().value("2026-01-01").toArray().first().isString());
    const QJsonArray periods = stored.value(QStringLiteral("periods")).toArray();
    // A canonical id stays; a repeated one is replaced; a braced upper-case one is written canonically.
    QCOMPARE(periods.at(0).toObject().value(QStringLiteral("id")).toString(), kept);
    QVERIFY(periods.at(1).toObject().value(QStringLiteral("id")).toString() != kept);
    // mid(1, 36) drops the braces, and lower case gives the canonical form.
    QCOMPARE(periods.at(2).toObject().value(QStringLiteral("id")).toString(), braced.mid(1, 36).toLower());
    // Off-work times get ids too; the given "x" cannot survive the canonical check.
    QVERIFY(!withoutIds(state.value(QStringLiteral("offWorkTimes")).toArray()).first().isString());

    // A record written before ids were kept gets them when it is read.
    LocalBusiness reopened(m_dir, profile, pet, m_clocks.clocks());
    // The reopened model reports exactly the stored plan, ids included.
    QCOMPARE(QJsonObject::fromVariantMap(reopened.routine().value(QStringLiteral("workPlan")).toMap()), stored);
}

void TestWorkRoutine::portableSchedule_data()
{
    // A schedule needs a legacyTimes list and may hold a workPlan. A null or missing plan installs
    // the default: no periods and days 2 to 6. Any other key, a times value that is not a list, a
    // bad time or a bad plan rejects the whole schedule.
    QTest::addColumn<QVariantMap>("schedule");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonObject>("installed");
    const QJsonObject own = plan({period(480, 960)}, {2, 3});
    QTest::newRow("only times") << QVariantMap {{"legacyTimes", QVariantList()}} << true << plan({}, kWorkdays);
    QTest::newRow("null plan") << QVariantMap {{"legacyTimes", QVariantList()}, {"workPlan", QVariant()}} << true
                               << plan({}, kWorkdays);
    QTest::newRow("own plan") << QVariantMap {{"legacyTimes", QVariantList()}, {"workPlan", own.toVariantMap()}} << true
                              << own;
    QTest::newRow("third key") << QVariantMap {{"legacyTimes", QVariantList()}, {"shortcuts", QVariantList()}} << false
                               << QJsonObject();
    QTest::newRow("no times") << QVariantMap {{"workPlan", own.toVariantMap()}} << false << QJsonObject();
    QTest::newRow("times not a list") << QVariantMap {{"legacyTimes", QVariantMap()}} << false << QJsonObject();
    QTest::newRow("bad time")
        << QVariantMap {{"legacyTimes", QVariantList {QVariantMap {{"hour", 25}, {"minute", 0}, {"enabled", true}}}}}
        << false << QJsonObject();
    QTest::newRow("bad plan") << QVariantMap {{"legacyTimes", QVariantList()}, {"workPlan", QVariantMap {{"weekdays", 2}}}}
                              << false << QJsonObject();
}

void TestWorkRoutine::portableSchedule()
{
    QFETCH(QVariantMap, schedule);
    QFETCH(bool, valid);
    QFETCH(QJsonObject, installed);

    // Prefilled, so success is seen to clear the message and not merely leave it unset.
    QString error = QStringLiteral("stale");
    QCOMPARE(LocalBusiness::checkPortableSchedule(schedule, &error), valid);
    QCOMPARE(error, valid ? QString() : QStringLiteral("作息格式不受支持，未应用更改。"));
    // The error pointer may be left out.
    QCOMPARE(LocalBusiness::checkPortableSchedule(schedule), valid);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // A distinct earlier plan, so a rejected schedule is seen to leave it in place.
    const QJsonObject previous = plan({period(60, 120)}, {1});
    QVERIFY(model.setWorkPlan(previous.toVariantMap()));
    QCOMPARE(model.applyPortableSchedule(schedule), valid);
    const QJsonObject stored = readState(statePath(m_dir)).value(QStringLiteral("workPlan")).toObject();
    QCOMPARE(withoutIds(stored), withoutIds(valid ? installed : previous, false));
    // routine() reports the plan as stored, ids included.
    QCOMPARE(QJsonObject::fromVariantMap(model.routine().value(QStringLiteral("workPlan")).toMap()), stored);
}

void TestWorkRoutine::routineAt_data()
{
    // Each row gives a plan, off-work times and an instant, then the expected status, rest kind,
    // working end, message and next off-work time; an empty string is expected where a field does
    // not apply.
    QTest::addColumn<QJsonObject>("workPlan");
    QTest::addColumn<QJsonArray>("offWork");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("restKind");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("nextOffWork");

    const QJsonObject office = plan({period(540, 720), period(780, 1080)}, kWorkdays);
    const QJsonArray sixPm {QJsonObject {{"hour", 18}, {"minute", 0}, {"enabled", true}},
                            QJsonObject {{"hour", 7}, {"minute", 0}, {"enabled", false}}};
    QTest::newRow("before work") << office << sixPm << "2026-03-23T08:00:00+01:00" << "resting" << "morning" << ""
                                 << "人先醒，咪随后就到。" << "2026-03-23T18:00:00+01:00";
    QTest::newRow("at work") << office << sixPm << "2026-03-23T09:30:00+01:00" << "working" << "" << "2026-03-23T12:00:00+01:00"
                             << "" << "2026-03-23T18:00:00+01:00";
    QTest::newRow("lunch") << office << sixPm << "2026-03-23T12:30:00+01:00" << "resting" << "midday" << ""
                           << "嘘，咪在给肚肚腾地方。" << "2026-03-23T18:00:00+01:00";
    QTest::newRow("after work, from 18:00") << office << sixPm << "2026-03-23T19:00:00+01:00" << "resting" << "evening"
                                            << "" << "人回来啦，咪往旁边挪挪。" << "2026-03-24T18:00:00+01:00";
    // Periods meeting at 720 join, so work ends at 18:00, not 12:00.
    QTest::newRow("touching periods merge") << plan({period(540, 720), period(720, 1080)}, kWorkdays) << QJsonArray()
                                            << "2026-03-23T11:00:00+01:00" << "working" << ""
                                            << "2026-03-23T18:00:00+01:00" << "" << "";
    // An empty list for the date frees a workday and gives the holiday rest kind.
    QTest::newRow("free date on a workday")
        << plan({period(540, 1080)}, kWorkdays, {{"dateOverrides", QJsonObject {{"2026-03-23", QJsonArray()}}}})
        << QJsonArray() << "2026-03-23T10:00:00+01:00" << "resting" << "holiday" << "" << "人，今天不忙，忙着躺躺。" << "";
    // With no weekdays and no overrides the routine is unconfigured.
    QTest::newRow("no weekdays") << plan({period(540, 1080)}, {}) << QJsonArray() << "2026-03-23T10:00:00+01:00"
                                 << "unconfigured" << "" << "" << "" << "";
    // Weekly key 2 holds 22:00 to 06:00, so early Tuesday is still working until 06:00.
    const QJsonObject night = plan({}, {}, {{"weeklyOverrides", QJsonObject {{"2", QJsonArray {period(1320, 360)}}}}});
    QTest::newRow("night shift from Monday") << night << QJsonArray() << "2026-03-24T03:00:00+01:00" << "working" << ""
                                             << "2026-03-24T06:00:00+01:00" << "" << "";
    // Once the night shift ends, Tuesday morning rests with the evening kind.
    QTest::newRow("Tuesday after the night shift") << night << QJsonArray() << "2026-03-24T07:00:00+01:00" << "resting"
                                                   << "evening" << "" << "人，今天的班班上完啦。" << "";

    // 2026-03-29: 02:00 CET jumps to 03:00 CEST; a skipped 02:30 is read as 01:30 CET.
    const QJsonObject spring = plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-03-29", QJsonArray {period(150, 240)}}}}});
    // Off work at 02:30, a time the spring date skips.
    const QJsonArray half2 {QJsonObject {{"hour", 2}, {"minute", 30}, {"enabled", true}}};
    QTest::newRow("spring forward, before the skipped start")
        << spring << half2 << "2026-03-29T01:20:00+01:00" << "resting" << "morning" << "" << "咪醒啦……只有一只眼睛醒了。"
        << "2026-03-29T01:30:00+01:00";
    QTest::newRow("spring forward, working from 01:30 CET")
        << spring << half2 << "2026-03-29T01:45:00+01:00" << "working" << "" << "2026-03-29T04:00:00+02:00" << ""
        << "2026-03-30T02:30:00+02:00";
    // 2026-10-25: 03:00 CEST falls back to 02:00 CET; a repeated 02:30 is its first, summer-time pass.
    const QJsonObject autumn = plan({}, {}, {{"dateOverrides", QJsonObject {{"2026-10-25", QJsonArray {period(60, 150)}}}}});
    // Period 60 to 150 is 01:00 to 02:30, with 02:30 taken on the summer-time pass, so at 02:20
    // CEST both work and the off-work time end at 02:30 CEST.
    QTest::newRow("fall back, first pass") << autumn << half2 << "2026-10-25T02:20:00+02:00" << "working" << ""
                                           << "2026-10-25T02:30:00+02:00" << "" << "2026-10-25T02:30:00+02:00";
    // On the repeated hour, 02:10 CET is past the period's end, so the pet rests and the next
    // off-work time is the following day.
    QTest::newRow("fall back, second pass") << autumn << half2 << "2026-10-25T02:10:00+01:00" << "resting" << "evening"
                                            << "" << "人回来啦，咪往旁边挪挪。" << "2026-10-26T02:30:00+01:00";
}

void TestWorkRoutine::routineAt()
{
    QFETCH(QJsonObject, workPlan);
    QFETCH(QJsonArray, offWork);
    QFETCH(QString, now);
    QFETCH(QString, status);
    QFETCH(QString, restKind);
    QFETCH(QString, until);
    QFETCH(QString, message);
    QFETCH(QString, nextOffWork);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.setWorkPlan(workPlan.toVariantMap()));
    QVERIFY(model.setOffWorkTimes(offWork.toVariantList()));
    *m_clocks.wall = wallAt(now) + 30;
    // The wall clock is put 30 s past the row's instant and one tick recomputes the routine; the
    // monotonic clock is not moved.
    model.tick();
    const QVariantMap routine = model.routine();
    QCOMPARE(routine.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(routine.value(QStringLiteral("restKind")).toString(), restKind);
    QCOMPARE(routine.value(QStringLiteral("until")).toString(), until);
    QCOMPARE(routine.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(routine.value(QStringLiteral("nextOffWork")).toString(), nextOffWork);
    // The map has exactly seven keys, so adding or dropping one fails every row.
    QCOMPARE(routine.size(), 7);
}

void TestWorkRoutine::daypartLinesCycleByDay()
{
    const QDateTime day(QDate(2026, 12, 14), QTime(10, 0));
    QCOMPARE(LocalBusiness::daypartLines(QStringLiteral("holiday"), day), QStringLiteral("人，今天不忙，忙着躺躺。"));
    // An unknown rest kind gives the same line as holiday on this date.
    QCOMPARE(LocalBusiness::daypartLines(QStringLiteral("anything"), day), QStringLiteral("人，今天不忙，忙着躺躺。"));

    // Five days of one block show each holiday line once.
    QSet<QString> lines;
    const QDate first = QDate(1, 1, 1).addDays(739960 - 1);
    for (int i = 0; i < 5; ++i)
        lines.insert(LocalBusiness::daypartLines(QStringLiteral("holiday"), QDateTime(first.addDays(i), QTime(9, 0))));
    // Five distinct lines over five days show the holiday line is picked by date, not fixed.
    QCOMPARE(lines.size(), 5);

    // Before 18:00 the evening list has three lines, from 18:00 four.
    QSet<QString> before;
    QSet<QString> after;
    // Twelve days is a multiple of both three and four, so each line of both evening lists can
    // come up.
    for (int i = 0; i < 12; ++i) {
        before.insert(LocalBusiness::daypartLines(QStringLiteral("evening"), QDateTime(first.addDays(i), QTime(17, 59))));
        after.insert(LocalBusiness::daypartLines(QStringLiteral("evening"), QDateTime(first.addDays(i), QTime(18, 0))));
    }
    QCOMPARE(before.size(), 3);
    QCOMPARE(after.size(), 4);
    // This line belongs only to the list used from 18:00.
    QVERIFY(!before.contains(QStringLiteral("人，咪把被窝弄暖啦。")));
}

void TestWorkRoutine::offWorkCallComesOnce()
{
    const QString call = QStringLiteral("人，下班啦！快跟咪走。");
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QVariantList times {QVariantMap {{"hour", 18}, {"minute", 0}, {"enabled", true}}};
    QVERIFY(model.setOffWorkTimes(times));
    // Puts the wall clock at the given instant, moves the monotonic clock by 1 s, ticks, and
    // returns the feedback.
    const auto at = [&](const char *iso) {
        *m_clocks.wall = wallAt(QLatin1String(iso));
        *m_clocks.mono += 1;
        model.tick();
        return model.feedback();
    };
    QVERIFY(at("2026-03-23T17:59:59+01:00") != call);
    // The call comes on the first tick at or after 18:00.
    QCOMPARE(at("2026-03-23T18:00:00+01:00"), call);
    QVERIFY(model.touch());
    // The touch reply replaced the call, and the call is not repeated on the same evening.
    QVERIFY(at("2026-03-23T18:00:03+01:00") != call);
    // Storing the same times again re-arms the call for this evening.
    QVERIFY(model.setOffWorkTimes(times));
    QCOMPARE(at("2026-03-23T18:00:04+01:00"), call);
    QVERIFY(model.setOffWorkTimes(times));
    model.touch();
    // Re-arming and then touching before the next tick leaves no call at 18:00:05.
    QVERIFY(at("2026-03-23T18:00:05+01:00") != call);

    // Not while the pet is breathing quiet or the policy forbids it; the next day again.
    model.setBreathingPresented(true);
    // Next day the call waits while the breathing window is up and while the policy forbids, then
    // comes on the first tick after both clear.
    QVERIFY(at("2026-03-24T18:00:01+01:00") != call);
    model.setBreathingPresented(false);
    model.setPolicyAllows(false);
    QVERIFY(at("2026-03-24T18:00:02+01:00") != call);
    model.setPolicyAllows(true);
    QCOMPARE(at("2026-03-24T18:00:03+01:00"), call);
}

void TestWorkRoutine::settersNeedAWritableRecord()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QVariantMap office = plan({period(540, 1080)}, kWorkdays).toVariantMap();
    // Holding the state file's lock from the test keeps the model from writing its record.
    StateFile::Lock lock(StateFile::lockPath(statePath(m_dir)));
    QCOMPARE(lock.tryLock(), StateFile::Status::Ok);
    // The first setter fails on the lock and leaves the routine unconfigured.
    QVERIFY(!model.setWorkPlan(office));
    QCOMPARE(model.routine().value(QStringLiteral("status")).toString(), QStringLiteral("unconfigured"));
    // After that failure the model reports itself unwritable, and every setter fails, the portable
    // schedule included.
    QVERIFY(!model.writable());
    QVERIFY(!model.setWorkPlan(office));
    QVERIFY(!model.setOffWorkTimes(QVariantList()));
    QVERIFY(!model.applyPortableSchedule(QVariantMap {{"legacyTimes", QVariantList()}}));
}

MIPO_BUSINESS_TEST_MAIN(TestWorkRoutine)
#include "tst_workroutine.moc"
