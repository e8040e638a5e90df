/*
 * Drives two signed-in clients, Alice and Bob, through a joint dance against the rig's fake
 * service. It checks the events each desktop shows, the reason each gives when a dance ends, and
 * the commands each queues for the service. init gives the service a clock that moves only when a
 * test adds to the rig's tickMs, so start times, round trips and staleness can be set to the
 * millisecond; spies then record each client's desktop events and withdrawals. inviteAndAccept and
 * bothReady walk a dance to its preparing and scheduled states. moveClock and advance move time
 * only while no activity command is outstanding, waiting for pulses to keep each step fresh.
 */
#include "socialrig.h"

#include <QSignalSpy>
#include <QTest>

using PetSocial::SocialClient;

namespace {

// Gives an empty string when the event has no status.
QString statusOf(const QVariantMap &event)
{
    return event.value(QStringLiteral("status")).toString();
}

// Whether the dance ended with the reason: either its own event was withdrawn with it, or (when a
// check had withdrawn the event a moment before) the client's last word carried it.
bool endedWith(const QSignalSpy &cancelled, const QString &id, const QString &reason)
{
    // Scans every withdrawal, not only the last, so a later unrelated one does not hide the match.
    // Each record is an id followed by a reason.
    for (const QList<QVariant> &arguments : cancelled) {
        if (arguments.at(1).toString() == reason
            && (arguments.at(0).toString() == id || arguments.at(0).toString().isEmpty()))
            return true;
    }
    return false;
}

QStringList kindsOf(const SocialClient &client)
{
    QStringList kinds;
    // The kind of each queued operation, in queue order; an empty list means nothing is owed to
    // the service.
    for (const QVariant &entry : client.operations())
        kinds.append(entry.toMap().value(QStringLiteral("kind")).toString());
    return kinds;
}

} // namespace

// Two friends' pets dancing together through the service: invitation, acceptance, the common start
// on the service's clock, the pulse, and every way the dance ends.
class TestJointActivity : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bothPetsDanceToTheEnd();
    void endings_data();
    void endings();
    void pulseWithAnOlderRevisionStillMovesTheClock();
    void danceOverStaysOver();
    void onlyTheRecipientDeclines();
    void twoStopsQueueOneCancel();
    void failedInvitationVisitEndsTheActivity();
    void anInvitationMadeDuringASyncOutlivesIt();

private:
    // The last activity event the client emitted, or an empty map.
    QVariantMap lastEvent(const QSignalSpy &spy) const
    {
        // Walks backwards so the newest activity event wins, skipping invitations and other kinds.
        // Each spy record's first argument is the event map.
        for (qsizetype i = spy.size() - 1; i >= 0; --i) {
            const QVariantMap event = spy.at(i).first().toMap();
            if (event.value(QStringLiteral("kind")) == QStringLiteral("activity"))
                return event;
        }
        return {};
    }
    // Alice invites Bob and Bob accepts; both show the dance being prepared. The activity's id.
    QString inviteAndAccept();
    // Both pets have loaded the dance; the service has fixed the common start.
    bool bothReady(const QString &id);
    // Moves both clients' clocks (and the service's) on by ms, in steps the pulse keeps fresh; the
    // clock moves only while no activity command is on its way, so no round trip seems long.
    bool advance(double ms);
    bool moveClock(double ms);
    // Counts the pulse requests the fake service has received from either client.
    int pulses() const { return m_rig->service.server().requestsTo("/v1/activities/pulse").size(); }
    double startAt(const QString &id) const
    {
        // Read from the service's copy of the activity as Bob sees it, so both clients are
        // compared against one start.
        return m_rig->service.activityAs(id, m_bobId).value(u"startAt").toDouble();
    }

    // Replaced in init rather than in cleanup, so it outlives the clients made from it.
    std::unique_ptr<SocialRig> m_rig;
    std::unique_ptr<SocialClient> m_alice;
    std::unique_ptr<SocialClient> m_bob;
    std::unique_ptr<QSignalSpy> m_aliceEvents;
    std::unique_ptr<QSignalSpy> m_bobEvents;
    // Each withdrawal spy records the id and reason of every desktopCancelled emission.
    std::unique_ptr<QSignalSpy> m_aliceCancelled;
    std::unique_ptr<QSignalSpy> m_bobCancelled;
    QString m_aliceId;
    QString m_bobId;
};

void TestJointActivity::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
    SocialRig *rig = m_rig.get();
    const qint64 epoch = QDateTime::currentMSecsSinceEpoch();
    // The epoch is fixed once per test, and the service clock reads epoch plus tickMs, so it
    // stands still until a test moves tickMs.
    m_rig->service.setClock([rig, epoch] { return epoch + qint64(rig->tickMs); });
    m_alice = m_rig->client(m_rig->newProfile());
    m_bob = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*m_alice, QStringLiteral("alice@example.com")));
    QVERIFY(m_rig->signIn(*m_bob, QStringLiteral("bob@example.com")));
    m_aliceId = m_alice->ownerId();
    m_bobId = m_bob->ownerId();
    m_rig->service.makeFriends(m_aliceId, m_bobId);
    QVERIFY(m_rig->sync(*m_alice));
    QVERIFY(m_rig->sync(*m_bob));
    // The spies are attached after both syncs, so they start each test empty.
    m_aliceEvents = std::make_unique<QSignalSpy>(m_alice.get(), &SocialClient::desktopEvent);
    m_bobEvents = std::make_unique<QSignalSpy>(m_bob.get(), &SocialClient::desktopEvent);
    m_aliceCancelled = std::make_unique<QSignalSpy>(m_alice.get(), &SocialClient::desktopCancelled);
    m_bobCancelled = std::make_unique<QSignalSpy>(m_bob.get(), &SocialClient::desktopCancelled);
}

void TestJointActivity::cleanup()
{
    // The spies go before the clients they watch. Tests that drop Alice early have already reset
    // her spies, and reset on an empty pointer does nothing.
    m_aliceEvents.reset();
    m_bobEvents.reset();
    m_aliceCancelled.reset();
    m_bobCancelled.reset();
    m_alice.reset();
    m_bob.reset();
}

QString TestJointActivity::inviteAndAccept()
{
    m_alice->inviteActivity(m_bobId);
    const QString id = m_alice->localActivityId();
    // Alice's localActivityId is set as soon as she invites. An empty id, or no invited event
    // within 10 s, makes the helper return an empty id for the caller to check.
    if (id.isEmpty() || !QTest::qWaitFor([this] { return statusOf(lastEvent(*m_aliceEvents)) == QLatin1String("invited"); }, 10000))
        return {};
    // Bob hears of the invitation only by syncing, and his first recorded event must be that
    // invitation.
    if (!m_rig->sync(*m_bob) || !QTest::qWaitFor([this] { return !m_bobEvents->isEmpty(); }, 10000))
        return {};
    const QVariantMap invitation = m_bobEvents->first().first().toMap();
    if (invitation.value(QStringLiteral("kind")) != QStringLiteral("invitation")
        || invitation.value(QStringLiteral("eventId")) != id)
        return {};
    m_bob->acceptActivity(id);
    // Accepting makes the dance Bob's local activity and withdraws the invitation from his desktop
    // with the reason invitation-accepted.
    if (m_bob->localActivityId() != id || m_bobCancelled->isEmpty()
        || m_bobCancelled->last() != QVariantList({id, QStringLiteral("invitation-accepted")}))
        return {};
    // The id is returned only once both desktops show preparing.
    const bool preparing = QTest::qWaitFor([this] {
        return statusOf(lastEvent(*m_bobEvents)) == QLatin1String("preparing")
            && statusOf(lastEvent(*m_aliceEvents)) == QLatin1String("preparing");
    }, 10000);
    return preparing ? id : QString();
}

bool TestJointActivity::bothReady(const QString &id)
{
    // Both clients report ready before the service fixes the start; each must then show scheduled.
    m_alice->activityReady(id);
    m_bob->activityReady(id);
    return QTest::qWaitFor([this] {
        return statusOf(lastEvent(*m_bobEvents)) == QLatin1String("scheduled")
            && statusOf(lastEvent(*m_aliceEvents)) == QLatin1String("scheduled");
    }, 10000);
}

bool TestJointActivity::moveClock(double ms)
{
    // Waits up to 5 s until neither client has an activity request in flight. A null client, one a
    // test has already dropped, is skipped.
    const bool idle = QTest::qWaitFor([this] {
        for (SocialClient *client : {m_alice.get(), m_bob.get()}) {
            if (client && m_rig->networkOf(client)->awaiting(QStringLiteral("/v1/activities/")))
                return false;
        }
        return true;
    }, 5000);
    // If the wait times out, the clock stays where it is and false is returned.
    if (idle)
        m_rig->tickMs += ms;
    return idle;
}

bool TestJointActivity::advance(double ms)
{
    while (ms > 0) {
        // Moves in steps of at most 2000 ms: advance(4500) moves 2000, 2000 and then 500.
        const double step = std::min(ms, 2000.0);
        ms -= step;
        const int before = pulses();
        // After each step at least two more pulse requests must arrive within 5 s. Otherwise each
        // client's last withdrawal is logged to show why the dance ended.
        if (!moveClock(step) || !QTest::qWaitFor([this, before] { return pulses() >= before + 2; }, 5000)) {
            qWarning() << "no pulses; alice ended with" << (m_aliceCancelled->isEmpty() ? QVariantList() : m_aliceCancelled->last())
                       << "bob with" << (m_bobCancelled->isEmpty() ? QVariantList() : m_bobCancelled->last());
            return false;
        }
    }
    // A final zero step waits until no reply to the last pulses is still in flight.
    return moveClock(0);
}

void TestJointActivity::bothPetsDanceToTheEnd()
{
    const QString id = inviteAndAccept();
    QVERIFY(!id.isEmpty());
    // In Bob's preparing event the activity id doubles as event and session id, the sender is
    // Alice, and the dance lasts 12375 ms.
    const QVariantMap prepared = lastEvent(*m_bobEvents);
    QCOMPARE(prepared.value(QStringLiteral("eventId")).toString(), id);
    QCOMPARE(prepared.value(QStringLiteral("sessionId")).toString(), id);
    QCOMPARE(prepared.value(QStringLiteral("senderUserId")).toString(), m_aliceId);
    QCOMPARE(prepared.value(QStringLiteral("actionId")).toString(), QStringLiteral("dance_brimo"));
    QCOMPARE(prepared.value(QStringLiteral("durationMS")).toDouble(), 12375.0);
    QVERIFY(prepared.value(QStringLiteral("localDevice")).toBool());
    QVERIFY(m_bob->canContinueEvent(id, m_bob->generation()));
    // The invitation body holds exactly the version, activity id, recipient and action.
    const QJsonObject invite = m_rig->service.server().requestsTo("/v1/activities/invite").first().json();
    QCOMPARE(invite, (QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), id},
                                  {QStringLiteral("recipientID"), m_bobId}, {QStringLiteral("action"), QStringLiteral("dance_brimo")}}));

    QVERIFY(bothReady(id));
    const double start = startAt(id);
    QCOMPARE(lastEvent(*m_aliceEvents).value(QStringLiteral("startAt")).toDouble(), start);
    // Settles first, so the server time Alice reports is current before the gap to the start is
    // measured.
    QVERIFY(moveClock(0));
    // Moves the clock exactly to the fixed start, which the next check compares with Alice's
    // server time.
    QVERIFY(advance(start - m_alice->activityServerTime()));
    QCOMPARE(m_alice->activityServerTime(), start);
    m_alice->activityStarted(id);
    m_bob->activityStarted(id);
    // Both started reports must reach the service before the dance's 12375 ms are played out.
    QVERIFY(m_rig->waitForRequests("/v1/activities/started", 2));
    QVERIFY(advance(12375));
    m_alice->activityCompleted(id);
    m_bob->activityCompleted(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_alice->localActivityId().isEmpty() && m_bob->localActivityId().isEmpty(), 10000);
    QVERIFY(endedWith(*m_aliceCancelled, id, QStringLiteral("activity-completed")));
    QVERIFY(endedWith(*m_bobCancelled, id, QStringLiteral("activity-completed")));
    // The service passed through each state once, in this order.
    QCOMPARE(m_rig->service.activityHistory(id),
             (QStringList{QStringLiteral("invited"), QStringLiteral("preparing"), QStringLiteral("scheduled"),
                          QStringLiteral("completed")}));
    QCOMPARE(m_alice->activities().first().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    // Neither client is left owing the service anything.
    QVERIFY(m_alice->operations().isEmpty());
    QVERIFY(m_bob->operations().isEmpty());
}

void TestJointActivity::endings_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason"); // empty: the dance goes on
    QTest::addColumn<QString>("owed");   // the command the outbox then delivers, if any
    // The round-trip limit lies between 750 and 751 ms and the late-start limit between 350 and
    // 351 ms, while a start even 1 ms early ends the dance.
    QTest::newRow("round trip 750 ms") << "rtt-750" << QString() << QString();
    QTest::newRow("round trip 751 ms") << "rtt-751" << "activity-latency" << "cancel";
    QTest::newRow("started 350 ms late") << "late-350" << QString() << QString();
    QTest::newRow("started 351 ms late") << "late-351" << "late-start" << "cancel";
    QTest::newRow("started 1 ms early") << "early-1" << "late-start" << "cancel";
    QTest::newRow("start already past") << "past" << "late-start" << "cancel";
    // A friend's cancel needs no command back, as the owed column shows. A dance that cannot load
    // is reported as failed rather than cancelled.
    QTest::newRow("pulse lost for 3 s") << "pulse-lost" << "clock-stale" << "cancel";
    QTest::newRow("friend cancels mid-dance") << "friend-cancels" << "activity-cancelled" << QString();
    QTest::newRow("dance cannot load") << "no-dance" << "resource-unavailable" << "failed";
    QTest::newRow("closed by the user") << "user" << "user" << "cancel";
    QTest::newRow("do not disturb") << "dnd" << "do-not-disturb" << "cancel";
}

// Bob's side of a dance under way (Alice has left it to him): how it ends, and what he owes the
// service afterwards.
void TestJointActivity::endings()
{
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    QFETCH(QString, owed);
    if (situation == QLatin1String("past"))
        m_rig->service.setStartLeadMs(-1000);
    const QString id = inviteAndAccept();
    QVERIFY(!id.isEmpty());
    // Rows that need a fixed start go through bothReady. The round-trip, pulse, load, user and
    // do-not-disturb rows end during preparation.
    const bool scheduled = situation.startsWith(QLatin1String("late-")) || situation.startsWith(QLatin1String("early-"))
        || situation == QLatin1String("past") || situation == QLatin1String("friend-cancels");
    if (scheduled)
        QVERIFY(bothReady(id));
    m_aliceEvents.reset();
    m_aliceCancelled.reset();
    m_alice.reset();
    QStringList statuses;
    QObject listening;
    // Records Bob's status text at each change, so the latency row can find the message he showed.
    connect(m_bob.get(), &SocialClient::changed, &listening, [&statuses, this] { statuses.append(m_bob->status()); });

    if (situation.startsWith(QLatin1String("rtt-"))) {
        // The pulse reply is held while tickMs moves by the row's number, so on release that pulse
        // took, for example, 751 ms on the service clock.
        m_rig->service.deliverAs("/v1/activities/pulse", FakeHttpResponse::Delivery::Hold);
        QVERIFY(QTest::qWaitFor([&] { return m_rig->service.server().heldCount() >= 1; }, 5000));
        m_rig->tickMs += situation.mid(4).toInt();
        m_rig->service.server().releaseHeld();
    } else if (scheduled && situation != QLatin1String("friend-cancels")) {
        if (situation != QLatin1String("past")) {
            // The lateness in ms comes from the row name: late-351 gives 351, and early-1 gives
            // -1.
            const double lateness = situation.startsWith(QLatin1String("early-")) ? -situation.mid(6).toDouble()
                                                                                : situation.mid(5).toDouble();
            QVERIFY(moveClock(0));
            // Puts Bob's server time at the start plus that lateness. The zero move before it
            // settles requests, so activityServerTime is fresh.
            QVERIFY(moveClock(startAt(id) + lateness - m_bob->activityServerTime()));
        }
        m_bob->activityStarted(id);
        if (reason.isEmpty())
            QVERIFY(m_rig->waitForRequests("/v1/activities/started", 1));
    } else if (situation == QLatin1String("pulse-lost")) {
        // Pulse replies are held, so Bob's clock stops being refreshed.
        m_rig->service.deliverAs("/v1/activities/pulse", FakeHttpResponse::Delivery::Hold, 10);
        QVERIFY(QTest::qWaitFor([&] { return m_rig->service.server().heldCount() >= 1; }, 5000));
        // After 2999 ms without a fresh clock the dance still stands; the next 1 ms reaches 3000
        // and the watchdog ends it.
        m_rig->tickMs += 2999;
        QVERIFY(SocialRig::watchdog(*m_bob));
        QCOMPARE(m_bob->localActivityId(), id);
        m_rig->tickMs += 1;
        QVERIFY(SocialRig::watchdog(*m_bob));
        QVERIFY(m_bob->localActivityId().isEmpty());
        // Nothing left to watch: the watchdog sleeps.
        QVERIFY(!SocialRig::watchdog(*m_bob));
        m_rig->service.server().releaseHeld();
    } else if (situation == QLatin1String("friend-cancels")) {
        // The status changes on the service alone; Bob learns of it from the service's answers.
        m_rig->service.setActivityStatus(id, QStringLiteral("cancelled"));
    } else if (situation == QLatin1String("no-dance")) {
        m_bob->activityFailed(id);
    } else if (situation == QLatin1String("user")) {
        m_bob->closeDesktopEvent(id);
    } else if (situation == QLatin1String("dnd")) {
        m_bob->setDoNotDisturb(true);
    }

    if (reason.isEmpty()) {
        // Every answer to Bob's commands so far has been taken in, and the clock has been checked.
        QVERIFY(m_rig->waitSettled(*m_bob, QStringLiteral("/v1/activities/")));
        // Run once more to show that the clock still counts as fresh.
        QVERIFY(SocialRig::watchdog(*m_bob));
        QCOMPARE(m_bob->localActivityId(), id);
        QVERIFY(m_bob->canContinueEvent(id, m_bob->generation()));
        QVERIFY(m_bob->operations().isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_bob->localActivityId().isEmpty(), 5000);
    QVERIFY2(endedWith(*m_bobCancelled, id, reason), qPrintable(reason));
    QVERIFY(!m_bob->canContinueEvent(id, m_bob->generation()));
    // The status text Bob shows on a latency end is checked only in the 751 ms row.
    if (situation == QLatin1String("rtt-751"))
        QVERIFY(statuses.contains(QStringLiteral("连接延迟过大，本次共同活动已结束")));
    // What Bob owes reaches the service once, and the service closes the dance for both.
    if (owed.isEmpty()) {
        // Nothing is queued for the service, nor already on its way there.
        QVERIFY(m_bob->operations().isEmpty());
        // startedRequests counts requests Bob's network started, so even one still in flight would
        // show here.
        QCOMPARE(m_rig->startedRequests(*m_bob, QStringLiteral("/v1/activities/cancel")), 0);
        QCOMPARE(m_rig->startedRequests(*m_bob, QStringLiteral("/v1/activities/failed")), 0);
        QVERIFY(m_rig->service.server().requestsTo("/v1/activities/cancel").isEmpty());
        QVERIFY(m_rig->service.server().requestsTo("/v1/activities/failed").isEmpty());
        return;
    }
    // owed names the last part of the route.
    const QByteArray route = "/v1/activities/" + owed.toUtf8();
    QVERIFY(m_rig->waitForRequests(route, 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_bob->operations().isEmpty(), 10000);
    // The service saw the request exactly once, even after the outbox emptied.
    QCOMPARE(m_rig->service.server().requestsTo(route).size(), 1);
    QCOMPARE(m_rig->service.server().requestsTo(route).first().json(),
             (QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), id}}));
    // The service's last state is failed for the load failure and cancelled for every other owed
    // row.
    QCOMPARE(m_rig->service.activityHistory(id).last(),
             owed == QLatin1String("failed") ? QStringLiteral("failed") : QStringLiteral("cancelled"));
}

void TestJointActivity::pulseWithAnOlderRevisionStillMovesTheClock()
{
    const QString id = inviteAndAccept();
    QVERIFY(!id.isEmpty());
    m_aliceEvents.reset();
    m_aliceCancelled.reset();
    m_alice.reset();
    const int revision = m_bob->activities().first().toMap().value(QStringLiteral("revision")).toInt();
    // The service's copy of the record for Bob's device, turned back one revision and to invited.
    QJsonObject older = m_rig->service.activityAs(id, m_bobId, m_bob->deviceId());
    older.insert(QStringLiteral("revision"), revision - 1);
    older.insert(QStringLiteral("status"), QStringLiteral("invited"));
    QVERIFY(moveClock(1000));
    // This value is five ms past the service clock, which no ordinary pulse reply carries, so
    // Bob's server time can reach it only through the scripted reply.
    const double serverTime = double(m_rig->service.now() + 5);
    m_rig->service.script("/v1/activities/pulse",
                          FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                                  {QStringLiteral("activity"), older},
                                                                  {QStringLiteral("serverTime"), serverTime}}),
                          100);
    // Bob takes in the older reply's server time.
    QTRY_COMPARE_WITH_TIMEOUT(m_bob->activityServerTime(), serverTime, 5000);
    const QVariantMap kept = m_bob->activities().first().toMap();
    // The record he keeps is still the newer revision, and still preparing.
    QCOMPARE(kept.value(QStringLiteral("revision")).toInt(), revision);
    QCOMPARE(kept.value(QStringLiteral("status")).toString(), QStringLiteral("preparing"));
    QCOMPARE(m_bob->localActivityId(), id);
}

// Once this desktop has danced to the end, a reply that still says "scheduled" (it left before the
// service heard of the end) keeps the record and the clock fresh but does not start the dance over.
void TestJointActivity::danceOverStaysOver()
{
    const QString id = inviteAndAccept();
    QVERIFY(!id.isEmpty());
    QVERIFY(bothReady(id));
    QVERIFY(moveClock(0));
    // Runs the clock to the end of the dance without either desktop reporting completion, so the
    // service still says scheduled.
    QVERIFY(advance(startAt(id) + 12375 - m_alice->activityServerTime()));
    m_bobEvents.reset();
    m_bobCancelled.reset();
    // With Bob gone, only Alice is left to pulse.
    m_bob.reset();
    const QJsonObject stillScheduled = m_rig->service.activityAs(id, m_aliceId, m_alice->deviceId());
    QCOMPARE(stillScheduled.value(u"status").toString(), QStringLiteral("scheduled"));
    m_rig->service.script("/v1/activities/pulse",
                          FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                                  {QStringLiteral("activity"), stillScheduled},
                                                                  {QStringLiteral("serverTime"), double(m_rig->service.now())}}),
                          10);
    // The completion report is held on the way, so Alice has finished while the service has not
    // yet heard of it.
    m_rig->service.deliverAs("/v1/activities/completed", FakeHttpResponse::Delivery::Hold);
    m_alice->activityCompleted(id);
    QVERIFY(QTest::qWaitFor([this] { return m_rig->service.server().heldCount() >= 1; }, 5000));
    const qsizetype shown = m_aliceEvents->size();
    const int before = pulses();
    QVERIFY(QTest::qWaitFor([&] { return pulses() >= before + 2; }, 5000));
    // Two pulses answered with scheduled are fully handled, yet they add no event to Alice's
    // desktop.
    QVERIFY(m_rig->waitSettled(*m_alice, QStringLiteral("/v1/activities/pulse")));
    QCOMPARE(m_aliceEvents->size(), shown);
    // Alice keeps the activity until the service takes her completion.
    QCOMPARE(m_alice->localActivityId(), id);
    m_rig->service.server().releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(m_alice->localActivityId().isEmpty(), 5000);
    QVERIFY(endedWith(*m_aliceCancelled, id, QStringLiteral("activity-completed")));
}

void TestJointActivity::onlyTheRecipientDeclines()
{
    m_alice->inviteActivity(m_bobId);
    const QString id = m_alice->localActivityId();
    QTRY_VERIFY_WITH_TIMEOUT(!m_alice->activities().isEmpty(), 10000);
    QVERIFY(m_rig->sync(*m_bob));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bobEvents->isEmpty(), 10000);
    m_alice->declineActivity(id); // her own invitation
    // The sender's decline of her own invitation queues nothing.
    QVERIFY(m_alice->operations().isEmpty());
    m_bob->declineActivity(id);
    QCOMPARE(m_bobCancelled->last(), (QVariantList{id, QStringLiteral("declined")}));
    // Bob queues exactly one decline operation.
    QCOMPARE(kindsOf(*m_bob), QStringList{QStringLiteral("activity.decline")});
    QTRY_VERIFY_WITH_TIMEOUT(m_bob->operations().isEmpty(), 10000);
    QCOMPARE(m_rig->service.server().requestsTo("/v1/activities/decline").first().json(),
             (QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), id}}));
    QTRY_VERIFY_WITH_TIMEOUT(m_alice->localActivityId().isEmpty(), 10000);
    // Alice's desktop hears of the decline under a reason of its own.
    QCOMPARE(m_aliceCancelled->last(), (QVariantList{id, QStringLiteral("activity-declined")}));
}

void TestJointActivity::twoStopsQueueOneCancel()
{
    m_alice->inviteActivity(m_bobId);
    const QString id = m_alice->localActivityId();
    QTRY_VERIFY_WITH_TIMEOUT(!m_alice->activities().isEmpty(), 10000);
    // A stop with no id and a stop with the id both address the running activity. The second finds
    // it already stopped, so only one cancel is queued.
    m_alice->stopActivity();
    m_alice->stopActivity(id);
    QCOMPARE(kindsOf(*m_alice), QStringList{QStringLiteral("activity.cancel")});
    // The withdrawal carries user as its reason.
    QCOMPARE(m_aliceCancelled->last(), (QVariantList{id, QStringLiteral("user")}));
    m_alice->stopActivity(); // nothing runs any more
    QCOMPARE(kindsOf(*m_alice), QStringList{QStringLiteral("activity.cancel")});
    QTRY_VERIFY_WITH_TIMEOUT(m_alice->operations().isEmpty(), 10000);
    QCOMPARE(m_rig->service.activityHistory(id).last(), QStringLiteral("cancelled"));
}

// An invitation whose visit could not be shown ends on the service, so the friend is not left
// waiting and the claim does not block the next visit.
void TestJointActivity::failedInvitationVisitEndsTheActivity()
{
    m_alice->inviteActivity(m_bobId);
    const QString id = m_alice->localActivityId();
    QTRY_VERIFY_WITH_TIMEOUT(!m_alice->activities().isEmpty(), 10000);
    QVERIFY(m_rig->sync(*m_bob));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bobEvents->isEmpty(), 10000);
    QCOMPARE(m_bobEvents->last().first().toMap().value(QStringLiteral("kind")).toString(), QStringLiteral("invitation"));
    // The invitation can still be continued before the failure, and not after it.
    QVERIFY(m_bob->canContinueEvent(id, m_bob->generation()));
    m_bob->activityFailed(id);
    QCOMPARE(m_bobCancelled->last(), (QVariantList{id, QStringLiteral("resource-unavailable")}));
    QVERIFY(!m_bob->canContinueEvent(id, m_bob->generation()));
    QCOMPARE(kindsOf(*m_bob), QStringList{QStringLiteral("activity.failed")});
    QTRY_VERIFY_WITH_TIMEOUT(m_bob->operations().isEmpty(), 10000);
    QCOMPARE(m_rig->service.activityHistory(id).last(), QStringLiteral("failed"));
    // Alice learns of the failure through a sync.
    QVERIFY(m_rig->sync(*m_alice));
    QTRY_VERIFY_WITH_TIMEOUT(m_alice->localActivityId().isEmpty(), 10000);
    // Not the shown visit, not an activity: nothing.
    m_bob->activityFailed(Identity::newUuid());
    QCOMPARE(kindsOf(*m_bob), QStringList());
}

// The sync document was made before the invitation: its answer must not drop the invitation made here.
void TestJointActivity::anInvitationMadeDuringASyncOutlivesIt()
{
    LoopbackNetworkAccessManager *network = m_rig->networkOf(m_alice.get());
    const QString path = QStringLiteral("/v1/sync");
    m_rig->service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);
    // Counts the sync requests started so far, so the held one can be found by its index.
    const int before = network->startedTo(path);
    QVERIFY(QTest::qWaitFor([&] {
        // A refresh may not start a sync at once, so it is retried until a new one goes out.
        if (network->startedTo(path) == before)
            m_alice->refresh();
        return network->startedTo(path) > before;
    }, 10000));
    QTRY_COMPARE(m_rig->service.server().heldCount(), 1);
    // The reply of that sync, found by its index; the QPointer turns null once the reply is
    // deleted.
    const QPointer<QNetworkReply> reply = network->repliesTo(path).value(before);
    // The invitation is then made a second later on the service clock than the held sync.
    m_rig->tickMs += 1000;
    m_alice->inviteActivity(m_bobId);
    const QString id = m_alice->localActivityId();
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE(statusOf(lastEvent(*m_aliceEvents)), QStringLiteral("invited"));

    m_rig->service.server().releaseHeld();
    // The pointer is null once the reply has been handled and deleted.
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(m_alice->localActivityId(), id);
    QStringList ids;
    for (const QVariant &activity : m_alice->activities())
        ids.append(activity.toMap().value(QStringLiteral("id")).toString());
    // Only the new invitation remains, and nothing was withdrawn from Alice's desktop.
    QCOMPARE(ids, QStringList{id});
    QVERIFY(m_aliceCancelled->isEmpty());
    QCOMPARE(m_rig->service.activityAs(id, m_aliceId).value(u"status").toString(), QStringLiteral("invited"));
}

QTEST_GUILESS_MAIN(TestJointActivity)
#include "tst_jointactivity.moc"
