/*
 * Exercises ReminderScheduler, which keeps a water countdown and a movement countdown for one pet
 * and reads the time only through an injected Clock. The Fixture's clock returns a plain field,
 * and advance moves that field and ticks by hand, so each test sets the exact millisecond at which
 * a reminder falls due. The tests follow a reminder from countdown to due, snoozed, completed or
 * paused, and they check which signals fire and in what order. The first test instead adds real
 * elapsed time to an offset and relies on the scheduler's own timer.
 */
#include "app/reminderscheduler.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Milliseconds, matching the clock's unit.
constexpr qint64 kMinute = 60000;

struct Fixture
{
    // Starting clock value in milliseconds; tests move time only by changing this field.
    qint64 now = 1'700'000'000'000;
    // The clock lambda captures this and reads now on every call; the final false, unlike the true
    // of the first test, leaves all ticking to advance.
    ReminderScheduler scheduler{QStringLiteral("pet-a"), Clock{[this] { return now; }, {}}, false};

    void advance(qint64 ms)
    {
        // A negative ms sets the clock back, as a user changing the wall time would.
        now += ms;
        scheduler.tick();
    }
};

} // namespace

class ReminderSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    // With its own timer: while nothing shows the countdown, the scheduler does not tick every second,
    // yet a reminder still falls due on time and showing the countdown brings it up to date at once.
    void sleepsWhileNoCountdownIsShown()
    {
        QElapsedTimer real;
        real.start();
        qint64 offset = 1'700'000'000'000;
        // The clock is offset plus real elapsed time, so raising offset jumps the time forward
        // without waiting.
        ReminderScheduler scheduler(QStringLiteral("pet-a"), Clock{[&] { return offset + real.elapsed(); }, {}}, true);
        QSignalSpy changed(&scheduler, &ReminderScheduler::changed);
        QSignalSpy due(&scheduler, &ReminderScheduler::due);
        scheduler.setCountdownShown(false);
        offset += 2 * kMinute;
        QTest::qWait(1300);
        // Two minutes passed, yet no changed arrived during 1.3 s with the countdown hidden, so no
        // per-second ticks ran.
        QCOMPARE(changed.count(), 0);
        scheduler.setCountdownShown(true);
        QCOMPARE(changed.count(), 1);
        // Showing the countdown recomputes it at once: 45:00 minus about 2:01.3 leaves roughly
        // 42:58, hence the "42:" prefix.
        QCOMPARE(scheduler.waterText().left(3), QStringLiteral("42:"));

        // The water reminder is 300 ms away when the countdown goes out of sight.
        offset += 43 * kMinute - 300;
        scheduler.setCountdownShown(false);
        // due must come from the scheduler's own timer within two seconds, with no tick from the
        // test, even though the countdown is hidden.
        QVERIFY(due.wait(2000));
        QCOMPARE(due.at(0).at(0).toString(), QStringLiteral("water"));
        QVERIFY(scheduler.pendingKind() == QStringLiteral("water"));
    }

    void refusesAnEmptyPet()
    {
        // The constructor rejects an empty pet id by throwing.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ReminderScheduler(QString(), {}, false));
    }

    void fallsDueAtTheSlotAndCompletes()
    {
        Fixture f;
        QSignalSpy due(&f.scheduler, &ReminderScheduler::due);
        // Fresh slots start at 45 minutes for water and 60 minutes for movement.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("45:00"));
        QCOMPARE(f.scheduler.movementText(), QStringLiteral("60:00"));
        f.advance(45 * kMinute - 1);
        // Remaining time rounds up to whole seconds: 1 ms left still reads 00:01.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("00:01"));
        QCOMPARE(due.count(), 0);
        f.advance(1);
        QCOMPARE(due.count(), 1);
        QCOMPARE(due.at(0).at(0).toString(), QStringLiteral("water"));
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("water"));
        // Once a reminder is due, its text shows a fixed phrase in place of the countdown.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("该休息啦"));

        QStringList order;
        QString episode;
        connect(&f.scheduler, &ReminderScheduler::changed, this, [&] { order << QStringLiteral("changed"); });
        connect(&f.scheduler, &ReminderScheduler::completed, this, [&] { order << QStringLiteral("completed"); });
        connect(&f.scheduler, &ReminderScheduler::confirmedEpisode, this,
                [&](const QString &, const QString &id, const QString &pet) {
                    order << QStringLiteral("confirmed");
                    episode = id;
                    QCOMPARE(pet, QStringLiteral("pet-a"));
                });
        f.scheduler.complete(QStringLiteral("water"));
        // complete emits changed, then completed, then confirmedEpisode carrying the episode id
        // and the pet.
        QCOMPARE(order, (QStringList{QStringLiteral("changed"), QStringLiteral("completed"), QStringLiteral("confirmed")}));
        QVERIFY(!QUuid::fromString(episode).isNull());
        // Completing restarts the slot at its full 45:00.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("45:00"));
        QVERIFY(f.scheduler.pendingKind().isEmpty());
    }

    void bothSlotsMayFallDueInOneTickWaterFirst()
    {
        Fixture f;
        QSignalSpy due(&f.scheduler, &ReminderScheduler::due);
        // 61 minutes passes both 45 and 60, so a single tick emits two due signals, with water
        // before movement.
        f.advance(61 * kMinute);
        QCOMPARE(due.count(), 2);
        QCOMPARE(due.at(0).at(0).toString(), QStringLiteral("water"));
        QCOMPARE(due.at(1).at(0).toString(), QStringLiteral("movement"));
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("water"));
        f.scheduler.complete(QStringLiteral("water"));
        // Only one kind is pending at a time; movement becomes pending once water is completed.
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("movement"));
    }

    void completingEarlyRestartsWithoutCompleted()
    {
        Fixture f;
        QSignalSpy completed(&f.scheduler, &ReminderScheduler::completed);
        f.advance(20 * kMinute);
        // Completing a reminder that is not yet due, here 20 minutes in, only restarts the
        // countdown.
        f.scheduler.complete(QStringLiteral("water"));
        QCOMPARE(completed.count(), 0);
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("45:00"));
    }

    void resetDuringCompletedSuppressesConfirmation()
    {
        Fixture f;
        QSignalSpy confirmed(&f.scheduler, &ReminderScheduler::confirmedEpisode);
        // The connection is direct, so resetAll runs inside complete. confirmedEpisode must then
        // not follow, which means complete rechecks its state after emitting completed.
        connect(&f.scheduler, &ReminderScheduler::completed, &f.scheduler, &ReminderScheduler::resetAll);
        f.advance(45 * kMinute);
        f.scheduler.complete(QStringLiteral("water"));
        QCOMPARE(confirmed.count(), 0);
    }

    void snoozeComesBackAfterFiveMinutesWithANewEpisode()
    {
        Fixture f;
        QSignalSpy snoozed(&f.scheduler, &ReminderScheduler::snoozed);
        QSignalSpy changed(&f.scheduler, &ReminderScheduler::changed);
        // Snoozing a reminder that is not due emits neither snoozed nor changed.
        f.scheduler.snooze(QStringLiteral("water")); // not due: nothing
        QCOMPARE(snoozed.count() + changed.count(), 0);

        QSignalSpy confirmed(&f.scheduler, &ReminderScheduler::confirmedEpisode);
        f.advance(45 * kMinute);
        f.scheduler.snooze(QStringLiteral("water"));
        QCOMPARE(snoozed.count(), 1);
        // A snooze replaces the due state with a fresh five-minute countdown.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("05:00"));
        QSignalSpy due(&f.scheduler, &ReminderScheduler::due);
        f.advance(5 * kMinute - 1000);
        QCOMPARE(due.count(), 0);
        f.advance(1000);
        // The reminder comes back exactly 5 minutes after the snooze, not a second earlier.
        QCOMPARE(due.count(), 1);
        f.scheduler.complete(QStringLiteral("water"));
        QCOMPARE(confirmed.count(), 1);
    }

    void pauseFreezesTheRemainingTime()
    {
        Fixture f;
        // 35 of the water slot's 45 minutes are gone.
        f.advance(35 * kMinute); // water has 10:00 left
        f.scheduler.setPaused(true);
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("已暂停"));
        QSignalSpy due(&f.scheduler, &ReminderScheduler::due);
        QSignalSpy changed(&f.scheduler, &ReminderScheduler::changed);
        f.advance(60 * kMinute);
        QCOMPARE(due.count(), 0);
        QCOMPARE(changed.count(), 0); // a paused tick is silent
        f.scheduler.setPaused(false);
        // After an hour paused, 10:00 is still left, so a pause freezes the remaining time rather
        // than the due time.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("10:00"));
        f.advance(10 * kMinute);
        QCOMPARE(due.count(), 1);

        // A due reminder stays due across a pause, but is not pending while paused.
        f.scheduler.setPaused(true);
        QVERIFY(f.scheduler.pendingKind().isEmpty());
        f.scheduler.setPaused(false);
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("water"));
    }

    // A tick announces what a reader can see: the countdown's whole seconds, not the milliseconds under them.
    void aTickAnnouncesOnlyAChangedCountdown()
    {
        Fixture f;
        QSignalSpy changed(&f.scheduler, &ReminderScheduler::changed);
        // 400 ms in, 44:59.6 remains and rounds up to 45:00; the visible text is unchanged, so
        // nothing is announced.
        f.advance(400);
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("45:00"));
        QCOMPARE(changed.count(), 0);
        f.advance(600);
        // One more second leaves 44:59, a visible change, and exactly one changed follows.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("44:59"));
        QCOMPARE(changed.count(), 1);

        // With both slots switched off there is no countdown to show, so ticks announce nothing.
        f.scheduler.configure(false, 45, false, 60);
        changed.clear();
        f.advance(5000);
        QCOMPARE(changed.count(), 0);
    }

    void configureChecksAndKeepsUnchangedSlots()
    {
        Fixture f;
        f.advance(45 * kMinute);
        QSignalSpy changed(&f.scheduler, &ReminderScheduler::changed);
        // A water interval of 0 is rejected, and the movement interval of 60 is already current,
        // so nothing changes.
        f.scheduler.configure(true, 0, true, 60);
        // 241 minutes is rejected for movement, so this call also changes nothing.
        f.scheduler.configure(true, 45, true, 241);
        QCOMPARE(changed.count(), 0);
        f.scheduler.configure(true, 45, true, 30); // only movement changes
        QCOMPARE(changed.count(), 1);
        // Reconfiguring only movement leaves the water slot due and pending.
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("water"));
        QCOMPARE(f.scheduler.movementText(), QStringLiteral("30:00"));
        f.scheduler.configure(false, 45, true, 30);
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("已关闭"));
        // Switching water off shows a label and drops its pending reminder.
        QVERIFY(f.scheduler.pendingKind().isEmpty());
        f.scheduler.configure(true, 240, true, 30);
        // 240 is accepted and shown as 240:00, with the minutes not folded into hours.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("240:00"));
    }

    void wallClockJumpsMoveTheDueTime()
    {
        Fixture f;
        QSignalSpy due(&f.scheduler, &ReminderScheduler::due);
        // The due time is fixed on the wall clock, so setting it back 10 minutes leaves 55:00 to
        // wait.
        f.advance(-10 * kMinute); // clock set back: ten more minutes to wait
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("55:00"));
        f.advance(2 * 60 * kMinute); // set forward past the due time
        // Jumping two hours past both due times makes both fall due in the one tick.
        QCOMPARE(due.count(), 2);
    }

    void petSwitchResets()
    {
        Fixture f;
        f.advance(45 * kMinute);
        f.scheduler.setPetInstance(QString());
        // An empty pet id is ignored: the pending reminder stays.
        QCOMPARE(f.scheduler.pendingKind(), QStringLiteral("water"));
        f.scheduler.setPetInstance(QStringLiteral("pet-b"));
        QCOMPARE(f.scheduler.petInstanceID(), QStringLiteral("pet-b"));
        QVERIFY(f.scheduler.pendingKind().isEmpty());
        // A different pet id resets both slots and clears the pending reminder.
        QCOMPARE(f.scheduler.waterText(), QStringLiteral("45:00"));
    }
};

QTEST_GUILESS_MAIN(ReminderSchedulerTest)
#include "tst_reminderscheduler.moc"
