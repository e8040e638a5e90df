#include "tools/devicereceiptmodel.h"
#include "tools/localtools.h"
#include "storage/sha256hex.h"
#include "device/tasks.h"
#include "toolsfixture.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace ToolsFixture;

namespace {

QString shutdownState(const QVariantMap &snapshot)
{
    return snapshot.value(QStringLiteral("shutdown")).toMap().value(QStringLiteral("state")).toString();
}

// Starts a shutdown countdown on the hosted tasks, the way the desktop actions do after a confirmation.
bool startCountdown(LocalTools &tools)
{
    PetDevice::Tasks *tasks = tools.hostedDeviceTasks();
    if (!tasks)
        return false;
    const QVariantMap preview = tasks->previewShutdown(300);
    return !preview.isEmpty() && tasks->confirmShutdown(preview.value(QStringLiteral("id")).toString());
}

} // namespace

// The device tasks that the tools host for their profile, owner and pet: built with the tools, named
// like the tools document, rebuilt with every new session, gone while the tools cannot write.
class TestLocalToolsDeviceTasks : public QObject
{
    Q_OBJECT

private slots:
    void hostsTheTasksOfItsScope();
    void aNewSessionEndsTheTasksAndBuildsNewOnes_data();
    void aNewSessionEndsTheTasksAndBuildsNewOnes();
    void noTasksWhileTheToolsCannotWrite();
    void anInterruptionEndsWhatIsPending();
    void aRecoveredImportBringsTheTasksBack();
    void eachReceiptIsARow();
};

void TestLocalToolsDeviceTasks::hostsTheTasksOfItsScope()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QCOMPARE(profile.deviceTasksBuilt, 1);
    PetDevice::Tasks *tasks = tools.hostedDeviceTasks();
    QVERIFY(tasks);
    QVariantMap snapshot = tools.deviceTasks();
    QCOMPARE(snapshot, tasks->snapshot());
    QVERIFY(snapshot.value(QStringLiteral("supportedFiles")).toBool());
    QVERIFY(snapshot.value(QStringLiteral("shutdownAvailable")).toBool());
    QCOMPARE(snapshot.value(QStringLiteral("device")).toString(), QStringLiteral("test-pc"));
    // Nothing is written before something is asked for.
    QVERIFY(!QFileInfo::exists(profile.directory()));

    // What the tasks announce, the tools announce.
    QSignalSpy changed(&tools, &LocalTools::changed);
    QVERIFY(startCountdown(tools));
    QVERIFY(changed.size() >= 2);
    QCOMPARE(shutdownState(tools.deviceTasks()), QStringLiteral("countdown"));

    // The record lies beside the tools document, under the key that names the document.
    const QString scope = Identity::perPetFileStem(kProfile, QStringLiteral("guest"), kPet);
    QVERIFY(profile.path().endsWith(QStringLiteral("tools-") + scope + QStringLiteral(".json")));
    QFile record(profile.directory() + QStringLiteral("/device-tasks-") + sha256Hex(scope.toUtf8())
                 + QStringLiteral(".json"));
    QVERIFY2(record.open(QIODevice::ReadOnly), qPrintable(record.fileName()));
    QCOMPARE(QJsonDocument::fromJson(record.readAll()).object().value(QLatin1String("scope")).toString(), scope);
    QCOMPARE(profile.executor->submits, 0);
}

void TestLocalToolsDeviceTasks::aNewSessionEndsTheTasksAndBuildsNewOnes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("owner");
    QTest::newRow("the session is renewed") << "renewSession" << "guest";
    QTest::newRow("another owner") << "switchOwner" << "social:owner-b";
    QTest::newRow("another profile folder") << "openProfile" << "guest";
}

void TestLocalToolsDeviceTasks::aNewSessionEndsTheTasksAndBuildsNewOnes()
{
    QFETCH(QString, change);
    QFETCH(QString, owner);
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(startCountdown(tools));
    const QPointer<PetDevice::Tasks> before = tools.hostedDeviceTasks();
    const QString otherFolder = profile.temp.filePath(QStringLiteral("other/tools"));

    QSignalSpy changed(&tools, &LocalTools::changed);
    if (change == QLatin1String("renewSession"))
        tools.renewSession();
    else if (change == QLatin1String("switchOwner"))
        tools.switchOwner(owner, kPet);
    else
        QVERIFY(tools.openProfile(otherFolder, kProfile, QString(), kPet));
    // The session's own announcement, nothing from the tasks that went with the old session.
    QCOMPARE(changed.size(), 1);
    QVERIFY(before.isNull());
    QCOMPARE(profile.deviceTasksBuilt, 2);
    PetDevice::Tasks *after = tools.hostedDeviceTasks();
    QVERIFY(after);
    QCOMPARE(tools.deviceTasks(), after->snapshot());
    QVERIFY(tools.deviceTasks().value(QStringLiteral("shutdownAvailable")).toBool());
    QCOMPARE(profile.executor->submits, 0);

    // The countdown of the old session was cancelled in its record, not left to run out.
    const QString oldRecord = profile.directory() + QStringLiteral("/device-tasks-")
        + sha256Hex(Identity::perPetFileStem(kProfile, QStringLiteral("guest"), kPet).toUtf8()) + QStringLiteral(".json");
    QFile file(oldRecord);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("shutdown")).toObject()
                 .value(QLatin1String("state")).toString(),
             QStringLiteral("cancelled"));
    // The new tasks read the record of their own scope: the same one only when the scope stayed.
    QCOMPARE(shutdownState(tools.deviceTasks()) == QLatin1String("cancelled"), change == QLatin1String("renewSession"));
}

void TestLocalToolsDeviceTasks::noTasksWhileTheToolsCannotWrite()
{
    Profile profile;
    QVERIFY(profile.write(QByteArray("{\"schemaVersion\":")));
    LocalTools &tools = profile.start();
    QVERIFY(!tools.healthy());
    QVERIFY(!tools.hostedDeviceTasks());
    QCOMPARE(tools.deviceTasks(), QVariantMap());
    QCOMPARE(profile.deviceTasksBuilt, 0);

    Profile other;
    LocalTools &unavailable = other.start();
    const QPointer<PetDevice::Tasks> before = unavailable.hostedDeviceTasks();
    QVERIFY(before);
    unavailable.markOwnerUnavailable(QStringLiteral("social:owner-b"), kPet, QStringLiteral("账号档案不可用。"));
    QVERIFY(before.isNull());
    QCOMPARE(unavailable.deviceTasks(), QVariantMap());
    QCOMPARE(other.deviceTasksBuilt, 1);
    unavailable.interruptDeviceTasks();
}

void TestLocalToolsDeviceTasks::anInterruptionEndsWhatIsPending()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(startCountdown(tools));
    QSignalSpy changed(&tools, &LocalTools::changed);
    tools.interruptDeviceTasks();
    QVERIFY(!changed.isEmpty());
    // Once ended, a second interruption has nothing to end.
    const qsizetype announced = changed.size();
    tools.interruptDeviceTasks();
    QCOMPARE(changed.size(), announced);
    const QVariantMap snapshot = tools.deviceTasks();
    QCOMPARE(shutdownState(snapshot), QStringLiteral("cancelled"));
    QVERIFY(!snapshot.value(QStringLiteral("available")).toBool());
    QVERIFY(!snapshot.value(QStringLiteral("shutdownAvailable")).toBool());
    // Still hosted, and nothing new can start until the next session.
    QVERIFY(tools.hostedDeviceTasks());
    QVERIFY(tools.hostedDeviceTasks()->previewShutdown(60).isEmpty());
    QCOMPARE(profile.executor->submits, 0);
}

// An import whose application step and rollback both failed leaves its record; the next start reads
// it and builds no tasks until the recovery has put the tools back in order.
void TestLocalToolsDeviceTasks::aRecoveredImportBringsTheTasksBack()
{
    Profile profile;
    bool applies = false;
    const auto install = [&applies](LocalTools &tools) {
        const auto yes = [](const QVariantMap &, const QVariantMap &, QString *) { return true; };
        const auto asScripted = [&applies](const QVariantMap &, const QVariantMap &, QString *error) {
            *error = QStringLiteral("scripted");
            return applies;
        };
        tools.setSectionHooks(yes, asScripted, asScripted);
    };
    LocalTools &first = profile.start();
    install(first);
    QVERIFY(startCountdown(first));
    const QPointer<PetDevice::Tasks> counting = first.hostedDeviceTasks();
    QVERIFY(first.buildImportPreview({{QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 30}}}}));
    QVERIFY(!first.applyImport(first.configurationPreview().value(QStringLiteral("id")).toString()));
    QVERIFY(first.configurationRecoveryRequired());
    QVERIFY(!first.healthy());

    // Recovered in the same session, the countdown that runs is left alone.
    applies = true;
    QVERIFY2(first.recoverInterruptedImport(), qPrintable(first.status()));
    QCOMPARE(first.hostedDeviceTasks(), counting.data());
    QCOMPARE(shutdownState(first.deviceTasks()), QStringLiteral("countdown"));
    first.hostedDeviceTasks()->cancel();

    applies = false;
    QVERIFY(first.buildImportPreview({{QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 30}}}}));
    QVERIFY(!first.applyImport(first.configurationPreview().value(QStringLiteral("id")).toString()));
    const int built = profile.deviceTasksBuilt;
    LocalTools &next = profile.start();
    install(next);
    QVERIFY(next.configurationRecoveryRequired());
    QVERIFY(!next.hostedDeviceTasks());
    QCOMPARE(next.deviceTasks(), QVariantMap());

    applies = true;
    QVERIFY2(next.recoverInterruptedImport(), qPrintable(next.status()));
    QVERIFY(next.healthy());
    QCOMPARE(profile.deviceTasksBuilt, built + 1);
    QVERIFY(next.hostedDeviceTasks());
    QCOMPARE(next.deviceTasks(), next.hostedDeviceTasks()->snapshot());
    QVERIFY(next.deviceTasks().value(QStringLiteral("shutdownAvailable")).toBool());
    QVERIFY(startCountdown(next));
}

// The receipts of organized files reach the panel one row each: a restore changes its receipt's row and
// no other, and a new receipt is one row more.
void TestLocalToolsDeviceTasks::eachReceiptIsARow()
{
    Profile profile;
    LocalTools &tools = profile.start();
    PetDevice::Tasks *tasks = tools.hostedDeviceTasks();
    QVERIFY(tasks);
    QAbstractItemModel *receipts = tools.deviceReceiptModel();
    QCOMPARE(receipts->rowCount(), 0);
    const auto organize = [&](int item) {
        profile.organizer->items = {DeviceTest::ScriptedOrganizer::item(item)};
        const QVariantMap preview = tasks->previewOrganize({QStringLiteral("/home/u/docs/a")},
                                                           QStringLiteral("/home/u/docs/sorted"));
        return !preview.isEmpty() && tasks->confirmFiles(preview.value(QStringLiteral("id")).toString());
    };
    QVERIFY(organize(1));
    QSignalSpy inserted(receipts, &QAbstractItemModel::rowsInserted);
    QVERIFY(organize(2));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(receipts->rowCount(), 2);

    const QVariantList listed = tools.deviceTasks().value(QStringLiteral("receipts")).toList();
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = receipts->index(row, 0);
        QCOMPARE(index.data(DeviceReceiptModel::Id), listed.at(row).toMap().value(QStringLiteral("id")));
        QCOMPARE(index.data(DeviceReceiptModel::Created), listed.at(row).toMap().value(QStringLiteral("created")));
    }
    const QPersistentModelIndex first(receipts->index(0, 0));
    const QPersistentModelIndex second(receipts->index(1, 0));
    const QVariant secondItems = second.data(DeviceReceiptModel::Items);

    QSignalSpy edits(receipts, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(receipts, &QAbstractItemModel::modelReset);
    const QVariantMap restore = tasks->previewRestore(first.data(DeviceReceiptModel::Id).toString());
    QVERIFY(!restore.isEmpty());
    QVERIFY(tasks->confirmFiles(restore.value(QStringLiteral("id")).toString()));
    QVERIFY(!edits.isEmpty());
    for (const QList<QVariant> &edit : std::as_const(edits))
        QCOMPARE(edit.at(0).toModelIndex().row(), 0);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(first.row(), 0);
    QCOMPARE(second.row(), 1);
    QCOMPARE(first.data(DeviceReceiptModel::Items).toList().constFirst().toMap().value(QStringLiteral("state")),
             QVariant(QStringLiteral("restored")));
    QCOMPARE(second.data(DeviceReceiptModel::Items), secondItems);
}

QTEST_GUILESS_MAIN(TestLocalToolsDeviceTasks)
#include "tst_localtoolsdevicetasks.moc"
