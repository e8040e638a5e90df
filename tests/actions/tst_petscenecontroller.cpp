// Visits on the desktop: which events are shown, what each ending tells the producer, the server-timed
// joint dance of both pets and the practice-desk players, on real players of the built-in pack.
#include "scenerig.h"
#include "playback/audiodevicebinding.h"
#include "privatesoundserver.h"

#include <QPointer>
#include <QProcess>
#include <QWindow>

#include <cmath>

using PetPlayback::PetPlaybackController;

namespace {

// The dance clip used by both performances and joint dances. The clip edits in these tests remove
// or alter this same key in the pack.
const QString kDance = QStringLiteral("dance_brimo");
// Used as the event id of the joint-dance session. Feedback lines read as this id, a colon and the
// state, for example the id followed by :ready.
const QString kSession = QStringLiteral("7d4c2b1a-0f9e-4d8c-b7a6-958473625140");

// Marks a key the row removes from the event.
const QVariant kRemoved = QVariant::fromValue(QStringLiteral("\x01removed"));

// Tolerates null, so QTRY loops can poll a player that does not exist yet or has already been
// destroyed.
bool presenting(PetPlaybackController *player)
{
    return player && player->isPresenting();
}

} // namespace

// Each test builds its own SceneRig. The rig's receipts, feedback and simulation recorders collect
// what the scene reports to the producer, and SceneRig::lines reads them back as id:state strings.
// Time moves only when a test adds to rig.monotonic and then calls the scene's tick.
class PetSceneControllerTest : public QObject
{
    Q_OBJECT

private:
    // The user's pet walks before the event arrives, and must still walk after any bad input.
    static void startWalking(SceneRig &rig)
    {
        // A failing QVERIFY here returns only from this helper. The calling test is already marked
        // failed but carries on to its own checks.
        QVERIFY(rig.own());
        QVERIFY(rig.application->play(QStringLiteral("walk")));
        QTRY_VERIFY(presenting(rig.own()));
    }

    // The user's pet must keep the walk clip, unpaused and without an error. This shows that the
    // rejected or failed visitor left it alone.
    static void verifyStillWalking(SceneRig &rig)
    {
        QCOMPARE(rig.own()->action(), QStringLiteral("walk"));
        QVERIFY(!rig.own()->paused());
        QVERIFY(rig.own()->error().isEmpty());
    }

    // A joint dance prepared up to "ready": both pets stand paused at the start of the dance.
    static void prepareDance(SceneRig &rig)
    {
        // The activity's event id is kSession, so the scheduled updates built later by scheduled()
        // refer to this same session.
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("activity"), kSession));
        QVERIFY(rig.scene->jointActive());
        QCOMPARE(rig.scene->status(), QStringLiteral("正在准备一起跳舞"));
        QCOMPARE(rig.own()->action(), kDance);
        QVERIFY(rig.own()->paused());
        QCOMPARE(rig.visitor()->action(), kDance);
        QVERIFY(rig.visitor()->paused());
        QVERIFY(!rig.visitor()->audioEnabled());
        // QTRY is needed because ready is sent from the scene's tick, not from handleDesktopEvent.
        QTRY_COMPARE(SceneRig::lines(*rig.feedback), QStringList{kSession + QStringLiteral(":ready")});
    }

    // The same activity, now scheduled; its server time is `server` and it starts at `startAt`.
    static QVariantMap scheduled(SceneRig &rig, double server, const QVariant &startAt)
    {
        // Built from a fresh activity event, so every field except the ones set here matches the
        // prepared session. expiresAt is one minute past server, so the update itself is still
        // inside its time.
        QVariantMap update = rig.event(QStringLiteral("activity"), kSession);
        update.insert(QStringLiteral("status"), QStringLiteral("scheduled"));
        update.insert(QStringLiteral("serverTime"), server);
        update.insert(QStringLiteral("expiresAt"), server + 60000);
        // An invalid startAt deletes the key entirely, which is how the startAt missing row is
        // produced.
        if (startAt.isValid())
            update.insert(QStringLiteral("startAt"), startAt);
        else
            update.remove(QStringLiteral("startAt"));
        return update;
    }

private slots:
    // Each row starts from a valid event of the given kind and applies its changes, where kRemoved
    // deletes a key. Limits come in pairs: eventId and senderPetId pass at 128 and fail at 129,
    // and text passes at 4000 and fails at 4001. serverTime may be absent but not malformed, and
    // expiresAt must be present and numeric.
    void eventsThatFailACheckAreDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<bool>("shown");
        const QString message = QStringLiteral("message");
        const QString activity = QStringLiteral("activity");
        // Times are relative to the rig's server start. The default expiresAt is now + 60000, so
        // serverTime = now + 60000 leaves the visit no time at all.
        const qint64 now = SceneRig::ServerStart;

        QTest::newRow("a message") << message << QVariantMap() << true;
        QTest::newRow("a performance") << QStringLiteral("performance") << QVariantMap() << true;
        QTest::newRow("an invitation") << QStringLiteral("invitation") << QVariantMap() << true;
        QTest::newRow("an activity") << activity << QVariantMap() << true;
        QTest::newRow("eventId of 128") << message << QVariantMap{{"eventId", QString(128, QLatin1Char('e'))}} << true;
        QTest::newRow("eventId of 129") << message << QVariantMap{{"eventId", QString(129, QLatin1Char('e'))}} << false;
        QTest::newRow("eventId missing") << message << QVariantMap{{"eventId", kRemoved}} << false;
        // The text limit counts QString characters. A character from outside ASCII counts as one,
        // the same as a Latin letter.
        QTest::newRow("text of 4000") << message << QVariantMap{{"text", QString(4000, QChar(0x597d))}} << true;
        QTest::newRow("text of 4001") << message << QVariantMap{{"text", QString(4001, QChar(0x597d))}} << false;
        QTest::newRow("serverTime equal to expiresAt") << message << QVariantMap{{"serverTime", now + 60000}} << false;
        QTest::newRow("already expired") << message << QVariantMap{{"expiresAt", now - 1}} << false;
        QTest::newRow("serverTime missing") << message << QVariantMap{{"serverTime", kRemoved}} << true;
        QTest::newRow("serverTime as words") << message << QVariantMap{{"serverTime", QStringLiteral("now")}} << false;
        QTest::newRow("serverTime infinite") << message << QVariantMap{{"serverTime", qInf()}} << false;
        QTest::newRow("expiresAt missing") << message << QVariantMap{{"expiresAt", kRemoved}} << false;
        QTest::newRow("expiresAt as a list") << message << QVariantMap{{"expiresAt", QVariantList{now + 60000}}}
                                             << false;
        QTest::newRow("characterId Mipo") << message << QVariantMap{{"characterId", QStringLiteral("Mipo")}} << false;
        QTest::newRow("characterId missing") << message << QVariantMap{{"characterId", kRemoved}} << false;
        QTest::newRow("kind Message") << QStringLiteral("Message") << QVariantMap() << false;
        QTest::newRow("kind missing") << message << QVariantMap{{"kind", kRemoved}} << false;
        QTest::newRow("kind a number") << message << QVariantMap{{"kind", 1}} << false;
        QTest::newRow("senderPetId missing") << message << QVariantMap{{"senderPetId", kRemoved}} << false;
        QTest::newRow("senderPetId a path") << message << QVariantMap{{"senderPetId", QStringLiteral("../pet")}}
                                            << false;
        QTest::newRow("senderPetId with a colon") << message << QVariantMap{{"senderPetId", QStringLiteral("a:b")}}
                                                  << false;
        QTest::newRow("senderPetId of 129") << message << QVariantMap{{"senderPetId", QString(129, QLatin1Char('p'))}}
                                            << false;
        QTest::newRow("senderPetId of 128") << message << QVariantMap{{"senderPetId", QString(128, QLatin1Char('p'))}}
                                            << true;
        QTest::newRow("performance of another action") << QStringLiteral("performance")
                                                       << QVariantMap{{"actionId", QStringLiteral("wave")}} << false;
        // An activity is shown only if it is meant for this device, with localDevice present and
        // true, and only while it is not already over.
        QTest::newRow("activity danced elsewhere") << activity << QVariantMap{{"localDevice", false}} << false;
        QTest::newRow("activity without localDevice") << activity << QVariantMap{{"localDevice", kRemoved}} << false;
        QTest::newRow("activity already over") << activity << QVariantMap{{"status", QStringLiteral("completed")}}
                                               << false;
        QTest::newRow("another session generation") << message
                                                    << QVariantMap{{"generation", Identity::newUuid()}} << false;
        QTest::newRow("generation missing") << message << QVariantMap{{"generation", kRemoved}} << false;
        // The localSimulation flag exempts an event from the generation check, so a local event
        // with no generation is still shown.
        QTest::newRow("a local event needs no check") << message
                                                      << QVariantMap{{"generation", kRemoved}, {"localSimulation", true}}
                                                      << true;
    }

    void eventsThatFailACheckAreDropped()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, changes);
        QFETCH(bool, shown);
        SceneRig rig;
        startWalking(rig);
        QVariantMap event = rig.event(kind, QStringLiteral("event-1"));
        // Applies the row's changes. A value equal to kRemoved deletes the key, and any other
        // value overwrites or adds it.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.value() == kRemoved)
                event.remove(it.key());
            else
                event.insert(it.key(), it.value());
        }
        // The spy is attached before handling, so it can tell whether the rejected event changed
        // the scene at all.
        QSignalSpy changed(rig.scene.get(), &PetSceneController::changed);
        rig.scene->handleDesktopEvent(event);
        QCOMPARE(rig.scene->hasVisitor(), shown);
        if (!shown) {
            QVERIFY(rig.scene->visit().isEmpty());
            // An activity that is already over is taken in and ended at once, silently.
            QCOMPARE(changed.isEmpty(), !changes.contains(QStringLiteral("status")));
            QVERIFY(rig.scene->status().isEmpty());
        }
        // No row sends receipts or simulation reports. An accepted activity may already have sent
        // its ready, so feedback is required to be empty only for the other kinds.
        QVERIFY(rig.receipts->isEmpty());
        QVERIFY(rig.feedback->isEmpty() || kind == QLatin1String("activity"));
        QVERIFY(rig.simulation->isEmpty());
        // An accepted activity takes the user's pet into the dance, so the walk is checked only
        // when that did not happen.
        if (kind != QLatin1String("activity") || !shown)
            verifyStillWalking(rig);
    }

    // Two separate rigs. A cleared continuation check blocks even a valid desktop event. A
    // withheld desktop refuses even a local demo message.
    void nothingIsShownWhileTheDesktopIsWithheldOrUnchecked()
    {
        SceneRig rig;
        rig.scene->setContinuationCheck({});
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        QVERIFY(!rig.scene->hasVisitor());

        SceneRig withheld;
        withheld.scene->setDesktopAllowed(false);
        withheld.scene->simulateMessage(QStringLiteral("你好"));
        QVERIFY(!withheld.scene->hasVisitor());
    }

    void aMessageVisitStandsBesideTheWalkingPet()
    {
        SceneRig rig;
        startWalking(rig);
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        QVERIFY(rig.scene->hasVisitor());
        QVERIFY(!rig.scene->jointActive());
        QVERIFY(rig.visitor()->instanceID().startsWith(QStringLiteral("visit:0c9a1e52-7d3b-4f4e-8a2c-6b5d4e3f2a10:")));
        // A message visitor rests on the idle clip and stays muted.
        QCOMPARE(rig.visitor()->action(), QStringLiteral("idle"));
        QVERIFY(!rig.visitor()->audioEnabled());
        QCOMPARE(rig.scene->visit().value(QStringLiteral("text")).toString(), QStringLiteral("周末一起去公园吗？"));
        QTRY_VERIFY(presenting(rig.visitor()));
        verifyStillWalking(rig);
        // The check is asked on every tick while the visit is shown.
        const int asked = rig.checks;
        // Requiring more than two further checks shows that the check repeats on real ticks, not
        // just once when the visit arrives.
        QTRY_VERIFY(rig.checks > asked + 2);
    }

    // Each row gives an ending and the exact lines each recorder must hold afterwards. A non-local
    // message reports closed exactly once, even when it is closed or withheld twice, replaced or
    // expired. A failing check or a cancel reports nothing. An activity reports ready and then
    // cancelled to feedback. A local demo reports only to the simulation recorder.
    void whatEachEndingTellsTheProducer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("receipts");
        QTest::addColumn<QStringList>("feedback");
        QTest::addColumn<QStringList>("simulation");
        const QString message = QStringLiteral("message");
        const QString activity = QStringLiteral("activity");
        const QStringList none;
        const QStringList closed{QStringLiteral("e1:closed")};

        QTest::newRow("close") << message << false << "close" << closed << none << none;
        QTest::newRow("close twice") << message << false << "close twice" << closed << none << none;
        QTest::newRow("desktop withheld") << message << false << "withhold" << closed << none << none;
        QTest::newRow("desktop withheld twice") << message << false << "withhold twice" << closed << none << none;
        QTest::newRow("another event") << message << false << "replace" << closed << none << none;
        QTest::newRow("expired") << message << false << "expire" << closed << none << none;
        QTest::newRow("check turns false") << message << false << "check" << none << none << none;
        QTest::newRow("cancelled by id") << message << false << "cancel" << none << none << none;
        QTest::newRow("cancelled for any") << message << false << "cancel any" << none << none << none;
        QTest::newRow("activity closed") << activity << false << "close" << none
                                         << QStringList{QStringLiteral("e1:ready"), QStringLiteral("e1:cancelled")}
                                         << none;
        QTest::newRow("activity replaced") << activity << false << "replace" << none
                                           << QStringList{QStringLiteral("e1:ready"), QStringLiteral("e1:cancelled")}
                                           << none;
        QTest::newRow("local closed") << message << true << "close" << none << none << closed;
        QTest::newRow("local expired") << message << true << "expire" << none << none
                                       << QStringList{QStringLiteral("e1:expired")};
        QTest::newRow("local read") << message << true << "read" << none << none
                                    << QStringList{QStringLiteral("e1:read")};
    }

    void whatEachEndingTellsTheProducer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, local);
        QFETCH(QString, ending);
        QFETCH(QStringList, receipts);
        QFETCH(QStringList, feedback);
        QFETCH(QStringList, simulation);
        SceneRig rig;
        // A local row marks the event as a simulation and drops its generation, which that flag
        // lets through the check.
        QVariantMap event = rig.event(kind, QStringLiteral("e1"));
        if (local) {
            event.insert(QStringLiteral("localSimulation"), true);
            event.remove(QStringLiteral("generation"));
        }
        rig.scene->handleDesktopEvent(event);
        QVERIFY(rig.scene->hasVisitor());
        // Waits for ready, so the later cancelled line follows it in the feedback recorder.
        if (kind == QLatin1String("activity"))
            QTRY_COMPARE(rig.feedback->size(), 1);

        if (ending == QLatin1String("close")) {
            rig.scene->close();
        } else if (ending == QLatin1String("close twice")) {
            rig.scene->close();
            rig.scene->close();
        } else if (ending.startsWith(QLatin1String("withhold"))) {
            rig.scene->setDesktopAllowed(false);
            if (ending.endsWith(QLatin1String("twice"))) {
                rig.scene->setDesktopAllowed(true);
                rig.scene->setDesktopAllowed(false);
            }
        } else if (ending == QLatin1String("replace")) {
            rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("e2")));
            QCOMPARE(rig.scene->visit().value(QStringLiteral("eventId")).toString(), QStringLiteral("e2"));
        } else if (ending == QLatin1String("expire")) {
            // The visit lasts 60000 ms of monotonic time from arrival. At 59999 ms it is still
            // shown, and the tick at 60000 ms ends it.
            rig.monotonic += 59999;
            rig.scene->tick();
            QVERIFY(rig.scene->hasVisitor());
            rig.monotonic += 1;
            rig.scene->tick();
        } else if (ending == QLatin1String("check")) {
            rig.continuing = false;
            rig.scene->tick();
        } else if (ending == QLatin1String("cancel")) {
            // Cancelling a different id leaves the visit in place. Cancelling the shown id ends it
            // silently, and the reason given becomes the status.
            rig.scene->cancelEvent(QStringLiteral("e2"), QStringLiteral("closed"));
            QVERIFY(rig.scene->hasVisitor());
            rig.scene->cancelEvent(QStringLiteral("e1"), QStringLiteral("read-pending"));
            QCOMPARE(rig.scene->status(), QStringLiteral("read-pending"));
        } else if (ending == QLatin1String("cancel any")) {
            // An empty id cancels whatever visit is shown.
            rig.scene->cancelEvent(QString(), QStringLiteral("账号已切换"));
            QCOMPARE(rig.scene->status(), QStringLiteral("账号已切换"));
        } else if (ending == QLatin1String("read")) {
            rig.scene->finishLocalDemo();
            QCOMPARE(rig.scene->status(), QStringLiteral("本机演示已读，没有发送真实回执"));
        }
        // Replacing leaves the new e2 visitor on screen, so only the other endings must leave the
        // scene empty.
        if (ending != QLatin1String("replace")) {
            QVERIFY(!rig.scene->hasVisitor());
            QVERIFY(rig.scene->visit().isEmpty());
        }
        QCOMPARE(SceneRig::lines(*rig.receipts), receipts);
        QCOMPARE(SceneRig::lines(*rig.feedback), feedback);
        QCOMPARE(SceneRig::lines(*rig.simulation), simulation);
        // Every ending gives the user's pet back idle and running, including an activity that had
        // paused it on the dance.
        QCOMPARE(rig.own()->action(), QStringLiteral("idle"));
        QVERIFY(!rig.own()->paused());
    }

    void theSameEventAgainKeepsTheVisitAndReanchorsTheClock()
    {
        SceneRig rig;
        QVariantMap event = rig.event(QStringLiteral("message"), QStringLiteral("m1"));
        rig.scene->handleDesktopEvent(event);
        PetPlaybackController *visitor = rig.visitor();
        rig.monotonic += 30000;
        // The server now says it is 50 s after the event was made: 10 s are left, not 30 s.
        event.insert(QStringLiteral("serverTime"), SceneRig::ServerStart + 50000);
        // The same id arriving again keeps the existing player and sends no receipt. Only the
        // remaining time is worked out again from the new serverTime.
        rig.scene->handleDesktopEvent(event);
        QCOMPARE(rig.visitor(), visitor);
        QVERIFY(rig.receipts->isEmpty());
        // 9999 ms keeps the visit and the next 1 ms ends it, exactly at the 10000 ms that were
        // left.
        rig.monotonic += 9999;
        rig.scene->tick();
        QVERIFY(rig.scene->hasVisitor());
        rig.monotonic += 1;
        rig.scene->tick();
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(SceneRig::lines(*rig.receipts), QStringList{QStringLiteral("m1:closed")});
    }

    // Without serverTime, the time left is expiresAt minus the wall clock on arrival, here 1000
    // ms. From then on it is counted on the monotonic clock.
    void anEventWithoutServerTimeIsTimedFromTheWallClock()
    {
        SceneRig rig;
        QVariantMap event = rig.event(QStringLiteral("message"), QStringLiteral("m1"));
        event.remove(QStringLiteral("serverTime"));
        event.insert(QStringLiteral("expiresAt"), rig.wall + 1000);
        rig.scene->handleDesktopEvent(event);
        // Changes of the wall clock during the visit change nothing; only the monotonic clock counts.
        rig.wall -= 500000;
        rig.monotonic += 999;
        rig.scene->tick();
        QVERIFY(rig.scene->hasVisitor());
        rig.monotonic += 1;
        rig.scene->tick();
        QVERIFY(!rig.scene->hasVisitor());
    }

    // An invitation shows an idle visitor without setting a status. The activity for the same
    // session id then turns that visit into the dance, and the invitation itself sends no receipt.
    void anAcceptedInvitationTurnsIntoTheDanceWithoutANotice()
    {
        SceneRig rig;
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("invitation"), kSession));
        QVERIFY(rig.scene->hasVisitor());
        QCOMPARE(rig.visitor()->action(), QStringLiteral("idle"));
        QVERIFY(rig.scene->status().isEmpty());
        prepareDance(rig);
        QVERIFY(rig.receipts->isEmpty());
        QCOMPARE(SceneRig::lines(*rig.feedback), QStringList{kSession + QStringLiteral(":ready")});
    }

    // framePresented reports nothing while the window is hidden or the visitor has no image. After
    // that it reports displayed once per event, however often it is called. A local demo then
    // replaces m1, closing it, and its own displayed goes only to the simulation recorder.
    void theVisitorsFirstShownFrameIsReportedOnce()
    {
        SceneRig rig;
        QWindow window;
        window.resize(64, 64);
        rig.scene->setFrameSource(&window);
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        rig.scene->framePresented();
        QVERIFY(rig.receipts->isEmpty());
        window.show();
        QTRY_VERIFY(!rig.visitor()->displayedImage().isNull());
        rig.scene->framePresented();
        rig.scene->framePresented();
        QCOMPARE(SceneRig::lines(*rig.receipts), QStringList{QStringLiteral("m1:displayed")});

        rig.scene->simulateMessage(QStringLiteral("你好"));
        QTRY_VERIFY(!rig.visitor()->displayedImage().isNull());
        rig.scene->framePresented();
        QCOMPARE(rig.simulation->size(), 1);
        QCOMPARE(rig.simulation->first().at(1).toString(), QStringLiteral("displayed"));
        QCOMPARE(SceneRig::lines(*rig.receipts),
                 (QStringList{QStringLiteral("m1:displayed"), QStringLiteral("m1:closed")}));
    }

    // Text that is only whitespace is refused, and so is text of more than 1000 characters. The
    // short row shows that surrounding blanks are kept in the visit text.
    void simulateMessageBringsTheDemoFriend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("blanks") << QStringLiteral(" \t ") << false;
        QTest::newRow("1001 characters") << QString(1001, QLatin1Char('x')) << false;
        QTest::newRow("1000 characters") << QString(1000, QLatin1Char('x')) << true;
        QTest::newRow("short") << QStringLiteral(" 喝水 ") << true;
    }

    void simulateMessageBringsTheDemoFriend()
    {
        QFETCH(QString, text);
        QFETCH(bool, shown);
        SceneRig rig;
        // The check is cleared here too. A local demo still passes, whereas a desktop event is
        // blocked in that state.
        rig.scene->setContinuationCheck({});
        rig.scene->simulateMessage(text);
        QCOMPARE(rig.scene->hasVisitor(), shown);
        if (!shown)
            return;
        const QVariantMap visit = rig.scene->visit();
        QCOMPARE(visit.value(QStringLiteral("senderName")).toString(), QStringLiteral("演示好友"));
        QCOMPARE(visit.value(QStringLiteral("text")).toString(), text);
        QVERIFY(visit.value(QStringLiteral("localSimulation")).toBool());
        // The demo visit gets a freshly made canonical UUID as its event id.
        QVERIFY(Identity::isCanonicalUuid(visit.value(QStringLiteral("eventId")).toString()));
        // A demo visit, like a desktop one, ends after 60000 ms and reports expired once to the
        // simulation recorder.
        rig.monotonic += 59999;
        rig.scene->tick();
        QVERIFY(rig.scene->hasVisitor());
        rig.monotonic += 1;
        rig.scene->tick();
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(rig.simulation->size(), 1);
        QCOMPARE(rig.simulation->first().at(1).toString(), QStringLiteral("expired"));
    }

    // Three ways a visitor cannot start: the pack lacks the dance for a performance, lacks it for
    // an activity, or the dance's first page is damaged. A performance reports failed as a
    // receipt, an activity reports it as feedback.
    void aVisitorThatCannotStartFails_data()
    {
        QTest::addColumn<bool>("withoutDance");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("receipts");
        QTest::addColumn<QStringList>("feedback");
        QTest::newRow("a performance the pack lacks") << true << QStringLiteral("performance")
                                                      << QStringLiteral("来访角色资源暂不可用，请从收件箱查看")
                                                      << QStringList{QStringLiteral("e1:failed")} << QStringList();
        QTest::newRow("a dance the pack lacks") << true << QStringLiteral("activity")
                                                << QStringLiteral("共同表演资源暂不可用") << QStringList()
                                                << QStringList{QStringLiteral("e1:failed")};
        QTest::newRow("a damaged dance page") << false << QStringLiteral("performance")
                                              << QStringLiteral("来访动作未能加载")
                                              << QStringList{QStringLiteral("e1:failed")} << QStringList();
    }

    void aVisitorThatCannotStartFails()
    {
        QFETCH(bool, withoutDance);
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(QStringList, receipts);
        QFETCH(QStringList, feedback);
        // The edit changes the pack's clip table before the rig loads it. It either drops the
        // dance entirely or overwrites the sha256 entry of the dance's first page.
        SceneRig rig([withoutDance](QJsonObject &clips) {
            if (withoutDance) {
                clips.remove(QStringLiteral("dance_brimo"));
                return;
            }
            QJsonObject dance = clips.value(QStringLiteral("dance_brimo")).toObject();
            QJsonArray pages = dance.value(QStringLiteral("pages")).toArray();
            QJsonObject first = pages.first().toObject();
            first.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('0')));
            pages.replace(0, first);
            dance.insert(QStringLiteral("pages"), pages);
            clips.insert(QStringLiteral("dance_brimo"), dance);
        });
        startWalking(rig);
        rig.scene->handleDesktopEvent(rig.event(kind, QStringLiteral("e1")));
        QTRY_COMPARE(rig.scene->status(), status);
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(rig.scene->visit().isEmpty());
        QCOMPARE(SceneRig::lines(*rig.receipts), receipts);
        QCOMPARE(SceneRig::lines(*rig.feedback), feedback);
        verifyStillWalking(rig);
        // A message needs only the resting clip, which every pack has.
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("e2")));
        QVERIFY(rig.scene->hasVisitor());
        verifyStillWalking(rig);
    }

    // With no pack at the given path the application has no player. Even a local demo therefore
    // fails at once, sets the status and reports failed through simulationReceipt.
    void withoutContentNoVisitorCanBeMade()
    {
        QTemporaryDir root;
        PreviewPreferences preferences(root.path());
        PreviewApplication application(&preferences, root.path() + QStringLiteral("/no-pack"));
        application.reloadResources();
        QVERIFY(!application.player());
        PetSceneController scene(&application);
        QSignalSpy simulation(&scene, &PetSceneController::simulationReceipt);
        scene.simulateMessage(QStringLiteral("你好"));
        QVERIFY(!scene.hasVisitor());
        QCOMPARE(scene.status(), QStringLiteral("来访角色资源暂不可用，请从收件箱查看"));
        QCOMPARE(simulation.size(), 1);
        QCOMPARE(simulation.first().at(1).toString(), QStringLiteral("failed"));
    }

    // With the shortened dance, the performance visit ends when its clip ends and reports
    // completed.
    void aPerformanceDanceEndsTheVisitAsCompleted()
    {
        SceneRig rig(&SceneRig::shortDance);
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("performance"), QStringLiteral("p1")));
        QCOMPARE(rig.visitor()->action(), kDance);
        QTRY_VERIFY(!rig.scene->hasVisitor());
        QCOMPARE(SceneRig::lines(*rig.receipts), QStringList{QStringLiteral("p1:completed")});
    }

    // The media back end finds its sound server once per process, so each case runs the scene in a
    // child of this test with the sound server it is given: the test's own, or none listening.
    void soundOnPlaysWithAndWithoutADevice_data()
    {
        QTest::addColumn<bool>("soundDevice");
        QTest::newRow("private sound server") << true;
        QTest::newRow("no sound device") << false;
    }

    // Runs this same executable as a child with only soundOnInThisProcess selected, passing the
    // case through MIPO_SOUND_CASE. It passes only if the child exits normally with code 0 and
    // prints that function's PASS line.
    void soundOnPlaysWithAndWithoutADevice()
    {
        QFETCH(bool, soundDevice);
        PrivateSoundServer sound;
        QString error;
        // exportCase sets up the sound server for this case. On failure its error text becomes the
        // failure message.
        QVERIFY2(sound.exportCase(soundDevice, &error), qPrintable(error));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIPO_SOUND_CASE"), soundDevice ? QStringLiteral("device") : QStringLiteral("none"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("soundOnInThisProcess")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : PetSceneControllerTest::soundOnInThisProcess()"), output.constData());
    }

    // The child's half: the pet's own sounding clip and a performance visit, both heard, play to their
    // end; with a device the sound played, without one the clips go on silently.
    void soundOnInThisProcess()
    {
        // Without the variable this is an ordinary run of the whole suite, so the child's half
        // skips.
        const QByteArray soundCase = qgetenv("MIPO_SOUND_CASE");
        if (soundCase.isEmpty())
            QSKIP("run by soundOnPlaysWithAndWithoutADevice with its sound server");
        const bool device = soundCase == "device";
        // The rig is built with sound on, which the next check confirms.
        SceneRig rig(&SceneRig::shortDance, true);
        QVERIFY(rig.own()->audioEnabled());
        QSignalSpy completed(rig.own(), &PetPlaybackController::playbackCompleted);
        QVERIFY(rig.application->play(QStringLiteral("stretch")));
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), 30000);
        QCOMPARE(completed.first().at(0).toString(), QStringLiteral("stretch"));
        // Only a run whose sound played counts as whole; a silent one still ends and the pet goes on.
        if (device) {
            QVERIFY2(rig.own()->audioError().isEmpty(), qPrintable(rig.own()->audioError()));
            // The third argument of playbackCompleted is required to be true only when a device
            // was present.
            QVERIFY(completed.first().at(2).toBool());
        }
        QTRY_COMPARE(rig.own()->action(), QStringLiteral("idle"));
        QVERIFY(rig.own()->error().isEmpty());

        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("performance"), QStringLiteral("p1")));
        QCOMPARE(rig.visitor()->action(), kDance);
        QVERIFY(rig.visitor()->audioEnabled());
        // Held as a QPointer because the visitor is destroyed when the visit ends. The pointer
        // then becomes null, which presenting() tolerates.
        QPointer<PetPlaybackController> visitor = rig.visitor();
        QTRY_VERIFY_WITH_TIMEOUT(presenting(visitor), 30000);
        if (device) {
            QVERIFY(visitor->audioBinding() && visitor->audioBinding()->isBound());
            QVERIFY2(visitor->audioError().isEmpty(), qPrintable(visitor->audioError()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!rig.scene->hasVisitor(), 30000);
        QCOMPARE(SceneRig::lines(*rig.receipts), QStringList{QStringLiteral("p1:completed")});
        QVERIFY(rig.own()->error().isEmpty());
    }

    // Sound depends on both the kind of visit and the scene setting. A performance is heard only
    // while sound is allowed, and it is heard again once sound is allowed again. A message visitor
    // stays muted either way.
    void theVisitorIsHeardOnlyInAPerformance()
    {
        SceneRig rig;
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("performance"), QStringLiteral("p1")));
        QVERIFY(rig.visitor()->audioEnabled());
        rig.scene->setSoundAllowed(false);
        QVERIFY(!rig.visitor()->audioEnabled());
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("performance"), QStringLiteral("p2")));
        QVERIFY(!rig.visitor()->audioEnabled());
        rig.scene->setSoundAllowed(true);
        QVERIFY(rig.visitor()->audioEnabled());
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        QVERIFY(!rig.visitor()->audioEnabled());
    }

    // Both pets start together at the server's start time, caught up by seeking when the start was late.
    void theJointDanceStartsInStepAndCompletesOnTime_data()
    {
        // A lateness of up to 350 ms after rounding is caught up: 350.4 rounds to 350 and passes,
        // while 350.5 rounds to 351 and fails in theJointDanceFails. A positive ahead schedules
        // the start in the future instead.
        QTest::addColumn<double>("lateness");
        QTest::addColumn<qint64>("ahead");
        QTest::newRow("on time") << 0.0 << qint64(0);
        QTest::newRow("200 ms late") << 200.0 << qint64(0);
        QTest::newRow("350 ms late") << 350.0 << qint64(0);
        QTest::newRow("350.4 ms late rounds to 350") << 350.4 << qint64(0);
        QTest::newRow("2 s ahead") << 0.0 << qint64(2000);
    }

    void theJointDanceStartsInStepAndCompletesOnTime()
    {
        QFETCH(double, lateness);
        QFETCH(qint64, ahead);
        SceneRig rig;
        prepareDance(rig);
        const double server = SceneRig::ServerStart + 10000;
        // For example, 200 ms late gives startAt = ServerStart + 9800, and 2 s ahead gives
        // ServerStart + 12000.
        const double startAt = server - lateness + ahead;
        rig.scene->handleDesktopEvent(scheduled(rig, server, startAt));
        // A future start waits. At ahead − 1 ms only ready has been sent and the pet is still
        // paused, and the tick that reaches ahead starts the dance.
        if (ahead > 0) {
            QCOMPARE(rig.feedback->size(), 1);
            rig.monotonic += ahead - 1;
            rig.scene->tick();
            QCOMPARE(rig.feedback->size(), 1);
            QVERIFY(rig.own()->paused());
            rig.monotonic += 1;
            rig.scene->tick();
        }
        QCOMPARE(SceneRig::lines(*rig.feedback),
                 (QStringList{kSession + QStringLiteral(":ready"), kSession + QStringLiteral(":started")}));
        QCOMPARE(rig.scene->status(), QStringLiteral("正在一起跳舞"));
        // Both were moved to the same position: the frame of the rounded lateness at 12 frames a second.
        const int frame = static_cast<int>(std::round(lateness)) * 12 / 1000;
        // For 350 ms late, 350 * 12 / 1000 = 4 in integer division, so both players show frame 4.
        // 200 ms late gives frame 2, and on time gives frame 0.
        QCOMPARE(rig.own()->displayedFrame(), frame);
        QCOMPARE(rig.visitor()->displayedFrame(), frame);
        QVERIFY(!rig.own()->paused());
        QVERIFY(!rig.visitor()->paused());

        // The server-timed end: startAt + durationMS, whatever the clips did meanwhile.
        const qint64 toEnd = static_cast<qint64>(std::ceil(startAt + 4000 - (server + ahead)));
        // The dance lasts 4000 ms from startAt, and the current server time is server + ahead. 200
        // ms late leaves 3800 ms, and 350.4 ms late leaves ceil(3649.6) = 3650 ms.
        rig.monotonic += toEnd - 1;
        rig.scene->tick();
        QVERIFY(rig.scene->hasVisitor());
        rig.monotonic += 1;
        rig.scene->tick();
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(!rig.scene->jointActive());
        QCOMPARE(SceneRig::lines(*rig.feedback),
                 (QStringList{kSession + QStringLiteral(":ready"), kSession + QStringLiteral(":started"),
                              kSession + QStringLiteral(":completed")}));
        QCOMPARE(rig.own()->action(), QStringLiteral("idle"));
        QVERIFY(!rig.own()->paused());
    }

    // Every failure ends the dance with failed feedback and never with cancelled. startAt must be
    // a positive number present in the scheduled update. A lateness over 350 ms after rounding
    // fails, and so does a dance too short for the lateness. Either player leaving a prepared
    // dance stops it. ownAction is the clip the pet plays afterwards: the wave that made it leave,
    // otherwise idle.
    void theJointDanceFails_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QVariant>("startAt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("ownAction");
        const double server = SceneRig::ServerStart + 10000;
        const QString invalid = QStringLiteral("共同表演时间无效");
        const QString late = QStringLiteral("未能及时就绪，请重新邀请");
        const QString idle = QStringLiteral("idle");

        QTest::newRow("the pack has no dance") << "no dance" << QVariant() << "共同表演资源暂不可用" << idle;
        QTest::newRow("the user's pet left the dance") << "own leaves" << QVariant() << "共同表演已停止"
                                                       << QStringLiteral("wave");
        QTest::newRow("the visitor left the dance") << "visitor leaves" << QVariant() << "共同表演已停止" << idle;
        QTest::newRow("startAt 0") << "schedule" << QVariant(0) << invalid << idle;
        QTest::newRow("startAt negative") << "schedule" << QVariant(-5) << invalid << idle;
        QTest::newRow("startAt null") << "schedule" << QVariant::fromValue(nullptr) << invalid << idle;
        QTest::newRow("startAt missing") << "schedule" << QVariant() << invalid << idle;
        QTest::newRow("startAt as words") << "schedule" << QVariant(QStringLiteral("soon")) << invalid << idle;
        QTest::newRow("350.5 ms late rounds to 351") << "schedule" << QVariant(server - 350.5) << late << idle;
        QTest::newRow("351 ms late") << "schedule" << QVariant(server - 351) << late << idle;
        QTest::newRow("400 ms late") << "schedule" << QVariant(server - 400) << late << idle;
        QTest::newRow("the dance is shorter than the lateness") << "short" << QVariant(server - 200)
                                                                << "共同表演准备未完成" << idle;
    }

    void theJointDanceFails()
    {
        QFETCH(QString, cause);
        QFETCH(QVariant, startAt);
        QFETCH(QString, status);
        QFETCH(QString, ownAction);
        SceneRig::ClipsEdit edit;
        if (cause == QLatin1String("no dance"))
            edit = [](QJsonObject &clips) { clips.remove(QStringLiteral("dance_brimo")); };
        else if (cause == QLatin1String("short"))
            edit = &SceneRig::shortDance;
        SceneRig rig(edit);
        const double server = SceneRig::ServerStart + 10000;
        if (cause == QLatin1String("no dance")) {
            rig.scene->handleDesktopEvent(rig.event(QStringLiteral("activity"), kSession));
        } else {
            prepareDance(rig);
            // Playing another clip on the user's pet takes it out of the prepared dance. The next
            // tick notices this and fails the session.
            if (cause == QLatin1String("own leaves")) {
                QVERIFY(rig.application->play(QStringLiteral("wave")));
                rig.scene->tick();
            } else if (cause == QLatin1String("visitor leaves")) {
                rig.visitor()->stop();
                rig.scene->tick();
            } else {
                // While preparing the start time is not read at all.
                QVariantMap update = scheduled(rig, server, startAt);
                // A preparing update carrying the same bad startAt keeps the session alive, which
                // shows the field is read only once the status is scheduled.
                update.insert(QStringLiteral("status"), QStringLiteral("preparing"));
                rig.scene->handleDesktopEvent(update);
                QVERIFY(rig.scene->jointActive());
                rig.scene->handleDesktopEvent(scheduled(rig, server, startAt));
            }
        }
        QCOMPARE(rig.scene->status(), status);
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(!rig.scene->jointActive());
        // Only the last feedback line is compared, because the prepared causes have already sent
        // ready while the no-dance cause has not.
        QCOMPARE(SceneRig::lines(*rig.feedback).last(), kSession + QStringLiteral(":failed"));
        QVERIFY(!SceneRig::lines(*rig.feedback).contains(kSession + QStringLiteral(":cancelled")));
        QVERIFY(rig.receipts->isEmpty());
        QCOMPARE(rig.own()->action(), ownAction);
        QVERIFY(!rig.own()->paused());
    }

    // Repeated preparing updates, with both the monotonic clock and serverTime moving, keep the
    // status unchanged and never send ready a second time.
    void readyIsSentOnceAcrossUpdates()
    {
        SceneRig rig;
        prepareDance(rig);
        for (int i = 0; i < 3; ++i) {
            rig.monotonic += 100;
            QVariantMap update = rig.event(QStringLiteral("activity"), kSession);
            update.insert(QStringLiteral("serverTime"), rig.wall + 100 * i);
            rig.scene->handleDesktopEvent(update);
            QCOMPARE(rig.scene->status(), QStringLiteral("正在准备一起跳舞"));
        }
        // The scene's tick is where ready is sent.
        rig.scene->tick();
        QCOMPARE(SceneRig::lines(*rig.feedback), QStringList{kSession + QStringLiteral(":ready")});
    }

    // Clips that end a little before the server's end do not stop the dance; the server's end completes it.
    void clipsEndingEarlyStillCompleteOnTime()
    {
        SceneRig rig(&SceneRig::shortDance);
        prepareDance(rig);
        const double server = SceneRig::ServerStart + 10000;
        // startAt equals server, so the lateness is zero and the dance starts at once. Feedback
        // then holds ready and started.
        rig.scene->handleDesktopEvent(scheduled(rig, server, server));
        QCOMPARE(rig.feedback->size(), 2);
        // The scene's own tick may come right after a clip ended, before the queued finish hook ran.
        connect(rig.own(), &PetPlaybackController::actionFinished, rig.scene.get(), [&rig] { rig.scene->tick(); });
        connect(rig.visitor(), &PetPlaybackController::actionFinished, rig.scene.get(), [&rig] { rig.scene->tick(); });
        QTRY_COMPARE(rig.own()->action(), QStringLiteral("idle"));
        QTRY_VERIFY(!rig.visitor() || rig.visitor()->action() == QLatin1String("idle"));
        // The queued finish hooks of both clips run before the next tick.
        QCoreApplication::sendPostedEvents();
        rig.scene->tick();
        QVERIFY(rig.scene->hasVisitor());
        QCOMPARE(rig.scene->status(), QStringLiteral("正在一起跳舞"));
        // 4000 ms after the start, the server's end completes the dance even though both clips are
        // already idle.
        rig.monotonic += 4000;
        rig.scene->tick();
        QCOMPARE(SceneRig::lines(*rig.feedback).last(), kSession + QStringLiteral(":completed"));
    }

    void aBusyDeskHoldsItsOwnPlayersOnTheStageFrames()
    {
        SceneRig rig;
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        QSignalSpy changed(rig.scene.get(), &PetSceneController::changed);
        // Builds a busy desk state whose stage names the action, the frame to hold and the hands
        // frame. A hands frame of −1 means no hands.
        const auto stage = [](const QString &action, int frame, int handFrame) {
            return QVariantMap{{QStringLiteral("busy"), true},
                               {QStringLiteral("stage"),
                                QVariantMap{{QStringLiteral("actionId"), action},
                                            {QStringLiteral("frameOverride"), frame},
                                            {QStringLiteral("handFrame"), handFrame}}}};
        };
        // A busy desk ends the message visit at once, reported as closed.
        rig.scene->syncSimulationPlayers(stage(QStringLiteral("carry"), 3, 5));
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(SceneRig::lines(*rig.receipts), QStringList{QStringLiteral("m1:closed")});
        PetPlaybackController *desk = rig.scene->simulationPlayer();
        PetPlaybackController *hands = rig.scene->simulationHands();
        QVERIFY(desk && hands);
        // Both desk players are named after the user's pet instance, with the simulation: and
        // simulation-hands: prefixes.
        QCOMPARE(desk->instanceID(), QStringLiteral("simulation:") + rig.own()->instanceID());
        QCOMPARE(hands->instanceID(), QStringLiteral("simulation-hands:") + rig.own()->instanceID());
        QCOMPARE(desk->action(), QStringLiteral("carry"));
        QCOMPARE(desk->status(), QStringLiteral("held"));
        QTRY_COMPARE(desk->displayedFrame(), 3);
        QCOMPARE(hands->action(), QStringLiteral("carry_hands"));
        QTRY_COMPARE(hands->displayedFrame(), 5);

        // No hands to show: the hands player lets go of its clip.
        rig.scene->syncSimulationPlayers(stage(QStringLiteral("carry"), 4, -1));
        QTRY_COMPARE(desk->displayedFrame(), 4);
        QVERIFY(hands->action().isEmpty());
        // An action the desk does not know drives neither player.
        rig.scene->syncSimulationPlayers(stage(QStringLiteral("dance_brimo"), 7, 2));
        QCOMPARE(desk->action(), QStringLiteral("carry"));
        QCOMPARE(desk->displayedFrame(), 4);
        QVERIFY(hands->action().isEmpty());
        // A visit during a round is ended at once.
        rig.scene->simulateMessage(QStringLiteral("你好"));
        // The demo visit made during the round is gone after this sync, and the desk player is the
        // same object as before rather than a rebuilt one.
        rig.scene->syncSimulationPlayers(stage(QStringLiteral("walk"), 2, -1));
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(rig.scene->simulationPlayer(), desk);

        // Becoming idle drops both players and emits changed once. A second idle state changes
        // nothing and emits nothing.
        changed.clear();
        rig.scene->syncSimulationPlayers({{QStringLiteral("busy"), false}, {QStringLiteral("stage"), QVariantMap()}});
        QVERIFY(!rig.scene->simulationPlayer());
        QVERIFY(!rig.scene->simulationHands());
        QCOMPARE(changed.size(), 1);
        rig.scene->syncSimulationPlayers({{QStringLiteral("busy"), false}});
        QCOMPARE(changed.size(), 1);
        // Busy without a stage is not busy.
        rig.scene->syncSimulationPlayers({{QStringLiteral("busy"), true}});
        QVERIFY(!rig.scene->simulationPlayer());
    }

    // Reloading resources replaces the user's player. That ends the prepared dance without sending
    // cancelled feedback. shutdown likewise drops the desk players and a fresh visit without any
    // receipt.
    void aReplacedPlayerEndsEverythingSilently()
    {
        SceneRig rig;
        prepareDance(rig);
        rig.scene->syncSimulationPlayers({}); // idle desk: nothing to drop
        rig.application->reloadResources();
        QVERIFY(rig.own());
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(!rig.scene->jointActive());
        QCOMPARE(SceneRig::lines(*rig.feedback), QStringList{kSession + QStringLiteral(":ready")});

        rig.scene->syncSimulationPlayers({{QStringLiteral("busy"), true},
                                          {QStringLiteral("stage"), QVariantMap{{QStringLiteral("actionId"), QStringLiteral("idle")}}}});
        QVERIFY(rig.scene->simulationPlayer());
        rig.scene->handleDesktopEvent(rig.event(QStringLiteral("message"), QStringLiteral("m1")));
        rig.scene->shutdown();
        QVERIFY(!rig.scene->simulationPlayer());
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(rig.receipts->isEmpty());
    }
};

QTEST_MAIN(PetSceneControllerTest)
#include "tst_petscenecontroller.moc"
