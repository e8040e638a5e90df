/*
 * Exercises LocalBusiness against a temporary directory and fake clocks. It covers the directory
 * and identity checks in the constructor, rebind and setOwner, and owner switches that start a new
 * generation. It also covers the stopped state that follows a failed or contested save, and the
 * state carried across destruction and restart. init() gives every test function a fresh
 * QTemporaryDir and reset FakeClocks, so no state file carries over between cases. To force the
 * model to stop writing, a test holds the StateFile lock from outside. It then checks that the
 * model reports kStopped, refuses writes and leaves the file as it was.
 */
#include "businesstestsupport.h"

#include "storage/statefile.h"

#include <QtTest/QSignalSpy>

using namespace BusinessTest;

namespace {

// Error text the model reports once a save fails or the state file's lock is held elsewhere; tests
// compare it verbatim with model.error() after a refused flush.
const QString kStopped = QStringLiteral("本地记录保存失败或被另一会话修改，已停止写入并保留原文件。");

} // namespace

class TestLocalBusiness : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void constructorChecksIdentities_data();
    void constructorChecksIdentities();
    void relativeDirectoryIsMadeAbsoluteButRefusedByRebind();
    void identitySwitchArguments_data();
    void identitySwitchArguments();
    void sameOwnerChangesNothingEvenWhenStopped();
    void rebindSameIdentityReloadsOnlyWhenStopped();
    void ownerUnavailableWritesNothing();
    void identitySwitchStartsNewGeneration();
    void destructorSavesWithoutMovingWallTimeBack();
    void restartKeepsState();
    void restingPetSleepsButKeepsItsAppointments();

private:
    // Recreated in init(), so each test function starts from an empty temporary tree and the
    // previous one is dropped.
    std::unique_ptr<QTemporaryDir> m_temp;
    // State directory inside the temporary tree; each model in these tests points at it or at a
    // sibling with a suffix.
    QString m_dir;
    // Reset per test so both clocks start from the FakeClocks defaults; tests move them by hand
    // with advance or by writing through mono and wall.
    FakeClocks m_clocks;
};

void TestLocalBusiness::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

void TestLocalBusiness::constructorChecksIdentities_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("profileId");
    QTest::addColumn<QString>("petId");
    QTest::addColumn<bool>("accepted");
    // 512 characters is the longest identity accepted; here profile and pet are both at that limit
    // in one construction.
    const QString longest(512, u'p');
    QTest::newRow("512 characters") << "b" << longest << longest << true;
    // One character past the limit is refused for either identity.
    QTest::newRow("513-character profile") << "b" << QString(513, u'p') << "pet" << false;
    QTest::newRow("513-character pet") << "b" << "profile" << QString(513, u'p') << false;
    QTest::newRow("empty profile") << "b" << QString() << "pet" << false;
    QTest::newRow("empty pet") << "b" << "profile" << QString() << false;
    // The literal keeps its embedded NUL, so the id has a NUL in the middle rather than ending at
    // "pro".
    QTest::newRow("NUL in profile") << "b" << QStringLiteral("pro\0file") << "pet" << false;
    QTest::newRow("NUL in pet") << "b" << "profile" << QString(QStringLiteral("pet") + QChar(u'\0')) << false;
    // An empty directory is refused even when both identities are valid.
    QTest::newRow("empty directory") << QString() << "profile" << "pet" << false;
}

void TestLocalBusiness::constructorChecksIdentities()
{
    QFETCH(QString, directory);
    QFETCH(QString, profileId);
    QFETCH(QString, petId);
    QFETCH(bool, accepted);
    // An empty directory stays empty instead of becoming the temporary root, so the last row
    // really passes an empty string; other rows get an absolute folder under the root.
    const QString folder = directory.isEmpty() ? directory : m_temp->path() + QLatin1Char('/') + directory;
    try {
        // Construction either succeeds for accepted rows or throws std::invalid_argument with the
        // fixed message checked below.
        LocalBusiness model(folder, profileId, petId, m_clocks.clocks());
        QVERIFY(accepted);
        QVERIFY(model.writable());
    } catch (const std::invalid_argument &error) {
        QVERIFY(!accepted);
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("LocalBusiness requires local directory, profile and pet identities"));
        // A refused construction must not create anything: the temporary root still lists no
        // entries.
        QCOMPARE(entries(m_temp->path()), QStringList());
    }
}

void TestLocalBusiness::relativeDirectoryIsMadeAbsoluteButRefusedByRebind()
{
    // The working directory is process-wide, so it is saved here and set back after the model is
    // gone.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_temp->path()));
    {
        // The relative path with ./, .. and a trailing slash is resolved against the current
        // directory and cleaned, so the state file lands under <temp>/profile/business.
        LocalBusiness model(QStringLiteral("./profile/../profile/business/"), profile, pet, m_clocks.clocks());
        QVERIFY(QFile::exists(statePath(m_temp->path() + QStringLiteral("/profile/business"))));
        QSignalSpy changed(&model, &LocalBusiness::changed);
        // rebind refuses a relative directory even when it names the same folder, and emits no
        // changed signal.
        QVERIFY(!model.rebind(QStringLiteral("profile/business"), profile, QString(), pet));
        QCOMPARE(changed.count(), 0);
        // An absolute spelling of the same folder with a doubled slash and a trailing slash is
        // accepted.
        QVERIFY(model.rebind(m_temp->path() + QStringLiteral("/profile//business/"), profile, QString(), pet));
    }
    QVERIFY(QDir::setCurrent(previous));
}

void TestLocalBusiness::identitySwitchArguments_data()
{
    QTest::addColumn<QString>("ownerId");
    QTest::addColumn<QString>("petId");
    QTest::addColumn<bool>("accepted");
    // Owner ids share the 512-character limit and the NUL check of the profile and pet ids.
    QTest::newRow("512-character owner") << QString(512, u'o') << pet << true;
    QTest::newRow("513-character owner") << QString(513, u'o') << pet << false;
    QTest::newRow("NUL in owner") << QString(QStringLiteral("own") + QChar(u'\0')) << pet << false;
    // An empty owner selects the record without an owner; the pet changes to pet-b so the identity
    // differs from the current one.
    QTest::newRow("empty owner, other pet") << QString() << "pet-b" << true;
    // The pet id must not be empty in a switch.
    QTest::newRow("empty pet") << "account" << QString() << false;
    QTest::newRow("513-character pet") << "account" << QString(513, u'p') << false;
}

void TestLocalBusiness::identitySwitchArguments()
{
    QFETCH(QString, ownerId);
    QFETCH(QString, petId);
    QFETCH(bool, accepted);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QString generation = model.generation();
    QSignalSpy changed(&model, &LocalBusiness::changed);
    // An accepted switch emits changed, adopts the new owner and pet and starts a new generation;
    // a refused one keeps the empty owner, the original pet and the old generation.
    QCOMPARE(model.setOwner(ownerId, petId), accepted);
    QCOMPARE(changed.isEmpty(), !accepted);
    QCOMPARE(model.ownerId(), accepted ? ownerId : QString());
    QCOMPARE(model.petInstanceId(), accepted ? petId : pet);
    QCOMPARE(model.generation() == generation, !accepted);

    // rebind applies the same argument checks: a second model is rebound to a fresh directory, and
    // the state file for the requested identity exists only when the switch was accepted.
    LocalBusiness other(m_dir + QStringLiteral("-2"), profile, pet, m_clocks.clocks());
    QCOMPARE(other.rebind(m_dir + QStringLiteral("-3"), profile, ownerId, petId), accepted);
    QCOMPARE(QFile::exists(statePath(m_dir + QStringLiteral("-3"), ownerId, profile, petId)), accepted);
}

void TestLocalBusiness::sameOwnerChangesNothingEvenWhenStopped()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // The first switch to this owner creates the account record's own file.
    QVERIFY(model.setOwner(QStringLiteral("account"), pet));
    const QString path = statePath(m_dir, QStringLiteral("account"));
    const QByteArray saved = readAll(path);
    // Time moves on 400 s so that any save would change the file; the repeated switch must neither
    // save nor emit.
    m_clocks.advance(400);
    QSignalSpy changed(&model, &LocalBusiness::changed);
    QVERIFY(model.setOwner(QStringLiteral("account"), pet));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(readAll(path), saved);

    // Holding the file's lock from outside makes the next flush fail and puts the model into the
    // stopped state.
    StateFile::Lock lock(StateFile::lockPath(path));
    QCOMPARE(lock.tryLock(), StateFile::Status::Ok);
    QVERIFY(!model.flush());
    QCOMPARE(model.error(), kStopped);
    // Even while stopped, a switch to the same owner and pet returns true without reloading: the
    // model stays unwritable and emits nothing.
    QVERIFY(model.setOwner(QStringLiteral("account"), pet));
    QVERIFY(!model.writable());
    QCOMPARE(changed.count(), 0);
}

void TestLocalBusiness::rebindSameIdentityReloadsOnlyWhenStopped()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QString generation = model.generation();
    // Rebinding to the identical directory and identity while writable keeps the current
    // generation.
    QVERIFY(model.rebind(m_dir, profile, QString(), pet));
    QCOMPARE(model.generation(), generation);

    const QString path = statePath(m_dir);
    {
        // The lock lives only in this block; once it is released the rebind below can load the
        // file again.
        StateFile::Lock lock(StateFile::lockPath(path));
        QCOMPARE(lock.tryLock(), StateFile::Status::Ok);
        // The touch cannot be saved while the lock is held, so it fails and stops the model.
        QVERIFY(!model.touch());
        QVERIFY(!model.writable());
    }
    QSignalSpy changed(&model, &LocalBusiness::changed);
    // With the lock gone, rebinding to the same identity reloads from disk, clears the error,
    // starts a new generation and emits changed exactly once.
    QVERIFY(model.rebind(m_dir, profile, QString(), pet));
    QVERIFY(model.writable());
    QVERIFY(model.error().isEmpty());
    QVERIFY(model.generation() != generation);
    QCOMPARE(changed.count(), 1);
    // The touch that could not be saved was not written.
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 0);
}

void TestLocalBusiness::ownerUnavailableWritesNothing()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // This touch is saved, so the guest file counts one interaction.
    QVERIFY(model.touch());
    m_clocks.advance(60);
    // A work plan is saved as well, so the directory holds the ordinary guest record before the
    // owner becomes unavailable.
    QVERIFY(model.setWorkPlan(QVariantMap {{"periods", QVariantList {QVariantMap {{"start", 540}, {"end", 1080}, {"enabled", true}}}},
                                           {"weekdays", QVariantList {2, 3, 4, 5, 6}}}));
    // Directory listing kept to prove later that nothing is added or removed.
    const QStringList before = entries(m_dir);

    QSignalSpy changed(&model, &LocalBusiness::changed);
    // Marks account/pet-b unavailable with a custom message: the model shows that identity with
    // default values and stops writing, without touching the guest file.
    model.setOwnerUnavailable(QStringLiteral("account"), QStringLiteral("pet-b"), QStringLiteral("账号记录不可用"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!model.writable());
    QCOMPARE(model.error(), QStringLiteral("账号记录不可用"));
    QCOMPARE(model.ownerId(), QStringLiteral("account"));
    QCOMPARE(model.petInstanceId(), QStringLiteral("pet-b"));
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 0);
    QCOMPARE(model.routine().value(QStringLiteral("status")).toString(), QStringLiteral("unconfigured"));
    // Defaults: no interactions, an unconfigured routine and three simulation icons.
    QCOMPARE(model.simulation().value(QStringLiteral("icons")).toList().size(), 3);

    m_clocks.advance(60);
    // Every write path is refused while unavailable; the listing and the guest file's count of 1
    // stay as they were.
    QVERIFY(!model.flush());
    QVERIFY(!model.touch());
    QVERIFY(!model.setBreathingMinutes(5));
    QCOMPARE(entries(m_dir), before);
    QCOMPARE(stateDevelopment(statePath(m_dir)).value(QStringLiteral("interactionCount")).toInt(), 1);

    // Switching to another pet of the same owner leaves the unavailable state and creates that
    // record's file.
    QVERIFY(model.setOwner(QStringLiteral("account"), QStringLiteral("pet-c")));
    QVERIFY(model.writable());
    QVERIFY(QFile::exists(statePath(m_dir, QStringLiteral("account"), profile, QStringLiteral("pet-c"))));
}

void TestLocalBusiness::identitySwitchStartsNewGeneration()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.startBreathing(1);
    // Event made under the guest record's generation; after the switch it must be refused.
    const QVariantMap oldEvent = model.makeEvent(QStringLiteral("soothe"), QStringLiteral("localUI"));
    model.resetBreathing();
    QVERIFY(model.touch());
    QSignalSpy started(&model, &LocalBusiness::breathingStarted);
    // breathingStarted carries the generation as its second argument.
    model.startBreathing(2);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(1).toString(), model.generation());
    QSignalSpy interrupted(&model, &LocalBusiness::breathingInterrupted);

    // The owner switch interrupts the running session with the arguments it started with, and
    // resets breathing, feedback and simulation state for the new record.
    QVERIFY(model.setOwner(QStringLiteral("account"), pet));
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(interrupted.at(0), started.at(0));
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    QVERIFY(!model.breathingQuiet());
    QVERIFY(model.feedback().isEmpty());
    QCOMPARE(model.simulation().value(QStringLiteral("status")).toString(),
             QStringLiteral("会话已切换：模拟授权失效，旧账号记录留在原归属。"));
    // The old generation's event is refused, so the new record keeps zero interactions and the
    // default length of 3 minutes.
    QVERIFY(!model.applyEvent(oldEvent));
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 0);
    QCOMPARE(model.breathing().value(QStringLiteral("minutes")).toInt(), 3);

    // Back to the guest record: the touch and the 2-minute length are still there.
    QVERIFY(model.setOwner(QString(), pet));
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 1);
    QCOMPARE(model.breathing().value(QStringLiteral("minutes")).toInt(), 2);
}

void TestLocalBusiness::destructorSavesWithoutMovingWallTimeBack()
{
    const QString path = statePath(m_dir);
    // Wall time at construction; the saved wall time must not fall below it.
    const double firstWall = *m_clocks.wall;
    int changes = 0;
    {
        LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
        QObject::connect(&model, &LocalBusiness::changed, [&changes] { ++changes; });
        *m_clocks.mono += 90;
        *m_clocks.wall -= 3600;
    }
    // Destruction saves without emitting changed.
    QCOMPARE(changes, 0);
    const QJsonObject saved = stateDevelopment(path);
    // Logical time follows the 90 s of monotonic time, while the wall clock that went back an hour
    // is stored as its earlier, larger value.
    QCOMPARE(saved.value(QStringLiteral("logicalTime")).toDouble(), 90.0);
    QCOMPARE(saved.value(QStringLiteral("savedWallTime")).toDouble(), firstWall);
}

void TestLocalBusiness::restartKeepsState()
{
    {
        LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
        // Vitality 80, one play, a 5-minute breathing length and an off-work time at 18:30, all
        // saved when the model is destroyed below.
        model.setVitality(80);
        QVERIFY(model.play());
        QVERIFY(model.setBreathingMinutes(5));
        QVERIFY(model.setOffWorkTimes(QVariantList {QVariantMap {{"hour", 18}, {"minute", 30}, {"enabled", true}}}));
        *m_clocks.mono += 60;
        *m_clocks.wall += 60;
    }
    // Two hours off, and the machine restarted: the monotonic clock began again.
    *m_clocks.mono = 5;
    *m_clocks.wall += 7200;
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    const QVariantMap development = model.development();
    // After the restart vitality reads 80.3, not the 80 that was set.
    QCOMPARE(development.value(QStringLiteral("vitality")).toDouble(), 80.3);
    QCOMPARE(development.value(QStringLiteral("interactionCount")).toInt(), 1);
    // Logical time adds the 60 s before shutdown to the 7200 s of wall time while off, without
    // using the monotonic clock that restarted at 5.
    QCOMPARE(development.value(QStringLiteral("logicalTime")).toDouble(), 60.0 + 7200);
    // Joy reads 0 after the two hours away.
    QCOMPARE(development.value(QStringLiteral("joy")).toDouble(), 0.0);
    QCOMPARE(development.value(QStringLiteral("dailyCounts")).toMap().value(QStringLiteral("play")).toInt(), 1);
    QCOMPARE(model.breathing().value(QStringLiteral("minutes")).toInt(), 5);
    // The remaining text shows the full 5-minute length, since no session was running.
    QCOMPARE(model.breathing().value(QStringLiteral("remainingText")).toString(), QStringLiteral("05:00"));
    QCOMPARE(model.routine().value(QStringLiteral("offWorkTimes")).toList().size(), 1);
}

// With its own timer and clocks that run in real time: a pet with nothing to do does not tick every
// second, yet the off-work line still comes right after its minute begins, and a touch brings the
// ticks back while the record decays.
void TestLocalBusiness::restingPetSleepsButKeepsItsAppointments()
{
    // One real elapsed timer drives both clocks, so they advance together in real time.
    QElapsedTimer real;
    real.start();
    // The wall clock starts 1.5 s before a whole minute, which is when the 18:00 off-work time
    // falls due.
    const double start = wallAt(QStringLiteral("2026-03-23T17:59:58.500+01:00"));
    auto ticks = std::make_shared<int>(0);
    // Every read of the monotonic clock is counted, which measures how often the model wakes.
    LocalBusiness::Clocks clocks {[&real, ticks] {
                                      ++*ticks;
                                      return 1000.0 + double(real.nsecsElapsed()) / 1e9;
                                  },
                                  [&real, start] { return start + double(real.nsecsElapsed()) / 1e9; }, true};
    LocalBusiness model(m_dir, profile, pet, std::move(clocks));
    QVERIFY(model.setOffWorkTimes(QVariantList {QVariantMap {{"hour", 18}, {"minute", 0}, {"enabled", true}}}));
    // The off-work line appears once the wall clock reaches the minute, about 1.5 s in, hence the
    // check that at least 1500 ms have passed.
    QTRY_COMPARE_WITH_TIMEOUT(model.feedback(), QStringLiteral("人，下班啦！快跟咪走。"), 4000);
    QVERIFY(real.elapsed() >= 1500);

    // The next minute is almost a minute away and no line is due: the timer sleeps.
    QTest::qWait(100);
    // Reads counted once the timer has settled after the line.
    const int asleep = *ticks;
    QTest::qWait(2500);
    QCOMPARE(*ticks, asleep);

    QSignalSpy changed(&model, &LocalBusiness::changed);
    // The touch raises joy, which must bring the timer back.
    QVERIFY(model.touch());
    QVERIFY(model.development().value(QStringLiteral("joy")).toDouble() > 0);
    const int touched = changed.count();
    // The joy decays visibly at every tick of the idle rate.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= touched + 2, 3500);
}

MIPO_BUSINESS_TEST_MAIN(TestLocalBusiness)
#include "tst_localbusiness.moc"
