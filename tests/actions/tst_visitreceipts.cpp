#include "actionsrig.h"
#include "actions/offlinemailbox.h"
#include "editedpack.h"
#include "storage/identity.h"
#include "recordfixtures.h"
#include "social/visitsource.h"
#include "socialrig.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {

// The built-in pack without the dance a performance visit plays.
void withoutDance(QJsonObject &manifest)
{
    QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    clips.remove(QStringLiteral("dance_brimo"));
    manifest.insert(QStringLiteral("clips"), clips);
}

} // namespace

// Visits from a signed-in social client reach the real scene through the facade, and each outcome
// goes back to the service, also when the visit fails before its visitor exists.
class TestVisitReceipts : public QObject
{
    Q_OBJECT

private slots:
    // The program's graph opens the demo inbox only while no account is signed in, and closes it at
    // the sign-in.
    void theDemoInboxServesOnlyWithoutAnAccount()
    {
        SocialRig service;
        QVERIFY(service.started);
        ActionsRig rig({}, {}, [&service](PetApp::GraphSeams &seams) {
            seams.social = service.seams();
            seams.socialService = QUrl();
        });
        OfflineMailbox *inbox = rig.graph.mailbox();
        QVERIFY(inbox->available());
        QVERIFY(service.signIn(*rig.social, QStringLiteral("inbox@example.com")));
        QTRY_VERIFY(!inbox->available());
    }

    // Clearing the demo inbox takes its own visit away, never a friend's visit shown meanwhile.
    void theDemoInboxEndsOnlyItsOwnVisit_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::newRow("the demo visit") << true;
        QTest::newRow("a friend's visit") << false;
    }

    void theDemoInboxEndsOnlyItsOwnVisit()
    {
        QFETCH(bool, demo);
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        OfflineMailbox *inbox = rig.graph.mailbox();
        if (demo) {
            QVERIFY(inbox->receive(QStringLiteral("今天也要记得喝水呀！")));
        } else {
            // Stands in for a signed-in client's presence that lets the visit go on.
            rig.scene->setContinuationCheck([](const QString &, const QString &) { return true; });
            QVariantMap visit = rig.demoMessage(Identity::newUuid());
            visit.remove(QStringLiteral("localSimulation"));
            visit.insert(QStringLiteral("messageId"), visit.value(QStringLiteral("eventId")));
            visit.insert(QStringLiteral("senderPetId"), Identity::newUuid());
            visit.insert(QStringLiteral("generation"), Identity::newUuid());
            rig.scene->handleDesktopEvent(visit);
        }
        QVERIFY(rig.scene->hasVisitor());
        QVERIFY(inbox->clear());
        QCOMPARE(rig.scene->hasVisitor(), !demo);
    }

    // The client hears each outcome in the visit's own kind: a failed message is closed, not given
    // a performance receipt; a failed invitation fails its activity on the service.
    void eachOutcomeIsAnsweredInTheVisitsKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Visit::Outcome>("outcome");
        QTest::addColumn<QString>("route");   // what the service hears, if anything
        QTest::addColumn<QString>("receipt"); // the performance receipt's kind
        QTest::addColumn<QString>("reason");  // why the client withdraws the visit, if it does
        using O = Visit::Outcome;
        const QString displayed = QStringLiteral("/v1/visits/displayed");
        const QString receipt = QStringLiteral("/v1/performances/receipt");
        const QString failedActivity = QStringLiteral("/v1/activities/failed");
        QTest::newRow("message displayed") << "message" << O::Displayed << displayed << "" << "";
        QTest::newRow("message closed") << "message" << O::Closed << "" << "" << "closed";
        QTest::newRow("message expired") << "message" << O::Expired << "" << "" << "closed";
        QTest::newRow("message failed") << "message" << O::Failed << "" << "" << "closed";
        QTest::newRow("performance displayed") << "performance" << O::Displayed << receipt << "started" << "";
        QTest::newRow("performance completed")
            << "performance" << O::Completed << receipt << "completed" << "performance-completed";
        QTest::newRow("performance failed") << "performance" << O::Failed << receipt << "failed" << "performance-failed";
        QTest::newRow("performance closed") << "performance" << O::Closed << receipt << "stopped"
                                            << "performance-stopped";
        QTest::newRow("invitation displayed") << "invitation" << O::Displayed << "" << "" << "";
        QTest::newRow("invitation closed") << "invitation" << O::Closed << "" << "" << "closed";
        QTest::newRow("invitation failed") << "invitation" << O::Failed << failedActivity << ""
                                           << "resource-unavailable";
    }

    void eachOutcomeIsAnsweredInTheVisitsKind()
    {
        QFETCH(QString, kind);
        QFETCH(Visit::Outcome, outcome);
        QFETCH(QString, route);
        QFETCH(QString, receipt);
        QFETCH(QString, reason);
        SocialRig service;
        QVERIFY(service.started);
        SocialRig::Profile profile;
        std::unique_ptr<PetSocial::SocialClient> client;
        const QString friendId = service.signInWithFriend(profile, client, QStringLiteral("outcomes@example.com"));
        QVERIFY(!friendId.isEmpty());
        VisitSource *source = client->visitSource();
        std::optional<Visit> offered;
        QObject::connect(source, &VisitSource::visitOffered, source, [&offered](const Visit &visit) { offered = visit; });

        const QString me = client->ownerId();
        if (kind == QLatin1String("message")) {
            service.service.addMessage(friendId, me, QStringLiteral("在吗"));
        } else if (kind == QLatin1String("performance")) {
            service.service.addPerformance(friendId, me);
        } else {
            QJsonObject invitation = RecordFixtures::activity(me, friendId);
            invitation.insert(QStringLiteral("id"), Identity::newUuid());
            invitation.insert(QStringLiteral("initiator"), service.service.profileOf(friendId));
            invitation.insert(QStringLiteral("recipient"), service.service.profileOf(me));
            invitation.insert(QStringLiteral("createdAt"), double(service.service.now()));
            invitation.insert(QStringLiteral("expiresAt"), double(service.service.now() + 60000));
            service.service.setSyncFilter([invitation](QJsonObject &document, const QString &) {
                document.insert(QStringLiteral("activities"), QJsonArray{invitation});
            });
        }
        QVERIFY(service.sync(*client));
        QTRY_VERIFY_WITH_TIMEOUT(offered.has_value(), 10000);
        QCOMPARE(offered->kindName(), kind);
        QVERIFY(source->canContinue(*offered));
        service.service.server().clearRequests();
        QSignalSpy withdrawn(client.get(), &PetSocial::SocialClient::desktopCancelled);

        source->report(*offered, outcome);
        if (reason.isEmpty()) {
            QVERIFY(withdrawn.isEmpty());
            QVERIFY(source->canContinue(*offered));
        } else {
            QCOMPARE(withdrawn.first(), (QVariantList{offered->eventId, reason}));
            QVERIFY(!source->canContinue(*offered));
        }
        // The arrival's own "received" receipt may travel after the sync; it is no outcome.
        const auto heard = [&service](const QString &path) {
            QStringList kinds;
            for (const FakeHttpRequest &request : service.service.server().requestsTo(path.toUtf8())) {
                const QString kind = request.json().value(u"kind").toString();
                if (kind != QLatin1String("received"))
                    kinds.append(kind);
            }
            return kinds;
        };
        if (!route.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(heard(route), QStringList{receipt}, 10000);
        // Nothing else reached the service: no receipt of another kind, no display of a dance.
        for (const QString &other : {QStringLiteral("/v1/visits/displayed"), QStringLiteral("/v1/performances/receipt"),
                                     QStringLiteral("/v1/activities/failed")}) {
            if (other != route)
                QVERIFY2(heard(other).isEmpty(), qPrintable(other));
        }
    }

    void performanceOutcomeReachesTheService_data()
    {
        QTest::addColumn<bool>("packHasDance");
        QTest::addColumn<QString>("receipt");
        // No visitor window here, so nothing reports it displayed; the dance plays to its end.
        QTest::newRow("shown") << true << "completed";
        QTest::newRow("dance missing from the pack") << false << "failed";
    }

    void performanceOutcomeReachesTheService()
    {
        QFETCH(bool, packHasDance);
        QFETCH(QString, receipt);
        SocialRig service;
        QVERIFY(service.started);
        ActionsRig rig(packHasDance ? PreviewApplication::ReaderFactory() : editedPack(withoutDance), {},
                       [&service](PetApp::GraphSeams &seams) {
                           seams.social = service.seams();
                           seams.socialService = QUrl();
                       });
        PetSocial::SocialClient *social = rig.social;
        QVERIFY(service.signIn(*social, QStringLiteral("visits@example.com")));
        const QString friendId = service.befriend(*social);
        QVERIFY(!friendId.isEmpty());
        QVERIFY(service.sync(*social));
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        QSignalSpy events(social, &PetSocial::SocialClient::desktopEvent);

        const QString performance =
            service.service.addPerformance(friendId, social->ownerId()).value(u"id").toString();
        QVERIFY(service.sync(*social));
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, 10000);
        QCOMPARE(rig.scene->hasVisitor(), packHasDance);
        const auto receipts = [&service, &performance] {
            QStringList kinds;
            for (const FakeHttpRequest &request : service.service.server().requestsTo("/v1/performances/receipt")) {
                if (request.json().value(u"performanceID").toString() == performance)
                    kinds.append(request.json().value(u"kind").toString());
            }
            return kinds;
        };
        // A queued receipt starts a cycle of its own.
        QTRY_COMPARE_WITH_TIMEOUT(receipts().value(1), receipt, 10000);
        if (packHasDance)
            return;

        // The failed visit holds no claim: the next message comes to the desktop.
        QVERIFY(!social->canContinueEvent(performance, social->generation()));
        const QString message =
            service.service.addMessage(friendId, social->ownerId(), QStringLiteral("在吗")).value(u"id").toString();
        rig.actions->tick();
        QVERIFY(service.sync(*social));
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 2, 10000);
        QCOMPARE(events.last().first().toMap().value(QStringLiteral("eventId")).toString(), message);
        QVERIFY(rig.scene->hasVisitor());
    }
};

QTEST_MAIN(TestVisitReceipts)
#include "tst_visitreceipts.moc"
