/*
 * Crash-recovery test that runs its own executable again as a child process, which organizes four
 * files and kills itself with SIGKILL at a chosen point, either around one move or inside one
 * commit of the record save. The parent then starts a fresh Tasks on the same record folder. It
 * checks the single receipt's item states and that each file sits whole, with its original inode,
 * in exactly one of its two places. It also checks that no save leftover survives and that the
 * items recorded as moved can be restored. main picks child or test run by the first argument.
 */
#include "devicefixture.h"
#include "storage/statefile.h"

#include <QtCore/QProcess>
#include <QTest>

#include <csignal>

using namespace DeviceTest;
using PetDevice::Tasks;

namespace {

// Parent and child both pass this to recordPath and Tasks, so they must agree on it to read and
// write the same record file.
const QString kScope = QStringLiteral("7a9c1e3b5d7f9a1c3e5b7d9f1a3c5e7b9d1f3a5c7e9b1d3f5a7c9e1b3d5f7a9c");
// When this is the first argument, main runs runChild instead of the tests; runChild drops it and
// the program path with mid(2).
const char *kChildSwitch = "--organize-child";

QByteArray contentOf(int index)
{
    // Each file gets distinct content and size, so a swapped or partial file is caught: index 2
    // gives "payload 2" followed by 4098 bytes of 'm'.
    return QByteArray("payload ") + QByteArray::number(index) + QByteArray(4096 + index, char('k' + index));
}

// Lets the real plan move, but kills this process right before or right after one move.
class KillingOrganizer : public PetDevice::Organizer
{
public:
    // victim is the plan item index whose move triggers the kill; beforeMove chooses which side of
    // the move the kill lands on.
    KillingOrganizer(std::shared_ptr<PetDevice::Organizer> inner, bool beforeMove, int victim)
        : m_inner(std::move(inner)), m_beforeMove(beforeMove), m_victim(victim)
    {
    }
    bool supported() const override { return m_inner->supported(); }
    std::unique_ptr<PetDevice::MovePlan> planOrganize(const QStringList &files, const QString &target,
                                                      QString &error) override
    {
        // A refused plan stays null with the inner error kept; only an accepted plan is wrapped.
        auto plan = m_inner->planOrganize(files, target, error);
        return plan ? std::make_unique<Plan>(std::move(plan), m_beforeMove, m_victim) : nullptr;
    }
    std::unique_ptr<PetDevice::MovePlan> planRestore(const QVariantMap &item, QString &error) override
    {
        // Restore plans are passed through unwrapped, so the fresh start's restore in the parent
        // is never killed.
        return m_inner->planRestore(item, error);
    }

private:
    class Plan : public PetDevice::MovePlan
    {
    public:
        Plan(std::unique_ptr<PetDevice::MovePlan> inner, bool beforeMove, int victim)
            : m_inner(std::move(inner)), m_beforeMove(beforeMove), m_victim(victim)
        {
        }
        QVariantList items() const override { return m_inner->items(); }
        // With beforeMove the process dies before the inner move, so the file is still at its
        // source; otherwise the move completes and the process dies before Tasks sees the result.
        // SIGKILL cannot be caught, so no cleanup or destructor runs in either case.
        PetDevice::MoveResult moveItem(int index) override
        {
            if (index == m_victim && m_beforeMove)
                ::raise(SIGKILL);
            const PetDevice::MoveResult result = m_inner->moveItem(index);
            if (index == m_victim)
                ::raise(SIGKILL);
            return result;
        }

    private:
        std::unique_ptr<PetDevice::MovePlan> m_inner;
        bool m_beforeMove;
        int m_victim;
    };

    std::shared_ptr<PetDevice::Organizer> m_inner;
    bool m_beforeMove;
    int m_victim;
};

// The child: organizes the files and is killed at the point its arguments name.
// Arguments: mode ("beforeMove", "afterMove" or "inSave"), index, home, record folder, target, files...
int runChild(int argc, char **argv)
{
    // Needed for arguments() and for any Qt code the organizer and Tasks run in the child.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    const QString mode = args.at(0);
    const int index = args.at(1).toInt();
    PetDevice::MoveScope scope = PetDevice::MoveScope::forHome(args.at(2));
    // Lets the organizer accept a home on tmpfs, one of the file systems a ScratchHome may be
    // created on.
    scope.acceptTmpfs = true;
    const QString recordDir = args.at(3);
    const QString target = args.at(4);
    const QStringList files = args.mid(5);

    std::shared_ptr<PetDevice::Organizer> organizer = PetDevice::makeLinuxOrganizer(scope);
    // In inSave mode the kill comes from the save hook instead, so the organizer stays unwrapped.
    if (mode != QLatin1String("inSave"))
        organizer = std::make_shared<KillingOrganizer>(organizer, mode == QLatin1String("beforeMove"), index);
    const QString path = recordPath(recordDir, kScope);
    int commits = 0;
    // Killed inside a save, after its temporary file was written and before it replaced the record.
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &on) {
        if (mode == QLatin1String("inSave") && on == path && step == StateFile::Step::Commit && ++commits == index)
            ::raise(SIGKILL);
        return false;
    });
    FakeClock clock;
    Tasks tasks(recordDir, kScope, organizer, std::make_shared<FakeExecutor>(), clock.clock());
    const QVariantMap preview = tasks.previewOrganize(files, target);
    // Exit codes 3 and 4 are normal exits; the parent requires CrashExit, so either one fails the
    // test.
    if (preview.isEmpty())
        return 3;
    tasks.confirmFiles(preview.value("id").toString());
    return 4; // never reached when the kill point lies in the run
}

} // namespace

class TestOrganizerRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRunLeavesEveryFileInOnePlace_data();
    void killedRunLeavesEveryFileInOnePlace();
};

void TestOrganizerRecovery::killedRunLeavesEveryFileInOnePlace_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QList<bool>>("moved");

    // Item 1's intent was saved but its move never ran: the restart reports it unknown and the
    // file is still at its source.
    QTest::newRow("killed between the intent and the move")
        << "beforeMove" << 1 << QStringList{"moved", "unknown", "planned", "planned"} << QList<bool>{true, false, false, false};
    QTest::newRow("killed between the move and the outcome")
        << "afterMove" << 1 << QStringList{"moved", "unknown", "planned", "planned"} << QList<bool>{true, true, false, false};
    // The kill lands in commit 3, before it replaced the record, so the record still says planned
    // for item 1 and the file is untouched.
    QTest::newRow("killed while the intent was being saved")
        << "inSave" << 3 << QStringList{"moved", "planned", "planned", "planned"} << QList<bool>{true, false, false, false};
    // Commit 4 carries item 1's outcome: the move happened and only the intent survived, so the
    // item is unknown yet the file sits at the target.
    QTest::newRow("killed while the outcome was being saved")
        << "inSave" << 4 << QStringList{"moved", "unknown", "planned", "planned"} << QList<bool>{true, true, false, false};
    // Index 3 is the last of four items: three moves complete and only the fourth is left unknown
    // at its source.
    QTest::newRow("killed before the last move")
        << "beforeMove" << 3 << QStringList{"moved", "moved", "moved", "unknown"} << QList<bool>{true, true, true, false};
}

void TestOrganizerRecovery::killedRunLeavesEveryFileInOnePlace()
{
    QFETCH(QString, mode);
    QFETCH(int, index);
    QFETCH(QStringList, states);
    QFETCH(QList<bool>, moved);

    ScratchHome home;
    // Fails instead of skipping when no usable scratch folder exists.
    QVERIFY2(home.isValid(), "no temporary folder on ext4, XFS, Btrfs or tmpfs with birth times");
    QStringList files;
    QList<quint64> inodes;
    for (int i = 0; i < 4; ++i) {
        files << home.file(QStringLiteral("photos/%1.jpg").arg(i), contentOf(i));
        // The inodes show later that each file was renamed, never copied.
        inodes << inodeOf(files.last());
    }
    const QString sorted = home.folder(QStringLiteral("photos/trip"));
    const QString recordDir = home.outside(QStringLiteral("tools"));
    const auto targetOf = [&](int i) { return QDir(sorted).filePath(QFileInfo(files.at(i)).fileName()); };

    QProcess child;
    // Runs this same test executable as the child; main routes it by kChildSwitch.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{QString::fromLatin1(kChildSwitch), mode, QString::number(index), home.home(),
                                   recordDir, sorted}
                       + files);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start();
    QVERIFY(child.waitForFinished(30000));
    // CrashExit proves the SIGKILL fired and not one of runChild's normal returns.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString recordName = QFileInfo(recordPath(recordDir, kScope)).fileName();
    // Everything in the record folder except the record and its lock file, i.e. files a killed
    // save left behind.
    const auto saveLeftovers = [&] {
        QStringList names = QDir(recordDir).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(recordName);
        names.removeAll(recordName + QStringLiteral(".lock"));
        return names;
    };
    // A save killed before its rename leaves no partial record in its place: at most its save file beside
    // it, which the next start removes.
    QVERIFY(saveLeftovers().size() <= 1);
    for (const QString &name : saveLeftovers())
        QVERIFY2(name.startsWith(recordName + QLatin1Char('.')) && name.size() == recordName.size() + 7, qPrintable(name));

    // A fresh start settles the interrupted item.
    FakeClock clock;
    // A plain organizer without kill points; constructing Tasks is what settles the interrupted
    // item.
    Tasks tasks(recordDir, kScope, PetDevice::makeLinuxOrganizer(home.scope()), std::make_shared<FakeExecutor>(),
                clock.clock());
    const QVariantMap snapshot = tasks.snapshot();
    QVERIFY(snapshot.value("available").toBool());
    const QVariantList receipts = snapshot.value("receipts").toList();
    QCOMPARE(receipts.size(), 1);
    const QVariantList items = receipts.first().toMap().value("items").toList();
    // The receipts shown must equal those read back from the record file, so the settled states
    // were saved and not only shown.
    QCOMPARE(shownReceipts(parsed(TestFiles::read(recordPath(recordDir, kScope))).value("receipts").toList()), receipts);
    // The fresh start must also have removed any save leftover.
    QCOMPARE(saveLeftovers(), QStringList());

    for (int i = 0; i < 4; ++i) {
        const QVariantMap item = items.at(i).toMap();
        QCOMPARE(item.value("state").toString(), states.at(i));
        if (states.at(i) == QLatin1String("unknown"))
            QCOMPARE(item.value("message").toString(), QStringLiteral("上次操作中断；请在文件管理器核实，禁止自动重试。"));
        // Exactly one place holds the file, whole and the same inode; the other place is empty.
        const QString place = moved.at(i) ? targetOf(i) : files.at(i);
        const QString other = moved.at(i) ? files.at(i) : targetOf(i);
        QCOMPARE(TestFiles::read(place), contentOf(i));
        QCOMPARE(inodeOf(place), inodes.at(i));
        QVERIFY(!QFileInfo::exists(other));
    }

    // What the receipt says was moved can be moved back; the unknown item is left to the user.
    const QVariantMap restore = tasks.previewRestore(receipts.first().toMap().value("id").toString());
    // Only moved items are offered back; planned and unknown ones are not, e.g. three for the last
    // row.
    QCOMPARE(restore.value("items").toList().size(), int(states.count(QStringLiteral("moved"))));
    QVERIFY(tasks.confirmFiles(restore.value("id").toString()));
    for (int i = 0; i < 4; ++i) {
        if (states.at(i) == QLatin1String("moved")) {
            QCOMPARE(TestFiles::read(files.at(i)), contentOf(i));
            QCOMPARE(inodeOf(files.at(i)), inodes.at(i));
        }
    }
}

int main(int argc, char **argv)
{
    // Checked before any QCoreApplication is made, because runChild constructs its own.
    if (argc > 1 && qstrcmp(argv[1], kChildSwitch) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestOrganizerRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_organizerecovery.moc"
