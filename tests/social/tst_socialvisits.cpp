/*
 * Qt Test cases that drive a signed-in SocialClient against the rig's fake service and check how a
 * friend's message, performance or activity invitation becomes a desktop event. init gives each
 * test a fresh SocialRig, ties the service clock to the rig's tickMs counter and signs in with one
 * friend. Each test then seeds records or scripted replies on the service, syncs, and reads the
 * outcome from QSignalSpy on desktopEvent and desktopCancelled, from the client's queued
 * operations and from the HTTP requests the fake server recorded. Time moves only when a test adds
 * to tickMs, which shifts the client's monotonic clock and the service clock by the same amount.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "recordfixtures.h"

#include <QSignalSpy>
#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kProtocol;

namespace {

// Account email passed to signInWithFriend in every init.
const QString kEmail = QStringLiteral("visits@example.com");

// Returns the record's "id" field, or an empty string when the field is absent or not a string.
QString idOf(const QJsonObject &record)
{
    return record.value(u"id").toString();
}

} // namespace

// A friend's message, dance or invitation reaching the desktop: the presence gate, the claim with
// its lease, the event the scene is given, the checks that keep it there and what ends it.
class TestSocialVisits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void messageVisitShownReadAndClosed();
    void nothingVisits_data();
    void nothingVisits();
    void claimReplies_data();
    void claimReplies();
    void lateClaimReplyIsDropped();
    void staleSyncEndsTheVisit();
    void newestInvitationGoesFirst();
    void doNotDisturbAlwaysTellsTheScene();
    void danceVisitReceipts();
    void shutdownEndsEveryEvent();

private:
    // The service's clock follows the clients' monotonic clock, so a test moves both at once.
    qint64 serverNow() const { return m_epoch + qint64(m_rig->tickMs); }
    // Lists, in send order and with repeats, every recorded route except /v1/sync, so tests can
    // compare the claim, displayed and receipt traffic without counting syncs.
    QList<QByteArray> routes() const
    {
        QList<QByteArray> seen;
        for (const FakeHttpRequest &request : m_rig->service.server().requests()) {
            if (request.route() != "/v1/sync")
                seen.append(request.route());
        }
        return seen;
    }
    // Short-circuits: if the sync fails, waitSettled is not called and false is returned.
    bool syncAndSettle()
    {
        // A claim, if one is made, starts as the sync's answer is taken in; its answer is handled too.
        return m_rig->sync(*m_client) && m_rig->waitSettled(*m_client);
    }

    // Replaced in every init; the service clock lambda holds a raw pointer to this rig, so the rig
    // must outlive the client built on it.
    std::unique_ptr<SocialRig> m_rig;
    SocialRig::Profile m_profile;
    std::unique_ptr<SocialClient> m_client;
    QString m_friend;
    // Wall-clock milliseconds taken in init; serverNow() and the service clock are both this plus
    // tickMs.
    qint64 m_epoch = 0;
};

void TestSocialVisits::init()
{
    // The previous test's client is released before its rig is replaced.
    m_client.reset();
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
    m_epoch = QDateTime::currentMSecsSinceEpoch();
    SocialRig *rig = m_rig.get();
    const qint64 epoch = m_epoch;
    // The lambda reads tickMs on every call, so after tickMs += 29999 the service reports epoch +
    // 29999, matching serverNow().
    m_rig->service.setClock([rig, epoch] { return epoch + qint64(rig->tickMs); });
    // Fills m_profile and m_client and returns the friend's user id; an empty id fails init.
    m_friend = m_rig->signInWithFriend(m_profile, m_client, kEmail);
    QVERIFY(!m_friend.isEmpty());
}

void TestSocialVisits::messageVisitShownReadAndClosed()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
    const QJsonObject sent = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("<b>喝水</b>"));
    // Drops sign-in traffic so the routes() comparison below starts with this sync.
    m_rig->service.server().clearRequests();
    QVERIFY(m_rig->sync(*m_client));
    // The event follows the claim round trip started by the sync, so the spy is polled for up to
    // 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);

    const QVariantMap event = shown.first().first().toMap();
    QCOMPARE(event.value(QStringLiteral("kind")).toString(), QStringLiteral("message"));
    QCOMPARE(event.value(QStringLiteral("eventId")).toString(), idOf(sent));
    QCOMPARE(event.value(QStringLiteral("messageId")).toString(), idOf(sent));
    QCOMPARE(event.value(QStringLiteral("text")).toString(), QStringLiteral("<b>喝水</b>"));
    QCOMPARE(event.value(QStringLiteral("generation")).toString(), m_client->generation());
    QCOMPARE(event.value(QStringLiteral("senderUserId")).toString(), m_friend);
    QCOMPARE(event.value(QStringLiteral("senderPetId")).toString(), sent.value(u"senderPetID").toString());
    // petName is the sender's name with a fixed suffix appended.
    QCOMPARE(event.value(QStringLiteral("petName")).toString(), sent.value(u"senderName").toString() + QStringLiteral("的咪珀"));
    QCOMPARE(event.value(QStringLiteral("characterId")).toString(), QStringLiteral("mipo"));
    // tickMs has not moved since init, so serverTime equals serverNow() exactly.
    QCOMPARE(event.value(QStringLiteral("serverTime")).toDouble(), double(serverNow()));
    QCOMPARE(event.value(QStringLiteral("expiresAt")).toDouble(), sent.value(u"displayExpiresAt").toDouble());
    QVERIFY(!event.contains(QStringLiteral("localSimulation")));
    // Continuing needs both the event id and the client's current generation; a fresh uuid as
    // generation is refused.
    QVERIFY(m_client->canContinueEvent(idOf(sent), m_client->generation()));
    QVERIFY(!m_client->canContinueEvent(idOf(sent), Identity::newUuid()));

    m_client->notifyDisplayed(idOf(sent));
    QVERIFY(m_rig->waitForRequests("/v1/visits/displayed", 1));
    m_client->closeDesktopEvent(Identity::newUuid()); // not the shown one: nothing
    QCOMPARE(cancelled.count(), 0);
    m_client->closeDesktopEvent(idOf(sent));
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(cancelled.first(), (QVariantList{idOf(sent), QStringLiteral("closed")}));
    // Once closed, the same id and generation can no longer continue.
    QVERIFY(!m_client->canContinueEvent(idOf(sent), m_client->generation()));

    // The read receipt is queued locally and sent by the next sync, which must leave the operation
    // queue empty.
    m_client->markRead(idOf(sent));
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_client->operations().isEmpty());
    // Order: one claim, one displayed report, then the "received" receipt and the "read" receipt
    // checked below.
    QCOMPARE(routes(), (QList<QByteArray>{"/v1/visits/claim", "/v1/visits/displayed", "/v1/messages/receipt",
                                          "/v1/messages/receipt"}));
    const QList<FakeHttpRequest> receipts = m_rig->service.server().requestsTo("/v1/messages/receipt");
    QCOMPARE(receipts.at(0).json().value(u"kind").toString(), QStringLiteral("received"));
    QCOMPARE(receipts.at(1).json().value(u"kind").toString(), QStringLiteral("read"));
    // The claim body carries only the message id and version 1.
    QCOMPARE(m_rig->service.server().requestsTo("/v1/visits/claim").first().json(),
             (QJsonObject{{QStringLiteral("messageID"), idOf(sent)}, {QStringLiteral("version"), 1}}));
    QCOMPARE(m_rig->service.displayedMessages(), QStringList{idOf(sent)});
    QVERIFY(!m_client->messages().first().toMap().value(QStringLiteral("readAt")).isNull());
    // The second sync does not show the already-closed message again.
    QCOMPARE(shown.count(), 1);
}

void TestSocialVisits::nothingVisits_data()
{
    // Five conditions; dnd and policy are set on the client, the other three are applied by
    // rewriting the sync document.
    QTest::addColumn<QString>("condition");
    QTest::newRow("do not disturb") << "dnd";
    QTest::newRow("local policy says no") << "policy";
    QTest::newRow("friend without desktop permission") << "no-desktop";
    QTest::newRow("display time over") << "expired";
    QTest::newRow("text of 10000 characters") << "long";
}

// The message stays in the list (or the document is refused) but never reaches the desktop.
void TestSocialVisits::nothingVisits()
{
    QFETCH(QString, condition);
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    const QString me = m_client->ownerId();
    // Both switches are set before the sync so the presence gate sees them when the message
    // arrives.
    if (condition == QLatin1String("dnd"))
        m_client->setDoNotDisturb(true);
    else if (condition == QLatin1String("policy"))
        m_client->setLocalPolicy(false);
    const qint64 now = serverNow();
    m_rig->service.addMessage(m_friend, me, QStringLiteral("早"));
    // Runs on each sync document; the arrays are copied out, edited and written back because
    // QJsonArray and QJsonObject are values. For dnd and policy it writes them back unchanged.
    m_rig->service.setSyncFilter([condition, now, me](QJsonObject &document, const QString &) {
        QJsonArray friends = document.value(u"friends").toArray();
        QJsonArray messages = document.value(u"messages").toArray();
        QJsonObject message = messages.first().toObject();
        // Assumes the signed-in friend is the first entry of friends.
        if (condition == QLatin1String("no-desktop"))
            friends[0] = RecordFixtures::with(friends.first().toObject(), QStringLiteral("desktop"), false);
        else if (condition == QLatin1String("expired"))
            message.insert(QStringLiteral("displayExpiresAt"), double(now));
        else if (condition == QLatin1String("long"))
            message.insert(QStringLiteral("body"), QString(10000, u'长'));
        messages[0] = message;
        document.insert(QStringLiteral("friends"), friends);
        document.insert(QStringLiteral("messages"), messages);
    });
    QVERIFY(syncAndSettle());
    QCOMPARE(shown.count(), 0);
    // No condition gets as far as a claim.
    QVERIFY(m_rig->service.server().requestsTo("/v1/visits/claim").isEmpty());
    // A 10000-character body makes the client reject the whole document: status becomes kProtocol
    // and no message is kept, while the other conditions keep the message and stay online.
    if (condition == QLatin1String("long")) {
        QCOMPARE(m_client->status(), kProtocol);
        QVERIFY(m_client->messages().isEmpty());
    } else {
        QCOMPARE(m_client->messages().size(), 1);
        QVERIFY(m_client->online());
    }
}

void TestSocialVisits::claimReplies_data()
{
    // signedIn is whether the profile must still be present after the claim reply is handled.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("lease ends now") << "lease-now" << true;
    QTest::newRow("lease already over") << "lease-over" << true;
    QTest::newRow("no permission version") << "no-version" << true;
    QTest::newRow("another message") << "other-id" << true;
    QTest::newRow("refused") << "409" << true;
    QTest::newRow("session gone") << "401" << false;
}

// A claim reply that does not fit shows nothing; only 401 signs out.
void TestSocialVisits::claimReplies()
{
    QFETCH(QString, change);
    QFETCH(bool, signedIn);
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    const QJsonObject sent = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("早"));
    // A fitting reply: lease 60000 ms ahead and permissionVersion 1; each row breaks exactly one
    // part, e.g. lease-now sets leaseExpiresAt to serverNow(), which is already refused.
    QJsonObject reply{{QStringLiteral("version"), 1},
                      {QStringLiteral("message"), sent},
                      {QStringLiteral("leaseExpiresAt"), double(serverNow() + 60000)},
                      {QStringLiteral("permissionVersion"), 1}};
    if (change == QLatin1String("lease-now"))
        reply.insert(QStringLiteral("leaseExpiresAt"), double(serverNow()));
    else if (change == QLatin1String("lease-over"))
        reply.insert(QStringLiteral("leaseExpiresAt"), double(serverNow() - 1000));
    else if (change == QLatin1String("no-version"))
        reply.remove(QStringLiteral("permissionVersion"));
    else if (change == QLatin1String("other-id"))
        reply.insert(QStringLiteral("message"), RecordFixtures::with(sent, QStringLiteral("id"), Identity::newUuid()));
    // The 409 and 401 rows replace the body with an error response.
    FakeHttpResponse answer = FakeHttpResponse::json(200, reply);
    if (change == QLatin1String("409"))
        answer = FakeHttpResponse::error(409, QStringLiteral("not_authorized"));
    else if (change == QLatin1String("401"))
        answer = FakeHttpResponse::error(401, QStringLiteral("unauthorized"));
    // The next /v1/visits/claim request gets this answer instead of the service's own.
    m_rig->service.script("/v1/visits/claim", answer);
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->waitForRequests("/v1/visits/claim", 1));
    // Polled because the reply is handled asynchronously; only the 401 row clears the profile.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->profile().isEmpty(), !signedIn, 10000);
    QVERIFY(m_rig->waitSettled(*m_client, QStringLiteral("/v1/visits/claim")));
    QCOMPARE(shown.count(), 0);
}

void TestSocialVisits::lateClaimReplyIsDropped()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("早"));
    // The claim's response is held back until releaseHeld(), leaving the claim in flight.
    m_rig->service.deliverAs("/v1/visits/claim", FakeHttpResponse::Delivery::Hold);
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->waitForRequests("/v1/visits/claim", 1));
    // Toggling do-not-disturb on and off while the claim is pending leaves the settings as before,
    // yet the reply released afterwards must still show nothing.
    m_client->setDoNotDisturb(true);
    m_client->setDoNotDisturb(false);
    m_rig->service.server().releaseHeld();
    QVERIFY(m_rig->waitSettled(*m_client, QStringLiteral("/v1/visits/claim")));
    QCOMPARE(shown.count(), 0);
}

void TestSocialVisits::staleSyncEndsTheVisit()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
    const QString id = idOf(m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("早")));
    // The watchdog sleeps while there is nothing to watch.
    QVERIFY(!SocialRig::watchdog(*m_client));
    QVERIFY(m_rig->sync(*m_client));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
    // 29999 ms after the show with no sync in between, the event may still continue and the
    // watchdog reports it is still watching without cancelling.
    m_rig->tickMs += 29999;
    QVERIFY(m_client->canContinueEvent(id, m_client->generation()));
    QVERIFY(SocialRig::watchdog(*m_client));
    QCOMPARE(cancelled.count(), 0);
    // One more millisecond reaches 30000 ms: continuing is refused, and the next watchdog pass
    // cancels with "expired-or-policy".
    m_rig->tickMs += 1;
    QVERIFY(!m_client->canContinueEvent(id, m_client->generation()));
    QVERIFY(SocialRig::watchdog(*m_client));
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(cancelled.first(), (QVariantList{id, QStringLiteral("expired-or-policy")}));
    // With the visit gone, the watchdog has nothing left to watch.
    QVERIFY(!SocialRig::watchdog(*m_client));
}

void TestSocialVisits::newestInvitationGoesFirst()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    const QString me = m_client->ownerId();
    // A message and a performance are queued too, yet only the invitation is shown and neither is
    // claimed.
    m_rig->service.addMessage(m_friend, me, QStringLiteral("早"));
    m_rig->service.addPerformance(m_friend, me);
    QJsonArray invitations;
    // All three invitations share createdAt and expiresAt; the one expected on the desktop is the
    // last appended.
    for (int i = 0; i < 3; ++i) {
        QJsonObject invitation = RecordFixtures::activity(me, m_friend);
        invitation.insert(QStringLiteral("id"), Identity::newUuid());
        invitation.insert(QStringLiteral("initiator"), m_rig->service.profileOf(m_friend));
        invitation.insert(QStringLiteral("recipient"), m_rig->service.profileOf(me));
        invitation.insert(QStringLiteral("createdAt"), double(serverNow()));
        invitation.insert(QStringLiteral("expiresAt"), double(serverNow() + 60000));
        invitations.append(invitation);
    }
    // The sync filter replaces the document's activities with these three on every sync.
    m_rig->service.setSyncFilter([invitations](QJsonObject &document, const QString &) {
        document.insert(QStringLiteral("activities"), invitations);
    });
    // Clears earlier requests so routes() sees only what this sync causes.
    m_rig->service.server().clearRequests();
    QVERIFY(syncAndSettle());
    QCOMPARE(shown.count(), 1);
    const QVariantMap event = shown.first().first().toMap();
    QCOMPARE(event.value(QStringLiteral("kind")).toString(), QStringLiteral("invitation"));
    QCOMPARE(event.value(QStringLiteral("eventId")).toString(), idOf(invitations.last().toObject()));
    QCOMPARE(event.value(QStringLiteral("status")).toString(), QStringLiteral("invited"));
    QCOMPARE(event.value(QStringLiteral("senderUserId")).toString(), m_friend);
    QVERIFY(routes().isEmpty()); // no claim for an invitation, and none for the others
    QVERIFY(m_client->canContinueEvent(event.value(QStringLiteral("eventId")).toString(), m_client->generation()));

    // Someone else's invitation on the desktop: this owner cannot invite meanwhile.
    m_client->inviteActivity(m_friend);
    // The status is compared to a fixed client text; no local activity id is created.
    QCOMPARE(m_client->status(), QStringLiteral("对方尚未允许共同活动邀请"));
    QVERIFY(m_client->localActivityId().isEmpty());
}

void TestSocialVisits::doNotDisturbAlwaysTellsTheScene()
{
    QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
    QSignalSpy changed(m_client.get(), &SocialClient::changed);
    // The cancellation is emitted even with nothing shown, carrying an empty event id.
    m_client->setDoNotDisturb(true);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(cancelled.first(), (QVariantList{QString(), QStringLiteral("do-not-disturb")}));
    QVERIFY(m_client->doNotDisturb());
    const int changes = changed.count();
    // Setting the same value again emits neither a cancellation nor a changed signal.
    m_client->setDoNotDisturb(true);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(changed.count(), changes);
    // Turning the local policy off emits its own reason with an empty id.
    m_client->setLocalPolicy(false);
    QCOMPARE(cancelled.last(), (QVariantList{QString(), QStringLiteral("local-policy")}));
}

void TestSocialVisits::danceVisitReceipts()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
    const QString id = idOf(m_rig->service.addPerformance(m_friend, m_client->ownerId()));
    QVERIFY(m_rig->sync(*m_client));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
    const QVariantMap event = shown.first().first().toMap();
    QCOMPARE(event.value(QStringLiteral("kind")).toString(), QStringLiteral("performance"));
    QCOMPARE(event.value(QStringLiteral("actionId")).toString(), QStringLiteral("dance_brimo"));
    QVERIFY(!event.contains(QStringLiteral("text")));
    // Performances are claimed on their own route with a performanceID field instead of messageID.
    QCOMPARE(m_rig->service.server().requestsTo("/v1/performances/claim").first().json(),
             (QJsonObject{{QStringLiteral("performanceID"), id}, {QStringLiteral("version"), 1}}));

    m_client->notifyDisplayed(id); // only a message's display is reported
    m_client->performanceReceipt(id, QStringLiteral("started"));
    // closeDesktopEvent here emits the second cancellation, with an empty id and reason "closed".
    m_client->closeDesktopEvent(id);
    // The stopped receipt ends the visit first; the close that follows finds nothing shown.
    QCOMPARE(cancelled.count(), 2);
    QCOMPARE(cancelled.at(0), (QVariantList{id, QStringLiteral("performance-stopped")}));
    QCOMPARE(cancelled.at(1), (QVariantList{QString(), QStringLiteral("closed")}));
    QStringList kinds;
    // Three operations are queued locally in order: received, started, stopped; notifyDisplayed
    // adds none.
    for (const QVariant &entry : m_client->operations())
        kinds.append(entry.toMap().value(QStringLiteral("kind")).toString());
    QCOMPARE(kinds, (QStringList{QStringLiteral("action.received"), QStringLiteral("action.started"),
                                 QStringLiteral("action.stopped")}));
    // The sync sends the queue, leaving it empty, and the stored performance ends with result
    // "stopped".
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_client->operations().isEmpty());
    QVERIFY(m_rig->service.server().requestsTo("/v1/visits/displayed").isEmpty());
    QCOMPARE(m_client->performances().first().toMap().value(QStringLiteral("result")).toString(), QStringLiteral("stopped"));
}

void TestSocialVisits::shutdownEndsEveryEvent()
{
    QSignalSpy shown(m_client.get(), &SocialClient::desktopEvent);
    const QString id = idOf(m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("早")));
    QVERIFY(m_rig->sync(*m_client));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
    const QString generation = m_client->generation();
    // shutdown() replaces the generation, so the old generation can no longer continue the shown
    // event.
    m_client->shutdown();
    QVERIFY(m_client->generation() != generation);
    QVERIFY(!m_client->canContinueEvent(id, generation));
    const int before = m_rig->service.server().requests().size();
    const int started = m_rig->startedRequests(*m_client);
    // After shutdown neither refresh nor showMessage starts a client request or reaches the
    // server.
    m_client->refresh();
    m_client->showMessage(id);
    QCOMPARE(m_rig->startedRequests(*m_client), started);
    QCOMPARE(m_rig->service.server().requests().size(), before);
}

// Runs the cases under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSocialVisits)
#include "tst_socialvisits.moc"
