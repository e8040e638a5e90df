/*
 * Unit tests for CompanionJourney run against a temporary directory with FakeClocks, checking the
 * outcomes, lines and snapshot values the engine returns as well as the bytes of the journey and
 * private-memory files it writes. Most tests either start with no file or write a crafted document
 * with journeyDocument and memoryDocument, then construct the engine, so loading, catch-up and
 * validation of stored state are exercised along with live calls. Time moves only through the
 * FakeClocks, so each time rule (30 s repeats, 86400 s windows, 1800 s invitation spacing, 30 s
 * lapses) is checked at its exact boundary. Locks taken with StateFile::Lock and commit faults
 * from StateFile::ScopedFaultHook simulate contention and failed writes.
 */
#include "journey/companionjourney.h"
#include "journeytestsupport.h"
#include "profile/corebackuppackage.h"
#include "storage/statefile.h"

#include <QtCore/QTemporaryDir>
#include <QTest>

using namespace mipo::growth;
using namespace journeytest;

namespace {

// Expected user-facing lines, compared verbatim with the engine's output, so a wording change in
// the engine has to be mirrored here.
const QString kRepeatLine = QStringLiteral("收到啦，不必反复做同一件事。我们按自己的节奏来。");
const QString kNewCategoryLine = QStringLiteral("原来我们也可以这样待一会儿。又多了一种相处方式。");
const QString kFamiliarLine = QStringLiteral("我们慢慢熟悉了。下次可以按你喜欢的方式陪一小段。");
const QString kAttunedLine = QStringLiteral("我们找到自己的节奏了。热闹或安静，我都陪着你。");
const QString kQuietText = QStringLiteral("要不要安静待一小会儿？稍后也没关系。");
const QString kOtherText = QStringLiteral("想一起舒展或玩一小会儿吗？按你的时间来。");
const QString kWelcomeBack = QStringLiteral("欢迎回来。我们的相处还在，今天按你的节奏来就好。");
const QString kMismatch = QStringLiteral("互动来源、版本、会话或有效期不匹配。");
const QString kNeedsTicket = QStringLiteral("需要本机已开始活动或明确提醒确认的有效完成凭据。");
// Activity names handed to setSupportedActivities; invitationChoices shows that offers are drawn
// only from this supported list.
const QStringList kAllActivities{QStringLiteral("idle"), QStringLiteral("stretch"), QStringLiteral("dance")};

// Collects the id of each entry under cards in a snapshot, keeping the engine's order.
QStringList cardIds(const QVariantMap &snapshot)
{
    QStringList ids;
    for (const QVariant &card : snapshot.value(QStringLiteral("cards")).toList())
        ids.append(card.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

// The journey file as the engine wrote it is what a core backup of the profile accepts.
void passesBackupCheck(const QString &path)
{
    // The validator is given the same profile, owner and pet ids as testScope, so a file written
    // for another scope would be refused; validateRole reports a problem by throwing.
    CoreBackupSource scope;
    scope.journeyProfileID = testScope().profileId;
    scope.ownerID = testScope().ownerId;
    scope.petID = testScope().petId;
    try {
        validateRole(QStringLiteral("journey"), readBytes(path), scope);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
}

// The generation changes on resetJourney, and deleteMemory and records made earlier are checked
// against it.
QString generationOf(CompanionJourney &journey)
{
    return journey.snapshot().value(QStringLiteral("generation")).toString();
}

} // namespace

class TestCompanionJourney : public QObject
{
    Q_OBJECT

private slots:
    void simulatedMonth();
    void recordChecks_data();
    void recordChecks();
    void ticketRefusals_data();
    void ticketRefusals();
    void uncreditedKinds_data();
    void uncreditedKinds();
    void stageJumpsToAttuned_data();
    void stageJumpsToAttuned();
    void invitationChoices_data();
    void invitationChoices();
    void noInvitationWhen_data();
    void noInvitationWhen();
    void acceptingInvitations();
    void failedDisplayPausesInvitations();
    void nextStepText_data();
    void nextStepText();
    void snapshotWithoutJourney();
    void offlineCatchUp_data();
    void offlineCatchUp();
    void monotonicClockGoingBack();
    void clockReadingsClamped();
    void scopeValidity_data();
    void scopeValidity();
    void preferences_data();
    void preferences();
    void memorySwitch();
    void resetJourney();
    void failedSaveUndoesTheChange_data();
    void failedSaveUndoesTheChange();
};

// A month of use: the engine is opened each morning and closed each evening, with a four-day absence.
void TestCompanionJourney::simulatedMonth()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    FakeClocks clk;
    // Day d opens at firstMorning + d * 86400 on the wall clock; offsets passed to at are seconds
    // after that point.
    const qint64 firstMorning = clk.wall;
    std::unique_ptr<CompanionJourney> j;
    qint64 dayStart = firstMorning;

    auto open = [&](int day) {
        dayStart = firstMorning + day * 86400;
        clk.monotonic += 1000; // uptime since the last run; the engine counts only what passes while open
        // Setting the wall clock directly turns the jump since the last close into time away,
        // which offlineCatchUp shows is added to budget time up to 86400 s.
        clk.wall = dayStart;
        j = std::make_unique<CompanionJourney>(dir, testScope(), clk.clocks());
        j->setSupportedActivities(kAllActivities);
    };
    // Moves both clocks by the same amount so the wall clock lands on dayStart + offset; for
    // example at(3600) right after open(0) advances each clock by 3600.
    auto at = [&](qint64 offset) { clk.advance(dayStart + offset - clk.wall); };
    auto value = [&](const char *key) { return j->snapshot().value(QLatin1String(key)); };

    // Day 0: a fresh journey; touches credit twice a day, not faster than every 30 s.
    open(0);
    QVERIFY(j->writable());
    QVERIFY(!QFileInfo::exists(journeyPath(dir)));
    QCOMPARE(j->greeting(), QStringLiteral("我在这里，想互动时叫我就好。"));
    at(3600);
    InteractionOutcome o = touch(*j);
    QVERIFY(o.accepted && o.credited);
    QCOMPARE(o.category, QStringLiteral("affection"));
    QCOMPARE(o.line, kNewCategoryLine);
    QVERIFY(QFileInfo::exists(journeyPath(dir)));
    // 29 s after the last credit the touch is accepted with the repeat line but not credited; the
    // touch at exactly 30 s below is credited, so the gap is 30 s inclusive.
    at(3629);
    o = touch(*j);
    QVERIFY(o.accepted && !o.credited);
    QCOMPARE(o.line, kRepeatLine);
    at(3630);
    o = touch(*j);
    QVERIFY(o.credited);
    QCOMPARE(o.line, QStringLiteral("这一小段相处，已经留在我们的旅程里。"));
    // Two touch credits already sit in the window, so a third is refused however long the gap.
    at(7200);
    o = touch(*j);
    QVERIFY(o.accepted && !o.credited);
    QCOMPARE(o.line, kRepeatLine);
    QCOMPARE(value("moments").toInt(), 2);
    // Two credits used from a daily budget of eight, matching the 0 left after eight credits on
    // day 5.
    QCOMPARE(value("remainingBudget").toInt(), 6);
    QCOMPARE(cardIds(j->snapshot()), QStringList{QStringLiteral("first-affection")});
    passesBackupCheck(journeyPath(dir));

    // Days 1-2: the touch cap frees up as yesterday's credits leave the 86400 s window.
    for (int day = 1; day <= 2; ++day) {
        // Day 0 closed at 7200, so reopening adds 86400 - 7200 = 79200 s of budget; with 3600 s
        // open on day 0 after the touch and 3600 s on day 1, the day-0 credit at 3600 is exactly
        // 86400 budget seconds old when the day-1 touch comes.
        open(day);
        at(3600);
        QVERIFY(touch(*j).credited);
        at(3630);
        QVERIFY(touch(*j).credited);
        at(3700);
        // The third touch of each day again finds two credits in the window, leaving two credits
        // for each of the three days.
        QVERIFY(!touch(*j).credited);
    }
    // Six moments but one kind of moment: still 初见.
    QCOMPARE(value("moments").toInt(), 6);
    QCOMPARE(value("sessions").toInt(), 3);
    QCOMPARE(value("stageIndex").toInt(), 0);
    // Six moments meet the stage-0 target so 0 remain, but only the affection category has been
    // met, leaving 2 of the three categories.
    QCOMPARE(value("next").toString(), QStringLiteral("再留下 0 次共同经历。还可以体验 2 类新的相处方式。"));

    // Day 3: a finished play run.
    open(3);
    at(3600);
    // Play is ticketed, so completeActivity asks issueTicket before recording; the new play
    // category brings the new-category line.
    o = completeActivity(*j, PlayKind, QStringLiteral("run-3-stretch"));
    QVERIFY(o.credited);
    QCOMPARE(o.line, kNewCategoryLine);
    QCOMPARE(value("stageIndex").toInt(), 0);

    // Day 4: a confirmed water reminder brings the third category: stage 1.
    open(4);
    at(3600);
    // Moments reach eight and categories three; with three sessions from days 0-2 the stage moves
    // to 1, whose target of 18 moments leaves 18 - 8 = 10 as the next text shows.
    o = completeActivity(*j, WaterKind, QStringLiteral("water-episode-4"));
    QVERIFY(o.credited && o.stageAdvanced);
    QCOMPARE(o.stageName, QStringLiteral("熟悉"));
    QCOMPARE(o.line, kFamiliarLine);
    QCOMPARE(cardIds(j->snapshot()),
             (QStringList{QStringLiteral("first-affection"), QStringLiteral("first-play"), QStringLiteral("first-care"),
                          QStringLiteral("familiar")}));
    QCOMPARE(value("next").toString(), QStringLiteral("再留下 10 次共同经历。"));

    // Invitations: one at a time, 1800 s apart, two per 86400 s of budget time.
    at(10800);
    // At stage 1 with no preference the offer holds stretch and dance, without idle.
    const InvitationOffer first = j->proposeInvitation();
    QVERIFY(!first.id.isEmpty());
    QCOMPARE(first.choices, (QStringList{QStringLiteral("stretch"), QStringLiteral("dance")}));
    QCOMPARE(first.text, kOtherText);
    // Displaying counts the invitation, and while it is showing no second offer is made.
    QVERIFY(j->invitationDisplayed(first.id, first.generation));
    QVERIFY(j->proposeInvitation().id.isEmpty());
    // Accepting stretch yields stretch followed by idle under the play kind, and the accepted id
    // buys one ticket tied to an event id.
    const AcceptedInvitation accepted = j->acceptInvitation(first.id, QStringLiteral("stretch"), first.generation);
    QCOMPARE(accepted.activities, (QStringList{QStringLiteral("stretch"), QStringLiteral("idle")}));
    QCOMPARE(accepted.kind, int(PlayKind));
    const QString invitedTicket =
        j->issueAcceptedTicket(accepted.id, accepted.generation, QStringLiteral("run-4-invited"));
    QVERIFY(!invitedTicket.isEmpty());
    at(10900);
    QVERIFY(j->recordInteraction(j->makeInteraction(PlayKind, invitedTicket)).credited);
    // The first display was at 10800, so one second of the 1800 s spacing remains;
    // proposeInvitation moves the engine's time forward before inviteWait is read.
    at(10800 + 1799);
    QVERIFY(j->proposeInvitation().id.isEmpty()); // also brings the engine's clocks up to date
    QCOMPARE(j->inviteWait(), 1);
    at(10800 + 1800);
    const InvitationOffer second = j->proposeInvitation();
    QVERIFY(!second.id.isEmpty());
    QVERIFY(j->invitationDisplayed(second.id, second.generation));
    j->dismissInvitation();
    // Invitations counted at 10800 and 12600 fill the daily two, so nothing remains to wait for
    // yet no offer is allowed; both are stored in the invites array.
    at(10800 + 3600);
    QVERIFY(j->proposeInvitation().id.isEmpty());
    QCOMPARE(j->inviteWait(), 0);
    QVERIFY(!j->inviteAllowed());
    QCOMPARE(readObject(journeyPath(dir)).value(QStringLiteral("invites")).toArray().size(), 2);

    // Day 5: yesterday's invitations leave the window one by one; then a full day of eight credits.
    open(5);
    // Day 4 closed at 14400, so 72000 s of gap are added; 3600 + 72000 + 10800 = 86400 puts
    // yesterday's first invitation just outside the window, and the second leaves 1800 s later.
    at(10800);
    InvitationOffer offer = j->proposeInvitation();
    QVERIFY(j->invitationDisplayed(offer.id, offer.generation));
    j->dismissInvitation();
    at(10800 + 1800);
    offer = j->proposeInvitation();
    QVERIFY(j->invitationDisplayed(offer.id, offer.generation));
    j->dismissInvitation();
    at(10800 + 3600);
    QVERIFY(j->proposeInvitation().id.isEmpty());

    // Two touches and six ticketed activities make eight credits, spending the budget and lifting
    // moments from 9 to 17.
    at(14400);
    QVERIFY(touch(*j).credited);
    at(14430);
    QVERIFY(touch(*j).credited);
    const QList<QPair<int, QString>> activities{
        {PlayKind, QStringLiteral("run-5-a")},        {RestKind, QStringLiteral("rest-5")},
        {BreathingKind, QStringLiteral("breath-5")},  {WaterKind, QStringLiteral("water-5")},
        {MovementKind, QStringLiteral("move-5")},     {PlayKind, QStringLiteral("run-5-b")},
    };
    qint64 offset = 14500;
    for (const auto &[kind, eventId] : activities) {
        at(offset);
        offset += 100;
        o = completeActivity(*j, kind, eventId);
        QVERIFY2(o.credited, qPrintable(eventId));
    }
    QCOMPARE(value("remainingBudget").toInt(), 0);
    // The water cooldown has passed, yet the spent budget keeps this completion uncredited, with
    // the repeat line.
    at(15400); // past the water cooldown, but the day's eight credits are spent
    o = completeActivity(*j, WaterKind, QStringLiteral("water-5-b"));
    QVERIFY(o.accepted && !o.credited);
    QCOMPARE(o.line, kRepeatLine);
    QCOMPARE(value("moments").toInt(), 17);
    QCOMPARE(value("stageIndex").toInt(), 1);
    passesBackupCheck(journeyPath(dir));
    // 17 of the 18 moments the next stage needs.
    QCOMPARE(value("next").toString(), QStringLiteral("再留下 1 次共同经历。"));

    // Day 6: the 18th moment with three sessions and three categories: stage 2.
    open(6);
    // Moments reach 18 with sessions and categories already met, so stage 2 follows and the
    // attuned card is appended last.
    at(15500);
    o = touch(*j);
    QVERIFY(o.credited && o.stageAdvanced);
    QCOMPARE(o.stageName, QStringLiteral("默契"));
    QCOMPARE(o.line, kAttunedLine);
    QCOMPARE(cardIds(j->snapshot()).last(), QStringLiteral("attuned"));
    passesBackupCheck(journeyPath(dir));

    // Three credits a day for three days: 18 + 9 = 27 moments.
    for (int day = 7; day <= 9; ++day) {
        open(day);
        QCOMPARE(j->greeting(), QStringLiteral("又见面啦，我们照自己的节奏来。"));
        at(15600);
        QVERIFY(touch(*j).credited);
        at(15630);
        QVERIFY(touch(*j).credited);
        at(16000);
        QVERIFY(completeActivity(*j, PlayKind, QStringLiteral("run-%1").arg(day)).credited);
    }
    QCOMPARE(value("moments").toInt(), 27);
    // Destroying the engine leaves the file as last saved, which the backup validator has to
    // accept.
    j.reset();
    passesBackupCheck(journeyPath(dir));

    // Four days away: welcomed back; the absence adds at most one day of budget time and no active time.
    const QJsonObject beforeAbsence = readObject(journeyPath(dir));
    open(14);
    QCOMPARE(j->greeting(), kWelcomeBack);
    // Active time gains nothing while the engine is closed, and budget time gains the 86400 s cap
    // rather than the whole gap.
    QCOMPARE(j->activeTime(), qint64(beforeAbsence.value(QStringLiteral("activeTime")).toDouble()));
    QCOMPARE(j->budgetTime(), qint64(beforeAbsence.value(QStringLiteral("budgetTime")).toDouble()) + 86400);

    // Four credits a day stay under the budget of eight; day 14 reuses the engine opened above.
    for (int day = 14; day <= 29; ++day) {
        if (day > 14)
            open(day);
        if (day == 15)
            QCOMPARE(j->greeting(), QStringLiteral("又见面啦，我们照自己的节奏来。"));
        at(15600);
        QVERIFY(touch(*j).credited);
        at(15630);
        QVERIFY(touch(*j).credited);
        at(16000);
        QVERIFY(completeActivity(*j, PlayKind, QStringLiteral("run-%1").arg(day)).credited);
        at(16400);
        QVERIFY(completeActivity(*j, BreathingKind, QStringLiteral("breath-%1").arg(day)).credited);
        if (day == 14)
            QCOMPARE(j->greeting(), kWelcomeBack); // until the next load
        if (day == 20) {
            // Less initiative: 7200 s apart and one per day.
            JourneyContext context;
            context.lessInitiative = true;
            j->setContext(context);
            at(20000);
            offer = j->proposeInvitation();
            QVERIFY(j->invitationDisplayed(offer.id, offer.generation));
            j->dismissInvitation();
            // 1800 s after the display is no longer enough under less initiative: 7200 - 1800 =
            // 5400 s remain.
            at(20000 + 1800);
            QVERIFY(j->proposeInvitation().id.isEmpty());
            QCOMPARE(j->inviteWait(), 5400);
            at(20000 + 7200);
            // Past the spacing, but the single daily invitation is spent.
            QVERIFY(j->proposeInvitation().id.isEmpty());
            QCOMPARE(j->inviteWait(), 0);
            QVERIFY(!j->inviteAllowed());
        }
    }
    // 27 + 16 days * 4 credits = 91 moments.
    QCOMPARE(value("moments").toInt(), 27 + 16 * 4);
    QCOMPARE(value("stageIndex").toInt(), 2);

    // The private memory keeps the newest 32 moments.
    QVariantMap snapshot = j->snapshot();
    QVariantList memories = snapshot.value(QStringLiteral("memories")).toList();
    QCOMPARE(memories.size(), 32);
    QCOMPARE(readObject(memoryPath(dir)).value(QStringLiteral("records")).toArray().size(), 32);
    const QVariantMap newest = memories.first().toMap();
    QCOMPARE(newest.value(QStringLiteral("kind")).toString(), QStringLiteral("calm"));
    QCOMPARE(newest.value(QStringLiteral("text")).toString(), QStringLiteral("你完成了一次呼吸练习。"));
    QCOMPARE(snapshot.value(QStringLiteral("calmness")).toInt(), 8);
    QCOMPARE(snapshot.value(QStringLiteral("playfulness")).toInt(), 8);
    QCOMPARE(snapshot.value(QStringLiteral("personality")).toString(), QStringLiteral("warm"));

    // Deleting one calm moment tips the balance at once.
    const QString generation = snapshot.value(QStringLiteral("generation")).toString();
    const QString newestId = newest.value(QStringLiteral("id")).toString();
    QVERIFY(!j->deleteMemory(newestId, QStringLiteral("stale-generation")));
    QVERIFY(j->deleteMemory(newestId, generation));
    QVERIFY(!j->deleteMemory(newestId, generation));
    snapshot = j->snapshot();
    QCOMPARE(snapshot.value(QStringLiteral("memories")).toList().size(), 31);
    // With 7 calm against 8 play moments the personality turns playful.
    QCOMPARE(snapshot.value(QStringLiteral("personality")).toString(), QStringLiteral("playful"));

    // Forgetting needs confirmation; it clears memories and cards but not the progress.
    const QByteArray journeyBefore = readBytes(journeyPath(dir));
    // Without confirmation nothing is written.
    QVERIFY(!j->forgetMemories(false));
    QCOMPARE(readBytes(journeyPath(dir)), journeyBefore);
    QVERIFY(j->forgetMemories(true));
    snapshot = j->snapshot();
    QVERIFY(snapshot.value(QStringLiteral("memories")).toList().isEmpty());
    QVERIFY(cardIds(snapshot).isEmpty());
    // Progress survives forgetting: 91 moments and stage 2 remain.
    QCOMPARE(snapshot.value(QStringLiteral("moments")).toInt(), 91);
    QCOMPARE(snapshot.value(QStringLiteral("stageIndex")).toInt(), 2);
    const QJsonObject memoryFile = readObject(memoryPath(dir));
    QVERIFY(memoryFile.value(QStringLiteral("records")).toArray().isEmpty());
    // toBool(true) makes a missing key fail the check, so the file has to hold an explicit false.
    QCOMPARE(memoryFile.value(QStringLiteral("desktopInvitations")).toBool(true), false);
}

// Every way a record can be refused, and the boundaries that are still accepted.
void TestCompanionJourney::recordChecks_data()
{
    // Each variant changes one thing about a touch record, or the engine's state, before
    // recordInteraction; an empty error means the record is accepted.
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("error");

    // Age is measured on the monotonic clock: 120 s is still accepted, 121 s is not.
    QTest::newRow("120 s old") << "age120" << QString();
    QTest::newRow("121 s old") << "age121" << kMismatch;
    QTest::newRow("created after now") << "future" << kMismatch;
    QTest::newRow("upper-case id") << "upper" << kMismatch;
    QTest::newRow("nil id") << "nil" << kMismatch;
    QTest::newRow("id with braces") << "braces" << kMismatch;
    QTest::newRow("stale generation") << "generation" << kMismatch;
    QTest::newRow("version 2") << "version" << kMismatch;
    QTest::newRow("unknown kind") << "kind8" << kMismatch;
    QTest::newRow("pet-life schema not 3") << "schema" << kMismatch;
    QTest::newRow("same touch twice") << "twice" << QStringLiteral("这次互动已经处理过。");
    QTest::newRow("touch with reference") << "touchref" << QStringLiteral("此互动不接受活动凭据。");
    QTest::newRow("play without ticket") << "noticket" << kNeedsTicket;
    QTest::newRow("play with rest ticket") << "otherkind" << kNeedsTicket;
    QTest::newRow("play with expired ticket") << "expired" << kNeedsTicket;
    QTest::newRow("play with valid ticket") << "valid" << QString();
}

void TestCompanionJourney::recordChecks()
{
    QFETCH(QString, variant);
    QFETCH(QString, error);

    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    // The first touch creates the journey file, so every later byte comparison has a file to read.
    QVERIFY(touch(j).accepted); // the file exists from here on
    clk.advance(1000);
    // Bytes after the first touch, which the valid case must change.
    const QByteArray before = readBytes(journeyPath(tmp.path()));

    // The record takes its creation time now; the age variants move the clock instead of the
    // record.
    InteractionRecord record = j.makeInteraction(TouchKind, QString());
    if (variant == "age120") {
        clk.advance(120);
    } else if (variant == "age121") {
        clk.advance(121);
    } else if (variant == "future") {
        // One second ahead of the monotonic clock.
        record.createdUptime = clk.monotonic + 1;
    } else if (variant == "upper") {
        record.id = record.id.toUpper();
    } else if (variant == "nil") {
        // The nil UUID, in the same lower-case, brace-less form as a generated id.
        record.id = QUuid().toString(QUuid::WithoutBraces);
    } else if (variant == "braces") {
        record.id = QLatin1Char('{') + record.id + QLatin1Char('}');
    } else if (variant == "generation") {
        record.generation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    } else if (variant == "version") {
        record.version = 2;
    } else if (variant == "kind8") {
        record.kind = 8;
    } else if (variant == "schema") {
        // A base schema version of 0 makes the engine refuse an otherwise valid record.
        JourneyContext context;
        context.baseSchemaVersion = 0;
        j.setContext(context);
    } else if (variant == "twice") {
        // Recording the same record once here makes the checked call a duplicate.
        QVERIFY(j.recordInteraction(record).accepted);
    } else if (variant == "touchref") {
        // A ticket placed on a touch record, which takes none.
        record.reference = j.issueTicket(PlayKind, QStringLiteral("run-1"));
    } else if (variant == "noticket") {
        record = j.makeInteraction(PlayKind, QString());
    } else if (variant == "otherkind") {
        record = j.makeInteraction(PlayKind, j.issueTicket(RestKind, QStringLiteral("rest-1")));
    } else if (variant == "expired") {
        // An hour after issue this ticket no longer counts.
        const QString ticket = j.issueTicket(PlayKind, QStringLiteral("run-1"));
        clk.advance(3600);
        record = j.makeInteraction(PlayKind, ticket);
    } else if (variant == "valid") {
        record = j.makeInteraction(PlayKind, j.issueTicket(PlayKind, QStringLiteral("run-1")));
    }
    // Setup may itself write, as the twice case does, so refusals are compared with the bytes
    // after setup.
    const QByteArray afterSetup = readBytes(journeyPath(tmp.path()));

    const InteractionOutcome outcome = j.recordInteraction(record);
    QCOMPARE(outcome.error, error);
    // A refusal carries no line and leaves the file untouched, and in every case the engine's own
    // error stays empty.
    QCOMPARE(outcome.accepted, error.isEmpty());
    QVERIFY(j.error().isEmpty());
    if (!error.isEmpty()) {
        QVERIFY(outcome.line.isEmpty());
        QCOMPARE(readBytes(journeyPath(tmp.path())), afterSetup);
    } else {
        QVERIFY(readBytes(journeyPath(tmp.path())) != before);
    }
}

void TestCompanionJourney::ticketRefusals_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("issued");

    // Each variant prepares the engine, then asks once for a play ticket for run-1 unless it
    // changes the kind or event id.
    QTest::newRow("first ticket") << "plain" << true;
    QTest::newRow("same event while pending") << "pending" << false;
    QTest::newRow("same event after completion") << "completed" << false;
    // Sixteen pending tickets are allowed; the seventeenth is refused.
    QTest::newRow("17th pending ticket") << "seventeen" << false;
    // Event ids may be up to 128 characters and may not contain a space.
    QTest::newRow("event id of 128 characters") << "len128" << true;
    QTest::newRow("event id of 129 characters") << "len129" << false;
    QTest::newRow("event id with a space") << "space" << false;
    QTest::newRow("touch takes no ticket") << "touch" << false;
    QTest::newRow("growth paused") << "paused" << false;
}

void TestCompanionJourney::ticketRefusals()
{
    QFETCH(QString, variant);
    QFETCH(bool, issued);

    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    int kind = PlayKind;
    QString eventId = QStringLiteral("run-1");
    if (variant == "pending") {
        QVERIFY(!j.issueTicket(PlayKind, eventId).isEmpty());
    } else if (variant == "completed") {
        QVERIFY(completeActivity(j, PlayKind, eventId).accepted);
    } else if (variant == "seventeen") {
        // Rest tickets for distinct events fill the sixteen pending slots, so the limit counts
        // tickets of any kind.
        for (int i = 0; i < 16; ++i)
            QVERIFY(!j.issueTicket(RestKind, QStringLiteral("rest-%1").arg(i)).isEmpty());
    } else if (variant == "len128") {
        eventId = QString(128, QLatin1Char('a'));
    } else if (variant == "len129") {
        eventId = QString(129, QLatin1Char('a'));
    } else if (variant == "space") {
        eventId = QStringLiteral("run 1");
    } else if (variant == "touch") {
        kind = TouchKind;
    } else if (variant == "paused") {
        JourneyContext context;
        context.growthPaused = true;
        j.setContext(context);
    }
    QCOMPARE(!j.issueTicket(kind, eventId).isEmpty(), issued);
}

void TestCompanionJourney::uncreditedKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("careConcern");
    QTest::addColumn<bool>("growthPaused");
    QTest::addColumn<QString>("line");

    // Soothe and tease are accepted without credit; care concern changes the soothe line, and
    // paused growth withholds credit from a touch.
    QTest::newRow("soothe") << int(SootheKind) << false << false << QStringLiteral("嗯，我在这里。我们慢慢来。");
    QTest::newRow("soothe with care concern")
        << int(SootheKind) << true << false << QStringLiteral("谢谢你陪我缓一缓。喝水或活动是否完成，还是由你另外确认。");
    QTest::newRow("tease") << int(TeaseKind) << false << false << QStringLiteral("先缓一缓，等你想一起玩时再叫我。");
    QTest::newRow("touch while growth paused")
        << int(TouchKind) << false << true << QStringLiteral("成长暂停中，陪着你就很好。");
}

void TestCompanionJourney::uncreditedKinds()
{
    QFETCH(int, kind);
    QFETCH(bool, careConcern);
    QFETCH(bool, growthPaused);
    QFETCH(QString, line);

    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    JourneyContext context;
    context.careConcern = careConcern;
    context.growthPaused = growthPaused;
    j.setContext(context);

    const InteractionOutcome outcome = j.recordInteraction(j.makeInteraction(kind, QString()));
    QVERIFY(outcome.accepted);
    QVERIFY(!outcome.credited);
    QCOMPARE(outcome.line, line);
    // The interaction is logged as one event, yet moments stay at 0 and no memory file is created.
    const QJsonObject file = readObject(journeyPath(tmp.path()));
    QCOMPARE(file.value(QStringLiteral("events")).toArray().size(), 1);
    QCOMPARE(file.value(QStringLiteral("moments")).toInt(), 0);
    QVERIFY(!QFileInfo::exists(memoryPath(tmp.path())));

    // With expressions off the same interaction is still accepted but returns no line.
    context.expressionsEnabled = false;
    j.setContext(context);
    QVERIFY(j.recordInteraction(j.makeInteraction(kind, QString())).line.isEmpty());
}

// The third category arriving after 18 moments and 3 sessions lifts the stage from 0 to 2 at once.
void TestCompanionJourney::stageJumpsToAttuned_data()
{
    QTest::addColumn<bool>("memoryOn");
    QTest::addColumn<QStringList>("cards");

    QTest::newRow("memory on") << true
                               << QStringList{QStringLiteral("first-care"), QStringLiteral("familiar"),
                                              QStringLiteral("attuned")};
    QTest::newRow("memory off") << false << QStringList();
}

void TestCompanionJourney::stageJumpsToAttuned()
{
    QFETCH(bool, memoryOn);
    QFETCH(QStringList, cards);

    QTemporaryDir tmp;
    FakeClocks clk;
    // 17 moments, 3 sessions and two categories, so the water completion brings the 18th moment
    // and the third category together.
    QVERIFY(writeBytes(journeyPath(tmp.path()),
                       compact(journeyDocument({{"activeTime", 200000},
                                                {"budgetTime", 300000},
                                                {"savedWall", clk.wall},
                                                {"moments", 17},
                                                {"sessions", 3},
                                                {"lastSession", 190000},
                                                {"categories", QJsonArray{"affection", "play"}},
                                                {"memoryEnabled", memoryOn}}))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    QVERIFY(j.writable());

    const InteractionOutcome outcome = completeActivity(j, WaterKind, QStringLiteral("water-1"));
    QVERIFY(outcome.credited && outcome.stageAdvanced);
    QCOMPARE(outcome.stageName, QStringLiteral("默契"));
    QCOMPARE(outcome.line, kAttunedLine);
    QCOMPARE(cardIds(j.snapshot()), cards);
    const int records = readObject(memoryPath(tmp.path())).value(QStringLiteral("records")).toArray().size();
    // A missing memory file reads as an empty object, so records count 0 when memory is off.
    QCOMPARE(records, memoryOn ? 1 : 0);

    if (!memoryOn) {
        // A category first met while memory was off never earns its card later.
        QVERIFY(j.setMemoryEnabled(true));
        clk.advance(300);
        QVERIFY(completeActivity(j, WaterKind, QStringLiteral("water-2")).credited);
        QVERIFY(cardIds(j.snapshot()).isEmpty());
    }
}

void TestCompanionJourney::invitationChoices_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QStringList>("memories");
    QTest::addColumn<QStringList>("supported");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("text");

    // With no company set, three calm memories turn the offer quiet and three play memories turn
    // it playful.
    const QStringList calm3{"calm", "calm", "calm"};
    QTest::newRow("quiet with dance") << "quiet" << "dance" << QStringList() << kAllActivities
                                      << QStringList{"idle", "dance"} << kQuietText;
    QTest::newRow("quiet personality") << "" << "" << calm3 << kAllActivities << QStringList{"idle", "stretch"}
                                       << kQuietText;
    QTest::newRow("playful with stretch") << "playful" << "stretch" << QStringList() << kAllActivities
                                          << QStringList{"stretch", "dance"} << kOtherText;
    QTest::newRow("playful personality") << "" << "" << QStringList{"play", "play", "play"} << kAllActivities
                                         << QStringList{"dance", "stretch"} << kOtherText;
    // An idle-only list gives a single idle choice.
    QTest::newRow("only idle, balanced") << "" << "" << QStringList() << QStringList{"idle"} << QStringList{"idle"}
                                         << kOtherText;
    // The preferred dance is dropped because it is unsupported, and the unknown jump in the
    // supported list is not offered.
    QTest::newRow("preferred activity unsupported") << "" << "dance" << QStringList()
                                                    << QStringList{"idle", "stretch", "jump"}
                                                    << QStringList{"stretch", "idle"} << kOtherText;
    // With nothing supported there is no offer: choices, text and id are all empty.
    QTest::newRow("nothing supported") << "quiet" << "" << calm3 << QStringList() << QStringList() << QString();
}

void TestCompanionJourney::invitationChoices()
{
    QFETCH(QString, company);
    QFETCH(QString, activity);
    QFETCH(QStringList, memories);
    QFETCH(QStringList, supported);
    QFETCH(QStringList, choices);
    QFETCH(QString, text);

    QTemporaryDir tmp;
    FakeClocks clk;
    // Preferences go into the journey file and memories into the record store before the engine
    // loads both.
    QVERIFY(writeBytes(journeyPath(tmp.path()),
                       compact(journeyDocument({{"company", company}, {"activity", activity}}))));
    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument(memories))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    j.setSupportedActivities(supported);

    const InvitationOffer offer = j.proposeInvitation();
    QCOMPARE(offer.choices, choices);
    QCOMPARE(offer.text, text);
    QCOMPARE(offer.id.isEmpty(), choices.isEmpty());
}

void TestCompanionJourney::noInvitationWhen_data()
{
    QTest::addColumn<QString>("variant");

    for (const char *name : {"busy", "dnd", "visitor", "drag", "breathing", "typing", "care concern",
                             "growth paused", "expressions off", "pet-life schema 0", "memory off", "invitations off",
                             "offer pending", "offer lapsed"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestCompanionJourney::noInvitationWhen()
{
    QFETCH(QString, variant);

    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    j.setSupportedActivities(kAllActivities);
    // Each variant sets one flag or context field, applied only after a first offer exists so its
    // withdrawal is tested.
    ActivityFlags flags;
    JourneyContext context;
    if (variant == "busy")
        flags.busy = true;
    else if (variant == "dnd")
        flags.dnd = true;
    else if (variant == "visitor")
        flags.visitor = true;
    else if (variant == "drag")
        flags.drag = true;
    else if (variant == "breathing")
        flags.breathing = true;
    else if (variant == "typing")
        flags.typing = true;
    else if (variant == "care concern")
        context.careConcern = true;
    else if (variant == "growth paused")
        context.growthPaused = true;
    else if (variant == "expressions off")
        context.expressionsEnabled = false;
    else if (variant == "pet-life schema 0")
        context.baseSchemaVersion = 0;
    else if (variant == "memory off")
        QVERIFY(j.setMemoryEnabled(false));
    else if (variant == "invitations off")
        QVERIFY(j.setInvitationsEnabled(false));

    // An offer already showing is withdrawn by a change that forbids offers.
    const InvitationOffer showing = j.proposeInvitation();
    // These two are stored settings changed before the first proposal, so no offer appears at all.
    if (variant == "memory off" || variant == "invitations off") {
        QVERIFY(showing.id.isEmpty());
        return;
    }
    QVERIFY(!showing.id.isEmpty());
    if (variant == "offer pending") {
        QVERIFY(j.proposeInvitation().id.isEmpty());
        return;
    }
    if (variant == "offer lapsed") {
        // Never displayed: lapses after 30 s without counting.
        clk.advance(30);
        QVERIFY(!j.invitationDisplayed(showing.id, showing.generation));
        QVERIFY(!j.proposeInvitation().id.isEmpty());
        // A lapsed offer that was never displayed writes nothing, so the journey file still does
        // not exist.
        QVERIFY(!QFileInfo::exists(journeyPath(tmp.path())));
        return;
    }
    j.setContext(context);
    j.setActivities(flags);
    // canOfferInvitation follows the new state, the pending offer can no longer be displayed and
    // no new one is made.
    QVERIFY(!j.canOfferInvitation());
    QVERIFY(!j.invitationDisplayed(showing.id, showing.generation));
    QVERIFY(j.proposeInvitation().id.isEmpty());
}

void TestCompanionJourney::acceptingInvitations()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    // Stage 1 makes stretch and dance the choices when no preference is set.
    QVERIFY(writeBytes(journeyPath(tmp.path()), compact(journeyDocument({{"stage", 1}}))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    j.setSupportedActivities(kAllActivities);
    const QByteArray before = readBytes(journeyPath(tmp.path()));

    const InvitationOffer offer = j.proposeInvitation();
    QCOMPARE(offer.choices, (QStringList{QStringLiteral("stretch"), QStringLiteral("dance")}));
    // Acceptance needs an exact match: idle was not offered, Dance differs in case, and old is not
    // the offer's generation; none of these writes.
    QVERIFY(j.acceptInvitation(offer.id, QStringLiteral("idle"), offer.generation).id.isEmpty()); // not offered
    QVERIFY(j.acceptInvitation(offer.id, QStringLiteral("Dance"), offer.generation).id.isEmpty());
    QVERIFY(j.acceptInvitation(offer.id, QStringLiteral("dance"), QStringLiteral("old")).id.isEmpty());
    QCOMPARE(readBytes(journeyPath(tmp.path())), before);

    // Accepting an offer not yet reported as shown counts the display first.
    const AcceptedInvitation dance = j.acceptInvitation(offer.id, QStringLiteral("dance"), offer.generation);
    QVERIFY(!dance.id.isEmpty());
    // The accepted invitation gets an id of its own, different from the offer's.
    QVERIFY(dance.id != offer.id);
    QCOMPARE(dance.activities, (QStringList{QStringLiteral("dance"), QStringLiteral("idle")}));
    QCOMPARE(dance.kind, int(PlayKind));
    QCOMPARE(readObject(journeyPath(tmp.path())).value(QStringLiteral("invites")).toArray().size(), 1);
    // An offer can be accepted only once.
    QVERIFY(j.acceptInvitation(offer.id, QStringLiteral("dance"), offer.generation).id.isEmpty());

    // Not turned into a ticket within 30 s: it lapses.
    clk.advance(30);
    QVERIFY(j.issueAcceptedTicket(dance.id, dance.generation, QStringLiteral("run-1")).isEmpty());

    // 1830 s after the counted display, past the 1800 s spacing.
    clk.advance(1800);
    QVERIFY(j.setPreferences(QStringLiteral("quiet"), QString()));
    const InvitationOffer quiet = j.proposeInvitation();
    QCOMPARE(quiet.choices, (QStringList{QStringLiteral("idle"), QStringLiteral("stretch")}));
    QVERIFY(j.invitationDisplayed(quiet.id, quiet.generation));
    const AcceptedInvitation idle = j.acceptInvitation(quiet.id, QStringLiteral("idle"), quiet.generation);
    // Choosing idle gives idle alone under the rest kind, and its completion counts as calm.
    QCOMPARE(idle.activities, QStringList{QStringLiteral("idle")});
    QCOMPARE(idle.kind, int(RestKind));
    QCOMPARE(readObject(journeyPath(tmp.path())).value(QStringLiteral("invites")).toArray().size(), 2);
    // A ticket needs the accepted id and is issued once per acceptance.
    QVERIFY(j.issueAcceptedTicket(QStringLiteral("other"), idle.generation, QStringLiteral("calm-1")).isEmpty());
    const QString ticket = j.issueAcceptedTicket(idle.id, idle.generation, QStringLiteral("calm-1"));
    QVERIFY(!ticket.isEmpty());
    QVERIFY(j.issueAcceptedTicket(idle.id, idle.generation, QStringLiteral("calm-2")).isEmpty()); // used up
    const InteractionOutcome outcome = j.recordInteraction(j.makeInteraction(RestKind, ticket));
    QVERIFY(outcome.credited);
    QCOMPARE(outcome.category, QStringLiteral("calm"));
}

void TestCompanionJourney::failedDisplayPausesInvitations()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    j.setSupportedActivities(kAllActivities);
    const InvitationOffer offer = j.proposeInvitation();
    {
        // Holding the journey file's lock in this scope makes the save behind the display fail as
        // busy.
        StateFile::Lock other(StateFile::lockPath(journeyPath(tmp.path())));
        QCOMPARE(other.tryLock(), StateFile::Status::Ok);
        QVERIFY(!j.invitationDisplayed(offer.id, offer.generation));
    }
    // The busy message is followed by the notice that offers are paused for the session, while the
    // engine stays writable.
    QCOMPARE(j.error(), QStringLiteral("养成档案正由另一操作使用，请稍后重试。 本次会话的主动邀请已暂停，重新载入后再尝试。"));
    QVERIFY(j.writable());
    QVERIFY(j.proposeInvitation().id.isEmpty());
    // Time alone does not lift the pause; load() does.
    clk.advance(7200);
    QVERIFY(j.proposeInvitation().id.isEmpty());
    QVERIFY(j.load());
    QVERIFY(!j.proposeInvitation().id.isEmpty());
}

void TestCompanionJourney::nextStepText_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("moments");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("next");

    // Stage 0 targets 6 moments and three categories (0 moments leave 6, 4 leave 2); stage 1
    // targets 18 moments and 3 sessions (10 leave 8, 20 leave 0, 1 session leaves 2).
    QTest::newRow("fresh") << 0 << 0 << QStringList() << 0
                           << QStringLiteral("再留下 6 次共同经历。还可以体验 3 类新的相处方式。");
    QTest::newRow("stage 0, two categories") << 0 << 4 << QStringList{"affection", "play"} << 1
                                             << QStringLiteral("再留下 2 次共同经历。还可以体验 1 类新的相处方式。");
    QTest::newRow("stage 1, sessions missing") << 1 << 10 << QStringList{"affection", "play", "care"} << 1
                                               << QStringLiteral("再留下 8 次共同经历。还需要 2 个相隔至少一小时的实际相处时段。");
    QTest::newRow("stage 1, moments beyond target") << 1 << 20 << QStringList{"affection", "play", "care"} << 2
                                                    << QStringLiteral("再留下 0 次共同经历。还需要 1 个相隔至少一小时的实际相处时段。");
    QTest::newRow("stage 2") << 2 << 30 << QStringList{"affection", "play", "care"} << 3
                             << QStringLiteral("已经找到我们的节奏，按你的步调继续就好。");
}

void TestCompanionJourney::nextStepText()
{
    QFETCH(int, stage);
    QFETCH(int, moments);
    QFETCH(QStringList, categories);
    QFETCH(int, sessions);
    QFETCH(QString, next);

    QTemporaryDir tmp;
    FakeClocks clk;
    QVERIFY(writeBytes(journeyPath(tmp.path()),
                       compact(journeyDocument({{"stage", stage},
                                                {"moments", moments},
                                                {"sessions", sessions},
                                                {"categories", QJsonArray::fromStringList(categories)}}))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    const QVariantMap snapshot = j.snapshot();
    QCOMPARE(snapshot.value(QStringLiteral("next")).toString(), next);
    QCOMPARE(snapshot.value(QStringLiteral("stage")).toString(), CompanionJourney::stageName(stage));
    // A document with no budget history leaves the full daily budget of eight.
    QCOMPARE(snapshot.value(QStringLiteral("remainingBudget")).toInt(), 8);
}

void TestCompanionJourney::snapshotWithoutJourney()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    // Unparseable content makes the engine unavailable, and the original file is kept.
    QVERIFY(writeBytes(journeyPath(tmp.path()), "not json"));
    CompanionJourney broken(tmp.path(), testScope(), clk.clocks());
    QVariantMap snapshot = broken.snapshot();
    // An unavailable engine still reports 22 keys with defaults such as stage 0 and memory on, but
    // no memories list.
    QCOMPARE(snapshot.size(), 22);
    QCOMPARE(snapshot.value(QStringLiteral("available")).toBool(), false);
    QCOMPARE(snapshot.value(QStringLiteral("error")).toString(),
             QStringLiteral("养成文件损坏、身份不匹配或版本较新，已保留原文件并停止写入。"));
    QCOMPARE(snapshot.value(QStringLiteral("stage")).toString(), QStringLiteral("初见"));
    QCOMPARE(snapshot.value(QStringLiteral("memoryEnabled")).toBool(), true);
    QVERIFY(!snapshot.contains(QStringLiteral("memories")));

    // Memory off: the store's moments are hidden even while it still holds some.
    QTemporaryDir tmp2;
    QVERIFY(writeBytes(journeyPath(tmp2.path()), compact(journeyDocument({{"memoryEnabled", false}}))));
    QJsonObject memory = memoryDocument({"touch", "touch", "touch"});
    memory.insert(QStringLiteral("desktopInvitations"), true);
    QVERIFY(writeBytes(memoryPath(tmp2.path()), compact(memory)));
    // The memory file's lock is held while the engine loads, so its records can be neither read
    // nor cleared.
    StateFile::Lock held(StateFile::lockPath(memoryPath(tmp2.path())));
    QCOMPARE(held.tryLock(), StateFile::Status::Ok);
    CompanionJourney off(tmp2.path(), testScope(), clk.clocks());
    snapshot = off.snapshot();
    // With the journey loaded the snapshot has 32 keys; memory off hides the records and leaves
    // the derived values neutral, and desktop invitations read false though the file says true.
    QCOMPARE(snapshot.size(), 32);
    QVERIFY(snapshot.value(QStringLiteral("memories")).toList().isEmpty());
    QCOMPARE(snapshot.value(QStringLiteral("warmth")).toInt(), 0);
    QCOMPARE(snapshot.value(QStringLiteral("personality")).toString(), QStringLiteral("balanced"));
    QCOMPARE(snapshot.value(QStringLiteral("personalityLabel")).toString(), QStringLiteral("自在相处"));
    QCOMPARE(snapshot.value(QStringLiteral("desktopInvitationsEnabled")).toBool(), false);
    QCOMPARE(snapshot.value(QStringLiteral("memoryAvailable")).toBool(), true);
    QCOMPARE(snapshot.value(QStringLiteral("memoryError")).toString(),
             QStringLiteral("关系记忆正被另一操作使用，请稍后重试。"));
    QVERIFY(off.effectiveCompany().isEmpty());
}

void TestCompanionJourney::offlineCatchUp_data()
{
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<int>("moments");
    QTest::addColumn<bool>("returning");
    QTest::addColumn<qint64>("added");

    // The welcome-back greeting needs a gap of at least 259200 s and at least one moment; budget
    // gains the gap capped at 86400 s, and nothing when the wall clock is behind the saved time.
    QTest::newRow("three days, one moment") << qint64(259200) << 1 << true << qint64(86400);
    QTest::newRow("one second short") << qint64(259199) << 1 << false << qint64(86400);
    QTest::newRow("three days, no moments") << qint64(259200) << 0 << false << qint64(86400);
    QTest::newRow("ten days") << qint64(864000) << 5 << true << qint64(86400);
    QTest::newRow("one hour") << qint64(3600) << 5 << false << qint64(3600);
    QTest::newRow("wall clock behind the file") << qint64(-500) << 5 << false << qint64(0);
}

void TestCompanionJourney::offlineCatchUp()
{
    QFETCH(qint64, gap);
    QFETCH(int, moments);
    QFETCH(bool, returning);
    QFETCH(qint64, added);

    QTemporaryDir tmp;
    FakeClocks clk;
    // savedWall lies gap seconds in the past, so a gap of -500 puts it 500 s ahead of the wall
    // clock.
    QVERIFY(writeBytes(journeyPath(tmp.path()),
                       compact(journeyDocument({{"activeTime", 1000},
                                                {"budgetTime", 2000},
                                                {"savedWall", clk.wall - gap},
                                                {"moments", moments}}))));
    const QByteArray before = readBytes(journeyPath(tmp.path()));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    // Active time never gains offline time.
    QCOMPARE(j.activeTime(), qint64(1000));
    QCOMPARE(j.budgetTime(), 2000 + added);
    QCOMPARE(j.greeting(), returning ? kWelcomeBack : QStringLiteral("我在这里，想互动时叫我就好。"));
    QCOMPARE(readBytes(journeyPath(tmp.path())), before); // the catch-up waits for the next save

    JourneyContext context;
    context.expressionsEnabled = false;
    j.setContext(context);
    QVERIFY(j.greeting().isEmpty());
}

void TestCompanionJourney::monotonicClockGoingBack()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    clk.monotonic += 100;
    j.snapshot();
    QCOMPARE(j.activeTime(), qint64(100));
    // Readings go 5100, 4000, 5050, 5150: only progress past the furthest reading, 5100, counts,
    // so the last step adds 50 and both times become 150.
    clk.monotonic -= 1100;
    j.snapshot();
    QCOMPARE(j.activeTime(), qint64(100));
    clk.monotonic += 1050; // still 50 s before the furthest reading
    j.snapshot();
    QCOMPARE(j.activeTime(), qint64(100));
    clk.monotonic += 100;
    j.snapshot();
    QCOMPARE(j.activeTime(), qint64(150));
    QCOMPARE(j.budgetTime(), qint64(150));
}

void TestCompanionJourney::clockReadingsClamped()
{
    QTemporaryDir tmp;
    // A negative uptime is read as 0, and a wall clock of 2000000000000 is saved as 1e12.
    CompanionJourney j(tmp.path(), testScope(), Clocks{[] { return qint64(-50); }, [] { return qint64(2000000000000); }});
    QCOMPARE(j.makeInteraction(TouchKind, QString()).createdUptime, qint64(0));
    QVERIFY(touch(j).accepted);
    QCOMPARE(readObject(journeyPath(tmp.path())).value(QStringLiteral("savedWall")).toDouble(), 1e12);
}

void TestCompanionJourney::scopeValidity_data()
{
    QTest::addColumn<QString>("profileId");
    QTest::addColumn<QString>("ownerId");
    QTest::addColumn<QString>("petId");
    QTest::addColumn<bool>("valid");

    // Owner may be empty and a profile id may be 512 characters; an empty profile or pet, 513
    // characters, a tab or a NUL make the scope invalid.
    QTest::newRow("owner empty") << "p" << "" << "pet" << true;
    QTest::newRow("512 characters") << QString(512, QLatin1Char('p')) << "social:x" << "pet" << true;
    QTest::newRow("513 characters") << QString(513, QLatin1Char('p')) << "" << "pet" << false;
    QTest::newRow("pet empty") << "p" << "" << "" << false;
    QTest::newRow("profile empty") << "" << "" << "pet" << false;
    QTest::newRow("tab in owner") << "p" << "own\ter" << "pet" << false;
    QTest::newRow("NUL in pet") << "p" << "" << QString(QStringLiteral("pe")) + QChar(0) + QStringLiteral("t") << false;
}

void TestCompanionJourney::scopeValidity()
{
    QFETCH(QString, profileId);
    QFETCH(QString, ownerId);
    QFETCH(QString, petId);
    QFETCH(bool, valid);

    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("journey"));
    FakeClocks clk;
    CompanionJourney j(dir, Scope{profileId, ownerId, petId}, clk.clocks());
    QCOMPARE(j.writable(), valid);
    QCOMPARE(j.error(), valid ? QString() : QStringLiteral("养成身份无效。"));
    // The journey directory is created only for a valid scope.
    QCOMPARE(QFileInfo::exists(dir), valid);
    if (valid) {
        const QFileDevice::Permissions permissions = QFileInfo(dir).permissions();
        QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // 0x0077 covers every group and other permission bit in QFileDevice, so the directory must
        // grant nothing beyond its owner.
        QCOMPARE(int(permissions & 0x0077), 0);
    }
}

void TestCompanionJourney::preferences_data()
{
    QTest::addColumn<bool>("memoryOn");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<bool>("saved");

    // Company and activity must be known lower-case values or empty, and while memory is off
    // nothing is saved, not even empty values.
    QTest::newRow("quiet and dance") << true << "quiet" << "dance" << true;
    QTest::newRow("no preference") << true << "" << "" << true;
    QTest::newRow("Quiet") << true << "Quiet" << "" << false;
    QTest::newRow("unknown activity") << true << "playful" << "jump" << false;
    QTest::newRow("memory off") << false << "quiet" << "" << false;
    QTest::newRow("memory off, no preference") << false << "" << "" << false;
}

void TestCompanionJourney::preferences()
{
    QFETCH(bool, memoryOn);
    QFETCH(QString, company);
    QFETCH(QString, activity);
    QFETCH(bool, saved);

    QTemporaryDir tmp;
    FakeClocks clk;
    QJsonObject document = journeyDocument({{"memoryEnabled", memoryOn}});
    // With memory on the stored company starts as playful, so even the no-preference row changes
    // the file.
    if (memoryOn)
        document.insert(QStringLiteral("company"), QStringLiteral("playful"));
    QVERIFY(writeBytes(journeyPath(tmp.path()), compact(document)));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    const QByteArray before = readBytes(journeyPath(tmp.path()));

    QCOMPARE(j.setPreferences(company, activity), saved);
    // A refused preference sets no error.
    QVERIFY(j.error().isEmpty());
    const QJsonObject file = readObject(journeyPath(tmp.path()));
    if (saved) {
        QCOMPARE(file.value(QStringLiteral("company")).toString(), company);
        QCOMPARE(file.value(QStringLiteral("activity")).toString(), activity);
    } else {
        QCOMPARE(readBytes(journeyPath(tmp.path())), before);
    }
}

void TestCompanionJourney::memorySwitch()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    const QString memory = memoryPath(tmp.path());
    auto memoryFile = [&] { return readObject(memory); };

    // Memory off in the journey, leftover moments that load could not remove (lock held).
    QVERIFY(writeBytes(journeyPath(tmp.path()), compact(journeyDocument({{"memoryEnabled", false}}))));
    QJsonObject leftovers = memoryDocument({"touch", "play"});
    leftovers.insert(QStringLiteral("desktopInvitations"), true);
    QVERIFY(writeBytes(memory, compact(leftovers)));
    // Holding the memory lock while the engine loads keeps the leftover records in place; the lock
    // is released right after construction.
    auto held = std::make_unique<StateFile::Lock>(StateFile::lockPath(memory));
    QCOMPARE(held->tryLock(), StateFile::Status::Ok);
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    held.reset();
    QCOMPARE(memoryFile().value(QStringLiteral("records")).toArray().size(), 2);

    // Desktop invitations cannot be switched on while memory is off, and the refusal sets no
    // error.
    QVERIFY(!j.setDesktopInvitationsEnabled(true));
    QVERIFY(j.error().isEmpty());

    // Turning memory on removes what was left and keeps desktop invitations off.
    QVERIFY(j.setMemoryEnabled(true));
    QVERIFY(memoryFile().value(QStringLiteral("records")).toArray().isEmpty());
    QCOMPARE(memoryFile().value(QStringLiteral("desktopInvitations")).toBool(true), false);

    QVERIFY(j.setDesktopInvitationsEnabled(true));
    QCOMPARE(j.snapshot().value(QStringLiteral("desktopInvitationsEnabled")).toBool(), true);
    QVERIFY(j.setPreferences(QStringLiteral("quiet"), QStringLiteral("dance")));
    // With memory back on a touch earns the first card again.
    QVERIFY(touch(j).credited);
    QCOMPARE(cardIds(j.snapshot()), QStringList{QStringLiteral("first-affection")});

    // Turning it off clears the private values and the moments.
    QVERIFY(j.setMemoryEnabled(false));
    const QJsonObject journey = readObject(journeyPath(tmp.path()));
    QCOMPARE(journey.value(QStringLiteral("memoryEnabled")).toBool(true), false);
    QCOMPARE(journey.value(QStringLiteral("company")).toString(), QString());
    QCOMPARE(journey.value(QStringLiteral("activity")).toString(), QString());
    QVERIFY(journey.value(QStringLiteral("cards")).toArray().isEmpty());
    QVERIFY(memoryFile().value(QStringLiteral("records")).toArray().isEmpty());
    QCOMPARE(memoryFile().value(QStringLiteral("desktopInvitations")).toBool(true), false);
    // Switching desktop invitations off while memory is off is allowed.
    QVERIFY(j.setDesktopInvitationsEnabled(false));
}

void TestCompanionJourney::resetJourney()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    // Four moments saved four days ago make the greeting welcome back on load.
    QVERIFY(writeBytes(journeyPath(tmp.path()),
                       compact(journeyDocument({{"moments", 4}, {"stage", 0}, {"savedWall", clk.wall - 4 * 86400}}))));

    // A damaged memory file stops the reset before the journey is touched.
    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument(QStringList(33, QStringLiteral("touch"))))));
    {
        const QByteArray before = readBytes(journeyPath(tmp.path()));
        CompanionJourney j(tmp.path(), testScope(), clk.clocks());
        QVERIFY(!j.resetJourney(true));
        QCOMPARE(j.error(), QStringLiteral("关系记忆损坏、身份不匹配或版本较新，已保留原文件并停止读取与写入。"));
        QCOMPARE(readBytes(journeyPath(tmp.path())), before);
    }

    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument({"touch"}))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    QCOMPARE(j.greeting(), kWelcomeBack);
    const QString oldGeneration = generationOf(j);
    // A record, a ticket and a generation from before the reset, checked against the new state at
    // the end.
    const InteractionRecord old = j.makeInteraction(TouchKind, QString());
    const QString oldTicket = j.issueTicket(PlayKind, QStringLiteral("run-1"));
    // Reset needs confirmation.
    QVERIFY(!j.resetJourney(false));
    QVERIFY(j.resetJourney(true));

    QVERIFY(generationOf(j) != oldGeneration);
    QCOMPARE(j.greeting(), QStringLiteral("我在这里，想互动时叫我就好。"));
    QJsonObject expected = journeyDocument();
    expected.insert(QStringLiteral("savedWall"), clk.wall);
    // The file equals a default document for the scope with only savedWall set to now.
    QCOMPARE(readObject(journeyPath(tmp.path())), expected);
    QVERIFY(readObject(memoryPath(tmp.path())).value(QStringLiteral("records")).toArray().isEmpty());
    QCOMPARE(j.recordInteraction(old).error, kMismatch);
    // Tickets issued before the reset are gone.
    QVERIFY(!j.dropTicket(oldTicket));
}

// A busy lock or a failed write leaves the journey as it was. The engine stays writable, except when
// the user asked to stop memory or invitations: then nothing more is recorded or offered.
void TestCompanionJourney::failedSaveUndoesTheChange_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("stopsWriting");

    for (const char *operation : {"touch", "preferences", "memory off", "invitations off"}) {
        // Operations whose names end in off are the ones that stop writing after a failure.
        const bool stop = QByteArray(operation).endsWith(" off");
        QTest::addRow("%s, busy lock", operation) << QString::fromLatin1(operation) << true << stop;
        QTest::addRow("%s, failed commit", operation) << QString::fromLatin1(operation) << false << stop;
    }
}

void TestCompanionJourney::failedSaveUndoesTheChange()
{
    QFETCH(QString, operation);
    QFETCH(bool, busy);
    QFETCH(bool, stopsWriting);

    QTemporaryDir tmp;
    FakeClocks clk;
    const QString path = journeyPath(tmp.path());
    QVERIFY(writeBytes(path, compact(journeyDocument({{"company", "quiet"}, {"savedWall", clk.wall}}))));
    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument({"touch"}))));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    const QByteArray journeyBefore = readBytes(path);
    const QByteArray memoryBefore = readBytes(memoryPath(tmp.path()));
    const QVariantMap snapshotBefore = j.snapshot();
    QVERIFY(j.canOfferInvitation());

    auto run = [&] {
        if (operation == "touch")
            return touch(j).accepted;
        if (operation == "preferences")
            return j.setPreferences(QStringLiteral("playful"), QStringLiteral("dance"));
        if (operation == "memory off")
            return j.setMemoryEnabled(false);
        return j.setInvitationsEnabled(false);
    };
    {
        StateFile::Lock other(StateFile::lockPath(path));
        std::unique_ptr<StateFile::ScopedFaultHook> hook;
        // Either another holder takes the journey lock, or a fault hook fails the commit step for
        // this path; both end with the block.
        if (busy)
            QCOMPARE(other.tryLock(), StateFile::Status::Ok);
        else
            hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path));
        QVERIFY(!run());
    }
    QCOMPARE(j.writable(), !stopsWriting);
    QCOMPARE(j.error(), busy ? QStringLiteral("养成档案正由另一操作使用，请稍后重试。")
                             : QStringLiteral("养成保存失败，本次进度未生效。"));
    QCOMPARE(readBytes(path), journeyBefore);
    QCOMPARE(readBytes(memoryPath(tmp.path())), memoryBefore);
    const QVariantMap snapshotAfter = j.snapshot();
    // These keys cover every operation's effect and must match the snapshot taken before.
    for (const char *key : {"moments", "company", "activity", "memoryEnabled", "invitationsEnabled", "cards"})
        QCOMPARE(snapshotAfter.value(QLatin1String(key)), snapshotBefore.value(QLatin1String(key)));

    if (!stopsWriting) {
        // Once the fault is gone the same operation goes through.
        QVERIFY(run());
        QVERIFY(j.error().isEmpty());
        return;
    }
    // After a failed off request the engine neither offers, records nor writes.
    QVERIFY(!j.canOfferInvitation());
    QVERIFY(j.proposeInvitation().id.isEmpty());
    QVERIFY(!touch(j).accepted);
    QCOMPARE(readBytes(path), journeyBefore);
    QCOMPARE(readBytes(memoryPath(tmp.path())), memoryBefore);
    // Loading the journey again lets the user ask once more.
    QVERIFY(j.rebind(testScope()));
    QVERIFY(run());
    // The repeated off request succeeded, so offers stay unavailable.
    QVERIFY(!j.canOfferInvitation());
}

QTEST_GUILESS_MAIN(TestCompanionJourney)
#include "tst_companionjourney.moc"
