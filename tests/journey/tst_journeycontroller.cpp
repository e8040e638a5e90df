// The journey controller on real models: what the pet and the user did together becomes journey
// credit, invitations come and go with the pet's state, and a refused invitation changes nothing.
#include "journeyrig.h"

#include "journey/controller/memorylistmodel.h"

#include "storage/statefile.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using journeytest::readBytes;

namespace {

const QString kLate = QStringLiteral("邀请已过期或此刻不适合，按你的时间来。");
const QString kStarted = QStringLiteral("开始啦，活动完成后才留下共同经历。");
const QString kCredited = QStringLiteral(" · 陪伴经历 +1");

} // namespace

class JourneyControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void idleClockWindow_data();
    void idleClockWindow();
    void simulatedDay();
    void lateAcceptanceIsRefused();
    void unansweredInvitationIsWithdrawn();
    void dailyCap_data();
    void dailyCap();
    void activityEndingBadlyCreditsNothing_data();
    void activityEndingBadlyCreditsNothing();
    void reminderConfirmations_data();
    void reminderConfirmations();
    void keyPressWithdrawsInvitation();
    void desktopInvitationNeedsBriefIdle_data();
    void desktopInvitationNeedsBriefIdle();
    void ownerSwitchRebindsTheJourney();
    void suspendAndRebind();
    void timerSleepsWhileNothingCanBeOffered();
    void eachMemoryIsARow();
};

void JourneyControllerTest::idleClockWindow_data()
{
    QTest::addColumn<std::optional<quint64>>("idle");
    QTest::addColumn<bool>("brieflyIdle");
    QTest::newRow("unreadable") << std::optional<quint64>() << false;
    QTest::newRow("typing") << std::optional<quint64>(0) << false;
    QTest::newRow("59999 ms") << std::optional<quint64>(59999) << false;
    QTest::newRow("60000 ms") << std::optional<quint64>(60000) << true;
    QTest::newRow("299999 ms") << std::optional<quint64>(299999) << true;
    QTest::newRow("300000 ms") << std::optional<quint64>(300000) << false;
    QTest::newRow("away for days") << std::optional<quint64>(400000000) << false;
}

void JourneyControllerTest::idleClockWindow()
{
    QFETCH(std::optional<quint64>, idle);
    QFETCH(bool, brieflyIdle);
    auto source = std::make_shared<MipoTest::FakeIdleSource>();
    source->idle = idle;
    QCOMPARE(JourneyController::idleClockFor(source)(), brieflyIdle);
}

// A day with the pet: a touch, a stretch played to its end and a breathing session each earn credit;
// then an invitation on the panel is accepted, its dance plays on the pet and is credited when done.
void JourneyControllerTest::simulatedDay()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    QCOMPARE(rig.moments(), 0);

    rig.advance(60);
    QVERIFY(rig.business->touch());
    QCOMPARE(rig.moments(), 1);
    QVERIFY2(rig.controller->feedback().endsWith(kCredited), qPrintable(rig.controller->feedback()));

    rig.advance(60);
    rig.actions->play(QStringLiteral("stretch"));
    QCOMPARE(rig.player()->action(), QStringLiteral("stretch"));
    QCOMPARE(rig.moments(), 1);
    QVERIFY(rig.finishRun());
    QCOMPARE(rig.moments(), 2);
    QVERIFY(rig.controller->feedback().endsWith(kCredited));

    rig.advance(60);
    QSignalSpy breathingDone(rig.business, &LocalBusiness::breathingCompleted);
    rig.controller->startCalm();
    QVERIFY(rig.business->breathingQuiet());
    QVERIFY(rig.stepBusinessUntil([&] { return !breathingDone.isEmpty(); }, 0.25, 1000));
    QCOMPARE(rig.moments(), 3);
    QVERIFY(rig.controller->feedback().endsWith(kCredited));
    rig.actions->stop();
    QVERIFY(rig.waitPresenting());

    rig.advance(60);
    QVERIFY(rig.proposeOnPanel());
    QVERIFY(rig.invitation().value(QStringLiteral("visible")).toBool());
    const QStringList choices = rig.choices();
    QVERIFY2(choices.contains(QStringLiteral("dance")), qPrintable(choices.join(',')));
    rig.controller->invitationDisplayed(rig.invitationId(), rig.invitationGeneration(), QStringLiteral("panel"));
    rig.controller->acceptInvitation(rig.invitationId(), QStringLiteral("dance"), rig.invitationGeneration());
    QCOMPARE(rig.controller->feedback(), kStarted);
    QCOMPARE(rig.player()->action(), QStringLiteral("dance_brimo"));
    QVERIFY(!rig.invitation().value(QStringLiteral("visible")).toBool());
    QVERIFY(rig.finishRun());
    QVERIFY2(rig.moments() == 4, qPrintable(rig.controller->feedback()));
    QVERIFY(rig.controller->feedback().endsWith(kCredited));

    // What the day left is on disk, not only in memory.
    QCOMPARE(journeytest::readObject(rig.journeyFile()).value(QStringLiteral("moments")).toInt(), 4);
}

// Past its 30 s the engine refuses the invitation: the user is told, nothing plays, nothing is written.
void JourneyControllerTest::lateAcceptanceIsRefused()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    QVERIFY(rig.proposeOnPanel());
    const QString id = rig.invitationId();
    const QString generation = rig.invitationGeneration();
    const QString choice = rig.choices().constFirst();
    const quint64 run = rig.player()->runSerial();
    const QByteArray journeyBefore = readBytes(rig.journeyFile());
    const QByteArray memoryBefore = readBytes(rig.memoryFile());

    rig.advance(31);
    rig.controller->acceptInvitation(id, choice, generation);
    QCOMPARE(rig.controller->feedback(), kLate);
    QCOMPARE(rig.player()->runSerial(), run);
    QCOMPARE(rig.player()->action(), QStringLiteral("idle"));
    QVERIFY(!rig.business->breathingQuiet());
    QVERIFY(!rig.invitation().value(QStringLiteral("visible")).toBool());
    QCOMPARE(readBytes(rig.journeyFile()), journeyBefore);
    QCOMPARE(readBytes(rig.memoryFile()), memoryBefore);
}

// The controller's own 30 s timeout withdraws the invitation it was started for and no other.
void JourneyControllerTest::unansweredInvitationIsWithdrawn()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    auto *timeout = rig.controller->findChild<QTimer *>(QStringLiteral("invitationTimeout"));
    QVERIFY(timeout);
    QVERIFY(rig.proposeOnPanel());
    QVERIFY(timeout->isActive());
    QCOMPARE(timeout->interval(), JourneyController::InvitationTimeoutMs);

    QSignalSpy changed(rig.controller, &JourneyController::changed);
    timeout->setInterval(0); // fire now; the handler is what is under test
    QTRY_VERIFY(!timeout->isActive());
    QVERIFY(rig.invitationId().isEmpty());
    QVERIFY(!changed.isEmpty());

    // One dismissed earlier is not dismissed again when its timer fires.
    rig.advance(60);
    QVERIFY(rig.proposeOnPanel());
    rig.controller->dismissInvitation();
    changed.clear();
    QTRY_VERIFY(!timeout->isActive());
    QVERIFY(changed.isEmpty());
}

// At most two invitations a day, one while the pet takes less initiative; past the cap none appears and
// the journey file stays as it was.
void JourneyControllerTest::dailyCap_data()
{
    QTest::addColumn<bool>("lessInitiative");
    QTest::addColumn<int>("cap");
    QTest::newRow("normal") << false << 2;
    QTest::newRow("less initiative") << true << 1;
}

void JourneyControllerTest::dailyCap()
{
    QFETCH(bool, lessInitiative);
    QFETCH(int, cap);
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    if (lessInitiative) {
        rig.business->setLessInitiative(true);
        rig.controller->refresh(); // the drop to less initiative withdraws what was shown
    }
    for (int i = 0; i < cap; ++i) {
        QVERIFY2(rig.proposeOnPanel(), qPrintable(QString::number(i)));
        rig.controller->invitationDisplayed(rig.invitationId(), rig.invitationGeneration(), QStringLiteral("panel"));
        rig.controller->dismissInvitation();
        rig.advance(7200);
    }
    const QByteArray journeyBefore = readBytes(rig.journeyFile());
    QVERIFY(!rig.proposeOnPanel());
    QVERIFY(!rig.invitation().value(QStringLiteral("visible")).toBool());
    QCOMPARE(readBytes(rig.journeyFile()), journeyBefore);
    // The next day brings invitations again.
    rig.advance(86400);
    QVERIFY(rig.proposeOnPanel());
}

// An activity credits only when it ends well: a stretch stopped half way, a run replaced by another,
// a breathing session interrupted.
void JourneyControllerTest::activityEndingBadlyCreditsNothing_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("stretch stopped") << "stop";
    QTest::newRow("stretch replaced by a dance") << "replaced";
    QTest::newRow("stretch paused") << "paused";
    QTest::newRow("breathing interrupted") << "breathing";
}

void JourneyControllerTest::activityEndingBadlyCreditsNothing()
{
    QFETCH(QString, ending);
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    if (ending == QLatin1String("breathing")) {
        rig.controller->startCalm();
        rig.stepBusinessUntil([] { return false; }, 0.25, 40);
        QVERIFY(rig.business->breathingQuiet());
        rig.actions->stop();
        QVERIFY(!rig.business->breathingQuiet());
        rig.stepBusinessUntil([] { return false; }, 0.25, 400);
        QCOMPARE(rig.moments(), 0);
        return;
    }
    rig.actions->play(QStringLiteral("stretch"));
    QSignalSpy completed(rig.player(), &PetPlayback::PetPlaybackController::playbackCompleted);
    if (ending == QLatin1String("stop")) {
        rig.actions->stop();
    } else if (ending == QLatin1String("replaced")) {
        rig.controller->setPanelActive(false);
        rig.application->playRequested(QStringLiteral("dance_brimo")); // not through the facade: no new ticket
    } else {
        rig.player()->pause();
        QTest::qWait(2500);
        rig.player()->resume();
    }
    QTest::qWait(2500);
    QTRY_VERIFY_WITH_TIMEOUT(rig.player()->action() == QLatin1String("idle"), 10000);
    QCOMPARE(rig.moments(), 0);
}

void JourneyControllerTest::reminderConfirmations_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("otherPet");
    QTest::addColumn<bool>("credited");
    QTest::newRow("water") << "water" << false << true;
    QTest::newRow("movement") << "movement" << false << true;
    QTest::newRow("water of another pet") << "water" << true << false;
    QTest::newRow("other kind") << "work" << false << false;
}

void JourneyControllerTest::reminderConfirmations()
{
    QFETCH(QString, kind);
    QFETCH(bool, otherPet);
    QFETCH(bool, credited);
    JourneyRig rig;
    const QString pet = otherPet ? QStringLiteral("11111111-2222-4333-8444-555555555555") : rig.business->petInstanceId();
    emit rig.application->reminders()->confirmedEpisode(kind, QStringLiteral("episode-1"), pet);
    QCOMPARE(rig.moments(), credited ? 1 : 0);
    // One episode is credited once.
    emit rig.application->reminders()->confirmedEpisode(kind, QStringLiteral("episode-1"), pet);
    QCOMPARE(rig.moments(), credited ? 1 : 0);
}

// A key press anywhere in the program withdraws a shown invitation and holds new ones back for 10 s;
// a mouse click does not.
void JourneyControllerTest::keyPressWithdrawsInvitation()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    QVERIFY(rig.proposeOnPanel());
    QObject target;
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &click);
    QVERIFY(!rig.invitationId().isEmpty());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &key);
    QVERIFY(rig.invitationId().isEmpty());
    rig.advance(7200);
    QVERIFY(!rig.proposeOnPanel());
}

// Off the panel an invitation needs the desktop surface, the user's opt-in and a user briefly idle.
void JourneyControllerTest::desktopInvitationNeedsBriefIdle_data()
{
    QTest::addColumn<bool>("surface");
    QTest::addColumn<bool>("optIn");
    QTest::addColumn<quint64>("idleMs");
    QTest::addColumn<bool>("proposed");
    QTest::newRow("briefly idle") << true << true << quint64(90000) << true;
    QTest::newRow("present") << true << true << quint64(1000) << false;
    QTest::newRow("away") << true << true << quint64(600000) << false;
    QTest::newRow("not opted in") << true << false << quint64(90000) << false;
    QTest::newRow("no surface") << false << true << quint64(90000) << false;
}

void JourneyControllerTest::desktopInvitationNeedsBriefIdle()
{
    QFETCH(bool, surface);
    QFETCH(bool, optIn);
    QFETCH(quint64, idleMs);
    QFETCH(bool, proposed);
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    if (optIn)
        QVERIFY(rig.controller->setDesktopInvitationsEnabled(true));
    rig.idle->idle = idleMs;
    rig.controller->setDesktopSurfaceAvailable(surface);
    rig.controller->onTimer();
    QCOMPARE(!rig.invitationId().isEmpty(), proposed);
    if (!proposed)
        return;
    // The bubble's report counts; the panel's does not while the panel is not on screen.
    rig.controller->invitationDisplayed(rig.invitationId(), rig.invitationGeneration(), QStringLiteral("panel"));
    QVERIFY(readBytes(rig.journeyFile()).isEmpty()
            || journeytest::readObject(rig.journeyFile()).value(QStringLiteral("invites")).toArray().isEmpty());
    rig.controller->invitationDisplayed(rig.invitationId(), rig.invitationGeneration(), QStringLiteral("desktop"));
    QCOMPARE(journeytest::readObject(rig.journeyFile()).value(QStringLiteral("invites")).toArray().size(), 1);
    // Once shown it stays while the user comes back to the keyboard's neighbourhood.
    rig.idle->idle = 1000;
    rig.controller->refresh();
    QVERIFY(!rig.invitationId().isEmpty());
}

// Signing in moves the journey to the new owner's scope; the invitation and the feedback go.
void JourneyControllerTest::ownerSwitchRebindsTheJourney()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    rig.advance(60);
    QVERIFY(rig.business->touch());
    QCOMPARE(rig.moments(), 1);
    QVERIFY(rig.proposeOnPanel());
    QVERIFY(!rig.controller->feedback().isEmpty());

    const QString owner = QStringLiteral("social:owner-b");
    const QString pet = rig.business->petInstanceId();
    rig.actions->setOwnerSwitchHandler([&rig, owner](const QString &, const QString &petId, QString *) {
        return rig.business->setOwner(owner, petId);
    });
    QCOMPARE(rig.business->ownerId(), owner);
    QVERIFY(rig.invitationId().isEmpty());
    QVERIFY(rig.controller->feedback().isEmpty());
    QCOMPARE(rig.moments(), 0);
    QCOMPARE(rig.journeyFile(), journeytest::journeyPath(rig.journeyDirectory(), {ActionsRig::ProfileId, owner, pet}));
    rig.advance(60);
    QVERIFY(rig.business->touch());
    QCOMPARE(rig.moments(), 1);
    QCOMPARE(journeytest::readObject(rig.journeyFile()).value(QStringLiteral("moments")).toInt(), 1);
}

// While the profile files are being replaced the journey shows only its error and records nothing;
// a rebind to a usable journey brings it back.
void JourneyControllerTest::suspendAndRebind()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    rig.controller->suspend();
    const QVariantMap unavailable{{QStringLiteral("writable"), false},
                                  {QStringLiteral("error"), QStringLiteral("请先验证所选档案")}};
    QCOMPARE(rig.journey(), unavailable);
    QVERIFY(!rig.controller->setInvitationsEnabled(false));
    QVERIFY(!rig.controller->resetJourney(true));
    rig.advance(60);
    QVERIFY(rig.business->touch());
    rig.controller->onTimer();
    QVERIFY(rig.invitationId().isEmpty());
    QVERIFY(!rig.controller->rebindProfile(QString(), ActionsRig::ProfileId));
    QCOMPARE(rig.journey(), unavailable);

    QVERIFY(rig.controller->rebindProfile(rig.journeyDirectory(), ActionsRig::ProfileId));
    QCOMPARE(rig.moments(), 0);
    rig.advance(60);
    QVERIFY(rig.business->touch());
    QCOMPARE(rig.moments(), 1);

    // A journey directory that cannot hold a journey leaves the controller unavailable with the reason.
    const QString blocked = rig.root.filePath(QStringLiteral("blocked"));
    QVERIFY(journeytest::writeBytes(blocked, "not a folder"));
    QVERIFY(!rig.controller->rebindProfile(blocked + QStringLiteral("/journey"), ActionsRig::ProfileId));
    QCOMPARE(rig.journey(), unavailable);
    QVERIFY(!rig.controller->feedback().isEmpty());
}

// A controller that owns its timer stops it while nothing it does can be seen, and starts it again with
// whatever could make an invitation come or holds a ticket for a completion.
void JourneyControllerTest::timerSleepsWhileNothingCanBeOffered()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    QTemporaryDir folder;
    JourneyController own(folder.path(), JourneyRig::ProfileId, rig.application, rig.business, rig.actions, rig.social,
                          rig.scene, rig.petWindow, rig.preferences, mipo::growth::Clocks::from(rig.clock.clock()),
                          true, nullptr, JourneyController::idleClockFor(rig.idle));
    const QTimer *timer = own.findChild<QTimer *>(QStringLiteral("journeyTimer"));
    QVERIFY(timer->isActive());
    // No surface for desktop invitations and the panel closed: nothing to offer.
    own.onTimer();
    QVERIFY(!timer->isActive());

    own.setPanelActive(true);
    QVERIFY(timer->isActive());
    own.setPanelActive(false);
    QVERIFY(!timer->isActive());

    QVERIFY(own.setDesktopInvitationsEnabled(true));
    own.setDesktopSurfaceAvailable(true);
    QVERIFY(timer->isActive());
    rig.actions->setPetVisible(false);
    QVERIFY(!timer->isActive());
    rig.actions->setPetVisible(true);
    QVERIFY(timer->isActive());
    own.setDesktopSurfaceAvailable(false);
    QVERIFY(!timer->isActive());

    // A played stretch holds a ticket until it completes, which is trusted only after a recent refresh.
    rig.actions->tick();
    rig.actions->play(QStringLiteral("stretch"));
    QVERIFY(timer->isActive());
    QSignalSpy completed(rig.player(), &PetPlayback::PetPlaybackController::playbackCompleted);
    QVERIFY(completed.wait(30000));
    QVERIFY(own.feedback().endsWith(kCredited));
    own.onTimer();
    QVERIFY(!timer->isActive());
    own.shutdown();
}

// The memories reach the panel one row each, newest first: a new one is a row in front, a deleted one
// the removal of its row; the others stay the rows they were. A restart empties the list.
void JourneyControllerTest::eachMemoryIsARow()
{
    JourneyRig rig;
    QVERIFY(rig.waitPresenting());
    QAbstractItemModel *memories = rig.controller->memoryModel();
    QCOMPARE(memories->rowCount(), 0);
    for (int i = 0; i < 2; ++i) {
        rig.advance(120);
        QVERIFY(rig.business->touch());
    }
    const auto idsOf = [](const QVariantList &list) {
        QStringList ids;
        for (const QVariant &memory : list)
            ids.append(memory.toMap().value(QStringLiteral("id")).toString());
        return ids;
    };
    const auto rowIds = [memories] {
        QStringList ids;
        for (int row = 0; row < memories->rowCount(); ++row)
            ids.append(memories->index(row, 0).data(MemoryListModel::Id).toString());
        return ids;
    };
    const QVariantList listed = rig.journey().value(QStringLiteral("memories")).toList();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(rowIds(), idsOf(listed));
    for (int row = 0; row < 2; ++row) {
        const QVariantMap memory = listed.at(row).toMap();
        QCOMPARE(memories->index(row, 0).data(MemoryListModel::Text), memory.value(QStringLiteral("text")));
        QCOMPARE(memories->index(row, 0).data(MemoryListModel::At), memory.value(QStringLiteral("at")));
        QCOMPARE(memories->index(row, 0).data(MemoryListModel::Kind), memory.value(QStringLiteral("kind")));
    }
    const QPersistentModelIndex older(memories->index(1, 0));

    QSignalSpy inserted(memories, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(memories, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(memories, &QAbstractItemModel::modelReset);
    // Touches are credited twice a day; a confirmed water reminder is another kind of moment.
    rig.advance(120);
    emit rig.application->reminders()->confirmedEpisode(QStringLiteral("water"), QStringLiteral("episode-1"),
                                                        rig.business->petInstanceId());
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.constFirst().at(1).toInt(), 0);
    QCOMPARE(older.row(), 2);
    QCOMPARE(rowIds(), idsOf(rig.journey().value(QStringLiteral("memories")).toList()));

    const QString generation = rig.journey().value(QStringLiteral("generation")).toString();
    const QString newest = memories->index(0, 0).data(MemoryListModel::Id).toString();
    QVERIFY(rig.controller->deleteMemory(memories->index(1, 0).data(MemoryListModel::Id).toString(), generation));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.constFirst().at(1).toInt(), 1);
    QCOMPARE(older.row(), 1);
    QCOMPARE(rowIds(), (QStringList {newest, older.data(MemoryListModel::Id).toString()}));
    QCOMPARE(reset.size(), 0);

    QVERIFY(rig.controller->resetJourney(true));
    QCOMPARE(memories->rowCount(), 0);
}

QTEST_MAIN(JourneyControllerTest)
#include "tst_journeycontroller.moc"
