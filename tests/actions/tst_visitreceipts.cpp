#include "actionsrig.h"
#include "actions/offlinemailbox.h"
#include "editedpack.h"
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
