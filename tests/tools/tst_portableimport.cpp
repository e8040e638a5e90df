/*
 * Checks that a shared configuration moves between profiles through a preview and a confirmed
 * apply, and that the apply behaves as a transaction that a restart can finish or undo. Each test
 * builds one or more App objects over a folder in a fresh temporary directory, so stopping and
 * starting an App rereads only what reached the disk. Shared text is built by envelope() around
 * section maps made with sharedItem, sharedShortcuts and importedSections. Interruptions come from
 * stopsAt, which forks and ends the child at a chosen state-file step. The parent then starts a
 * fresh App and checks what recovery finds there.
 */
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "fakeidlesource.h"
#include "faketools.h"
#include "profile/corebackuppackage.h"
#include "storage/statefile.h"
#include "sectionappliers.h"
#include "testgraph.h"
#include "tools/cloudwhitelist.h"
#include "toolsfixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace ToolsFixture;
using StateFile::Step;

namespace {

// Status expected for every row whose envelope itself is refused: another format, a version other
// than the number 1, another purpose, an extra top-level key, or no portable sections.
const QString kEnvelope = QStringLiteral("仅支持版本 1 的白名单分享配置；旧版完整备份在迁移阶段单独处理。");
// Status expected whenever applyImport is given an id that no longer matches the current preview,
// as stalePreviewsAreRefused checks after each kind of change.
const QString kStale = QStringLiteral("配置或会话已变化，请重新预览后导入。");
// Status expected when the shared shortcut section holds a local target or repeats an item or
// group id; cloudCopyRefusedByTheRestore expects it with a bracketed detail appended.
const QString kShared = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");
// Exit code of a forked child stopped by the fault hook. Because it differs from 0, the parent can
// tell a stop from a run to the end; a crash also counts as not stopped.
constexpr int kStopped = 70;

// One profile of the program with the stores an import touches, started from what is on disk: the
// program's object graph without content, services or timers.
struct App
{
    // Builds at once, so a new App reads whatever earlier Apps left in the same root.
    explicit App(const QString &root) : root(root) { start(); }
    ~App() { stop(); }

    // Tears down in reverse of start(): the appliers first, since they were built from the models'
    // actions and tools, then the graph, then the models. A second call finds appliers null and
    // adds nothing.
    void stop()
    {
        // The appliers' counter is folded into restores before they are dropped, so restores
        // totals across restarts; stopAtEveryStep expects 1 after a recovery followed by
        // app.start().
        if (appliers)
            restores += appliers->restores;
        appliers.reset();
        graph.reset();
        models = {};
    }
    void start()
    {
        // Calling stop() first lets start() act as a restart that reads the stores afresh from
        // disk.
        stop();
        // One dialogs object goes both into the graph's seams and into the appliers, so both see
        // the same scripted answers.
        auto dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
        PetApp::GraphSeams seams = MipoTest::GraphModels::quietSeams(Clock::system(), dialogs,
                                                                     std::make_shared<MipoTest::FakeIdleSource>());
        seams.nativeTools = std::make_shared<FakeTools>();
        graph = std::make_unique<PetApp::ObjectGraph>();
        // The content folder is a path under root that nothing ever fills, so the graph starts
        // without content.
        QVERIFY(models.build(*graph, root, root + QStringLiteral("/no-content/K7"), std::move(seams)));
        preferences = models.preferences;
        business = models.business;
        tools = models.tools;
        // The appliers are bound to this graph's actions and tools, so each rebuild of the graph
        // needs new appliers.
        appliers = std::make_unique<SectionAppliers>(*models.actions, dialogs, *tools);
    }
    // A file name, not a full path: the pet life's document id, from the profile id, an empty
    // second argument and the pet instance id, plus .json. Fault hooks match it as a path suffix.
    QString businessFile() const
    {
        return LocalBusiness::fileIdFor(preferences->localProfileID(), QString(), preferences->petInstanceID())
            + QStringLiteral(".json");
    }
    // Prepares a preview from text, then applies it by the id that preview carries. Returns false
    // at the first refusal, so status() holds that step's message.
    bool previewAndApply(const QString &text)
    {
        return tools->prepareImport(text)
            && tools->applyImport(tools->configurationPreview().value(QStringLiteral("id")).toString());
    }

    // What an import changes, read back from the stores.
    QVariantMap state() const
    {
        // Shortcut names in list order; imported items follow those already present.
        QStringList names;
        for (const QVariant &entry : tools->shortcuts())
            names.append(entry.toMap().value(QStringLiteral("name")).toString());
        // Times are written without zero padding: hour 19, minute 30 gives 19:30, but hour 18,
        // minute 0 gives 18:0.
        QStringList times;
        for (const QVariant &entry : business->routine().value(QStringLiteral("offWorkTimes")).toList()) {
            const QVariantMap time = entry.toMap();
            times.append(QStringLiteral("%1:%2").arg(time.value(QStringLiteral("hour")).toInt())
                             .arg(time.value(QStringLiteral("minute")).toInt()));
        }
        // Only these five values are compared, so other effects of an import are checked against
        // files or status instead.
        return QVariantMap {
            {QStringLiteral("shortcuts"), names},
            {QStringLiteral("water"), preferences->waterMinutes()},
            {QStringLiteral("scale"), preferences->scalePercent()},
            {QStringLiteral("breathing"), business->breathing().value(QStringLiteral("minutes")).toInt()},
            {QStringLiteral("offWork"), times},
        };
    }

    QString root;
    std::unique_ptr<PetApp::ObjectGraph> graph;
    MipoTest::GraphModels models;
    // Copied from models on each start(); stop() leaves them as they are.
    PreviewPreferences *preferences = nullptr;
    LocalBusiness *business = nullptr;
    LocalTools *tools = nullptr;
    std::unique_ptr<SectionAppliers> appliers;
    // Restores counted by appliers already stopped. The current appliers' count is added only when
    // they stop, so a reading without a restart adds app.appliers->restores as well.
    int restores = 0;
};

// Serialises a share envelope with every field a valid version 1 file has around portable. Each
// entry of changes overrides a field, and an invalid QVariant removes it instead: {{"portable",
// QVariant()}} yields an envelope with no sections.
QString envelope(const QVariantMap &portable, const QVariantMap &changes = {})
{
    QVariantMap map {{QStringLiteral("format"), QStringLiteral("pet-mipo.configuration")},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("id"), Identity::newUuid()},
                     {QStringLiteral("createdAt"), QStringLiteral("2025-03-01T08:30:00Z")},
                     {QStringLiteral("purpose"), QStringLiteral("share")},
                     {QStringLiteral("portable"), portable}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            map.insert(it.key(), it.value());
        else
            map.remove(it.key());
    }
    // The bytes from compactJson are turned back into a QString; callers measure the UTF-8 size
    // with toUtf8().
    return QString::fromUtf8(LocalTools::compactJson(map));
}

QVariantMap sharedItem(const QString &name, const QString &kind = QStringLiteral("website"), bool pinned = false)
{
    QVariantMap item {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("kind"), kind},
                      {QStringLiteral("name"), name}, {QStringLiteral("pinned"), pinned}};
    if (kind == QLatin1String("website"))
        item.insert(QStringLiteral("website"), QStringLiteral("https://%1.example").arg(name));
    return item;
}

// Both keys are always present; groups defaults to an empty list.
QVariantMap sharedShortcuts(const QVariantList &items, const QVariantList &groups = {})
{
    return QVariantMap {{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups}};
}

// The configuration every transaction test imports: new preferences, a new schedule, two shortcuts.
QVariantMap importedSections()
{
    // petScale 1.2 reads back as scale 120, and the one legacy time as 19:30, in importedState().
    return QVariantMap {
        {QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 30},
                                                     {QStringLiteral("petScale"), 1.2},
                                                     {QStringLiteral("breathingMinutes"), 5}}},
        {QStringLiteral("schedule"),
         QVariantMap {{QStringLiteral("legacyTimes"),
                       QVariantList {QVariantMap {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("hour"), 19},
                                                  {QStringLiteral("minute"), 30}, {QStringLiteral("enabled"), true}}}}}},
        {QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("news")), sharedItem(QStringLiteral("tv"))})},
    };
}

// What App::state reads once importedSections() went into a profile that held the shortcut "Kept".
QVariantMap importedState()
{
    // Kept stays first because imported shortcuts are added after those already present.
    return QVariantMap {
        {QStringLiteral("shortcuts"), QStringList {QStringLiteral("Kept"), QStringLiteral("news"), QStringLiteral("tv")}},
        {QStringLiteral("water"), 30},
        {QStringLiteral("scale"), 120},
        {QStringLiteral("breathing"), 5},
        {QStringLiteral("offWork"), QStringList {QStringLiteral("19:30")}},
    };
}

// Runs `commit` in a child process that stops dead, as a power cut would, when the state-file step
// `step` reaches a path ending in `suffix` for the `occurrence`-th time. `prepare` runs first without
// the fault. True when the child stopped there, false when it ran to its end.
bool stopsAt(const std::function<void()> &prepare, const std::function<void()> &commit, Step step,
             const QString &suffix, int occurrence)
{
    // The fork lets the child be ended in the middle of a write without unwinding; only what the
    // child put on disk carries over to the parent.
    const pid_t child = fork();
    if (child == 0) {
        // prepare runs before the hook is set, so its own writes are never counted or stopped.
        prepare();
        int seen = 0;
        StateFile::setFaultHook([&](Step at, const QString &path) {
            // seen counts only matching calls. With occurrence 0 the test ++seen == 0 is never
            // true, so the child runs commit to its end.
            if (at == step && path.endsWith(suffix) && ++seen == occurrence)
                _exit(kStopped);
            // Returning false lets each step go ahead; here the hook only watches.
            return false;
        });
        commit();
        // Reached only when no stop happened; exit code 0 tells the parent so.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // True only for a normal exit with kStopped; a signal or any other code gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == kStopped;
}

} // namespace

// The portable configuration: export, import and cloud-restore previews, and the import transaction
// with its recovery, on the real preferences and pet life.
class PortableImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportThenImportOnASecondProfile();
    void everyDocumentWrittenPassesTheBackupCheck();
    void exportRefusesWhatTheCheckRefuses();
    void localScheduleCanBeBackedUp();
    void importRefusals_data();
    void importRefusals();
    void fullestSharedFileIsPreviewed();
    void importFileReading_data();
    void importFileReading();
    void sharedFileIsReadStrictly_data();
    void sharedFileIsReadStrictly();
    void previewRules();
    void shortcutsOnlyWritesNoRecord();
    void cloudRestoreReplacesAndKeepsBindings();
    void cloudCopyRefusedByTheRestore_data();
    void cloudCopyRefusedByTheRestore();
    void stalePreviewsAreRefused();
    void failedApplicationRollsBack();
    void failedRollbackLeavesARecord();
    void stopAtEveryStep_data();
    void stopAtEveryStep();
    void unverifiableRecords_data();
    void unverifiableRecords();
    void handEditedFileIsNotOverwritten();
    void lostRecordRemovalIsFinishedLater();
    void restoreBeforeImport();
    void snapshotOfAShortcutsOnlyImport_data();
    void snapshotOfAShortcutsOnlyImport();
    void backToBackImports_data();
    void backToBackImports();

private:
    // Profile folder for name inside the current temporary directory; it is not created here.
    QString root(const QString &name) const { return m_temp->filePath(name); }
    // An interrupted import left behind in `root`; the next start must deal with it.
    bool interruptAfterTheToolsFile(const QString &profile);

    std::unique_ptr<QTemporaryDir> m_temp;
};

// Runs before each test function and each data row, so every case starts from empty profile
// folders in a new temporary directory.
void PortableImportTest::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
}

void PortableImportTest::exportThenImportOnASecondProfile()
{
    App first(root(QStringLiteral("first")));
    LocalTools &source = *first.tools;
    // The group's id is read back so Docs can be filed under it and the remapping checked on the
    // second profile.
    QVERIFY(source.saveGroup(QString(), QStringLiteral("Work")));
    const QString work = source.groups().first().toMap().value(QStringLiteral("id")).toString();
    QVERIFY(source.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("example.org/docs"), true,
                               work, QStringLiteral("green")));
    // A folder shortcut whose local target must not travel; the summary counts it as one target to
    // choose again.
    QVERIFY(source.addShortcut(QStringLiteral("Home"), QStringLiteral("folder"), m_temp->path(), false));
    first.preferences->setWaterMinutes(30);
    first.preferences->setScalePercent(120);
    QVERIFY(first.business->setBreathingMinutes(5));
    QVERIFY(first.business->setOffWorkTimes({QVariantMap {{QStringLiteral("hour"), 18}, {QStringLiteral("minute"), 15},
                                                          {QStringLiteral("enabled"), true}}}));
    // Pushed before export so the exported envelope carries the changed preferences and schedule,
    // which are compared after the import.
    first.appliers->push(source);
    const QString text = source.exportPortable();
    QVERIFY(!text.isEmpty());
    const QVariantMap exported = source.portableConfiguration();

    App second(root(QStringLiteral("second")));
    LocalTools &target = *second.tools;
    // A group named work already exists here, so the incoming Work collides with it and comes in
    // as Work（2）, as checked below.
    QVERIFY(target.saveGroup(QString(), QStringLiteral("work")));
    // Mine comes first in this list, which is why the imported items are compared from index 1.
    QVERIFY(target.addShortcut(QStringLiteral("Mine"), QStringLiteral("website"), QStringLiteral("mine.example")));
    QVERIFY(target.prepareImport(text));
    QCOMPARE(target.configurationPreview().value(QStringLiteral("summary")).toString(),
             QStringLiteral("新增 2 项快捷方式、1 个分组；1 个本机目标需重新选择。未选择的配置保持原样。"));
    QSignalSpy applied(&target, &LocalTools::portableSectionsApplied);
    QVERIFY2(target.applyImport(target.configurationPreview().value(QStringLiteral("id")).toString()),
             qPrintable(target.status()));
    QCOMPARE(target.status(), QStringLiteral("配置已导入。"));
    QCOMPARE(applied.size(), 1);
    // A successful apply consumes the preview.
    QVERIFY(target.configurationPreview().isEmpty());

    // Pushed again so portableConfiguration reflects the preferences and schedule the import
    // wrote.
    second.appliers->push(target);
    const QVariantMap imported = target.portableConfiguration();
    QCOMPARE(imported.value(QStringLiteral("preferences")), exported.value(QStringLiteral("preferences")));
    QCOMPARE(imported.value(QStringLiteral("schedule")), exported.value(QStringLiteral("schedule")));

    const QVariantList groups = imported.value(QStringLiteral("shortcuts")).toMap().value(QStringLiteral("groups")).toList();
    // The existing work group plus the renamed copy of Work.
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Work（2）"));
    const QString newWork = groups.at(1).toMap().value(QStringLiteral("id")).toString();
    QVERIFY(newWork != work);
    const QVariantList sent = exported.value(QStringLiteral("shortcuts")).toMap().value(QStringLiteral("items")).toList();
    const QVariantList got = imported.value(QStringLiteral("shortcuts")).toMap().value(QStringLiteral("items")).toList().mid(1);
    QCOMPARE(got.size(), sent.size());
    // Each imported item must get a new id, and an item filed in a group must point at the renamed
    // copy's id; once id and groupID are removed, all other fields must equal the exported ones.
    for (int i = 0; i < sent.size(); ++i) {
        QVariantMap expected = sent.at(i).toMap();
        QVariantMap actual = got.at(i).toMap();
        QVERIFY(actual.value(QStringLiteral("id")) != expected.value(QStringLiteral("id")));
        if (expected.contains(QStringLiteral("groupID"))) {
            QCOMPARE(actual.value(QStringLiteral("groupID")).toString(), newWork);
            expected.remove(QStringLiteral("groupID"));
            actual.remove(QStringLiteral("groupID"));
        }
        expected.remove(QStringLiteral("id"));
        actual.remove(QStringLiteral("id"));
        QCOMPARE(actual, expected);
    }
    // The folder's target is chosen again on this device.
    QCOMPARE(target.shortcuts().last().toMap().value(QStringLiteral("target")).toString(), QString());
}

// What the tools, the pet life and the preferences write, after each kind of change and after an
// import, is what a core backup accepts.
void PortableImportTest::everyDocumentWrittenPassesTheBackupCheck()
{
    // For each of the three roles, finds the file the core backup would take for this profile and
    // pet, then runs validateRole on its bytes. A throw fails the case with the role, the step and
    // the message. Missing preferences or business files are skipped, but the tools file must
    // exist after every step.
    const auto check = [](App &app, const char *step) {
        CoreBackupSource scope;
        scope.scopeProfileID = scope.journeyProfileID = app.preferences->localProfileID();
        scope.petID = app.preferences->petInstanceID();
        const QMap<QString, QString> paths = rolePath(scope);
        for (const QString &role : {QStringLiteral("preferences"), QStringLiteral("business"), QStringLiteral("tools")}) {
            const QString path = app.root + u'/' + paths.value(role);
            if (!QFileInfo::exists(path))
                continue;
            try {
                validateRole(role, TestFiles::read(path), scope);
            } catch (const std::exception &e) {
                QFAIL(qPrintable(QStringLiteral("%1 after %2: %3").arg(role, QLatin1String(step), QLatin1String(e.what()))));
            }
        }
        QVERIFY2(QFileInfo::exists(app.root + u'/' + paths.value(QStringLiteral("tools"))), step);
    };
    App first(root(QStringLiteral("first")));
    LocalTools &tools = *first.tools;
    QVERIFY(tools.saveGroup(QString(), QStringLiteral("Work")));
    check(first, "a group");
    const QString work = tools.groups().first().toMap().value(QStringLiteral("id")).toString();
    QVERIFY(tools.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("example.org/docs"), true,
                              work, QStringLiteral("green")));
    QVERIFY(tools.addShortcut(QStringLiteral("Home"), QStringLiteral("folder"), m_temp->path(), false));
    // Pinning the folder adds a pinned item outside any group, another shape the check must
    // accept.
    QVERIFY(tools.pinShortcut(tools.shortcuts().last().toMap().value(QStringLiteral("id")).toString(), true));
    check(first, "shortcuts");
    tools.setClipboardEnabled(true);
    tools.setClipboardPaused(true);
    check(first, "the clipboard switches");
    QVERIFY(tools.setWeatherLocation(QStringLiteral("杭州"), 30.25, 120.17));
    QVERIFY(tools.setRoom(QStringLiteral("fixed"), QStringLiteral("snow"), QStringLiteral("night"), QStringLiteral("light")));
    check(first, "the room");
    QVERIFY(first.business->setBreathingMinutes(5));
    // The schedule is checked after push, so a tools file written from the pet life's state is
    // among those validated.
    first.appliers->push(tools);
    check(first, "the schedule");

    App second(root(QStringLiteral("second")));
    // The second profile takes the whole export in one preview and apply, and its written files go
    // through the same check.
    QVERIFY2(second.previewAndApply(tools.exportPortable()), qPrintable(second.tools->status()));
    check(second, "an import");
}

void PortableImportTest::exportRefusesWhatTheCheckRefuses()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    QSignalSpy changed(&tools, &LocalTools::changed);
    // window is a preference the share form does not accept. Setting it through the tools records
    // the refusal in status and emits changed once.
    tools.setPortableSections({{QStringLiteral("window"), 1}}, {});
    QCOMPARE(tools.status(), QStringLiteral("偏好包含未知或本机私有字段。"));
    QCOMPARE(changed.size(), 1);
    // Export refuses while the stored sections hold that key.
    QVERIFY(tools.exportPortable().isEmpty());
    // With only the first flag set the raw value is still returned; with only the third, no
    // preferences section is returned at all.
    QCOMPARE(tools.portableConfiguration(true, false, false).value(QStringLiteral("preferences")).toMap()
                 .value(QStringLiteral("window")).toInt(), 1);
    QVERIFY(!tools.portableConfiguration(false, false, true).contains(QStringLiteral("preferences")));

    // After push rewrites the sections from the appliers, export succeeds and yields a share
    // envelope.
    app.appliers->push(tools);
    const QJsonObject envelope = QJsonDocument::fromJson(tools.exportPortable().toUtf8()).object();
    QCOMPARE(envelope.value(QStringLiteral("format")).toString(), QStringLiteral("pet-mipo.configuration"));
    QCOMPARE(envelope.value(QStringLiteral("purpose")).toString(), QStringLiteral("share"));
    // id must be a canonical UUID and createdAt a UTC time ending in Z.
    QVERIFY(Identity::isCanonicalUuid(envelope.value(QStringLiteral("id")).toString()));
    QVERIFY(envelope.value(QStringLiteral("createdAt")).toString().endsWith(u'Z'));
}

// The pet life writes an id on every period and off-work time, so the schedule it holds passes the
// cloud whitelist, whatever ids (or none) it was given.
void PortableImportTest::localScheduleCanBeBackedUp()
{
    App app(root(QStringLiteral("app")));
    QVERIFY(app.business->setWorkPlan({{QStringLiteral("periods"),
                                        QVariantList {QVariantMap {{QStringLiteral("start"), 540}, {QStringLiteral("end"), 1080},
                                                                   {QStringLiteral("enabled"), true}}}},
                                       {QStringLiteral("weekdays"), QVariantList {2, 3}}}));
    QVERIFY(app.business->setOffWorkTimes({QVariantMap {{QStringLiteral("hour"), 18}, {QStringLiteral("minute"), 0},
                                                        {QStringLiteral("enabled"), true}}}));
    // The sections come from the appliers, as the pet life stores them, and must pass both the
    // cloud whitelist and the tools' own check.
    const QVariantMap sections {{QStringLiteral("preferences"), app.appliers->preferencesSection()},
                                {QStringLiteral("schedule"), app.appliers->scheduleSection()}};
    QVERIFY(validateCloudPortableSections(QJsonObject::fromVariantMap(sections)));
    QVERIFY(LocalTools::validatePortableSections(sections, nullptr));
}

void PortableImportTest::importRefusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");

    // One valid shortcut section is the base each envelope row changes in a single field.
    const QVariantMap valid {{QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("a"))})}};
    const QString plain = envelope(valid);
    // Worked size: the padded item's website is the base URL plus "/" plus padding, so the text
    // grows by 1 + (maxSharedBytes − plain.size()), giving maxSharedBytes + 1. Every character is
    // ASCII and the fresh ids keep their length, so this is also the byte count.
    const QString padding(LocalTools::maxSharedBytes - plain.size(), u'a');
    const QVariantMap padded = with(sharedItem(QStringLiteral("a")), QStringLiteral("website"),
                                    QStringLiteral("https://a.example/") + padding);
    const QString big = envelope({{QStringLiteral("shortcuts"), sharedShortcuts({padded})}});
    // Guards that arithmetic: the big envelope must land exactly one byte past the limit.
    QCOMPARE(big.toUtf8().size(), LocalTools::maxSharedBytes + 1);
    QTest::newRow("256 KiB + 1 byte") << big << QStringLiteral("分享配置超过 256 KB。");
    // Truncated JSON and a top-level array both give the parse message.
    QTest::newRow("not JSON") << "{\"format\":" << QStringLiteral("配置无法解析。");
    QTest::newRow("an array") << "[]" << QStringLiteral("配置无法解析。");
    QTest::newRow("other format") << envelope(valid, {{QStringLiteral("format"), QStringLiteral("pet-mipo.backup")}}) << kEnvelope;
    QTest::newRow("version 2") << envelope(valid, {{QStringLiteral("version"), 2}}) << kEnvelope;
    // version must be the number 1: the string "1" and true are refused like version 2.
    QTest::newRow("version as text") << envelope(valid, {{QStringLiteral("version"), QStringLiteral("1")}}) << kEnvelope;
    QTest::newRow("version true") << envelope(valid, {{QStringLiteral("version"), true}}) << kEnvelope;
    QTest::newRow("other purpose") << envelope(valid, {{QStringLiteral("purpose"), QStringLiteral("backup")}}) << kEnvelope;
    QTest::newRow("extra key") << envelope(valid, {{QStringLiteral("device"), QStringLiteral("x")}}) << kEnvelope;
    QTest::newRow("no sections") << envelope(valid, {{QStringLiteral("portable"), QVariant()}}) << kEnvelope;
    // The file's bounds come before its keys are looked at.
    QVariantList nested;
    // Each pass wraps the list in one more list, seven times in all, so under the top-level object
    // the extra key nests deeper than the parse bounds allow.
    for (int level = 1; level < 8; ++level)
        nested = QVariantList {nested};
    // The bounds are hit before the unknown key is seen, so the parse message is expected rather
    // than kEnvelope.
    QTest::newRow("extra key nested past the file's depth") << envelope(valid, {{QStringLiteral("device"), nested}})
                                                            << QStringLiteral("配置无法解析。");
    // A list of 65536 zeros under the extra key exceeds the value count, again before the key is
    // looked at.
    QTest::newRow("extra key past the file's values")
        << envelope(valid, {{QStringLiteral("device"), QVariantList(65536, 0)}}) << QStringLiteral("配置无法解析。");

    // Wraps a portable map in a valid envelope and adds a row expecting message.
    const auto row = [](const char *name, const QVariantMap &portable, const QString &message) {
        QTest::newRow(name) << envelope(portable) << message;
    };
    const auto prefs = [](const QString &key, const QVariant &value) {
        return QVariantMap {{QStringLiteral("preferences"), QVariantMap {{key, value}}}};
    };
    const auto sched = [](const QVariantMap &schedule) { return QVariantMap {{QStringLiteral("schedule"), schedule}}; };
    // Starts from a work plan with no periods and weekday 2, then sets the keys from extra, so
    // each row changes one field of an otherwise valid plan.
    const auto plan = [&sched](const QVariantMap &extra) {
        QVariantMap map {{QStringLiteral("periods"), QVariantList()}, {QStringLiteral("weekdays"), QVariantList {2}}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            map.insert(it.key(), it.value());
        return sched({{QStringLiteral("workPlan"), map}});
    };
    const QVariantMap period {{QStringLiteral("start"), 1}, {QStringLiteral("end"), 2}, {QStringLiteral("enabled"), true}};
    QVariantMap weekly;
    // Eight keys, 1 through 8, each with an empty list.
    for (int day = 1; day <= 8; ++day)
        weekly.insert(QString::number(day), QVariantList());
    // An empty portable map: a file with no section at all gets the share form's general message.
    row("empty sections", {}, QStringLiteral("分享配置仅允许偏好、作息和去除本机绑定的快捷方式，最大 256 KB。"));
    row("private preference", prefs(QStringLiteral("window"), 1), QStringLiteral("偏好包含未知或本机私有字段。"));
    row("switch as number", prefs(QStringLiteral("soundEnabled"), 1), QStringLiteral("偏好开关格式无效。"));
    row("scale", prefs(QStringLiteral("petScale"), 2), QStringLiteral("缩放范围无效。"));
    row("pack", prefs(QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")), QStringLiteral("当前仅支持已安装的 K7 角色。"));
    row("breathing 4", prefs(QStringLiteral("breathingMinutes"), 4), QStringLiteral("偏好时间范围无效。"));
    row("schedule as text", {{QStringLiteral("schedule"), QStringLiteral("9-5")}}, QStringLiteral("作息格式无效。"));
    row("schedule stranger", sched({{QStringLiteral("alarm"), 1}}), QStringLiteral("作息包含未知字段。"));
    row("off-work times as map", sched({{QStringLiteral("legacyTimes"), QVariantMap()}}), QStringLiteral("下班时间数量无效。"));
    // Off-work times must carry an id; hour, minute and enabled alone are refused.
    row("off-work time without id", sched({{QStringLiteral("legacyTimes"), QVariantList {QVariantMap {{QStringLiteral("hour"), 1}, {QStringLiteral("minute"), 1}, {QStringLiteral("enabled"), true}}}}}),
        QStringLiteral("下班时间格式无效。"));
    // A plan missing weekdays is refused as a whole.
    row("plan without weekdays", sched({{QStringLiteral("workPlan"), QVariantMap {{QStringLiteral("periods"), QVariantList()}}}}),
        QStringLiteral("工作时段无效。"));
    row("weekday 9", plan({{QStringLiteral("weekdays"), QVariantList {9}}}), QStringLiteral("工作日无效。"));
    row("eight weekly overrides", plan({{QStringLiteral("weeklyOverrides"), weekly}}), QStringLiteral("例外作息数量无效。"));
    // A date override key that is not a valid date is refused even though its period list is well
    // formed.
    row("date override key", plan({{QStringLiteral("dateOverrides"), QVariantMap {{QStringLiteral("2024-13-01"), QVariantList {period}}}}}),
        QStringLiteral("例外作息格式无效。"));
    // A file item carrying a local target is refused: the share form holds no local paths.
    row("local path", {{QStringLiteral("shortcuts"), sharedShortcuts({with(sharedItem(QStringLiteral("f"), QStringLiteral("file")),
                                                                           QStringLiteral("target"), QStringLiteral("/etc/passwd"))})}},
        kShared);
    const QVariantMap item = sharedItem(QStringLiteral("twice"));
    // The same map twice gives two items with one id.
    row("duplicate item ids", {{QStringLiteral("shortcuts"), sharedShortcuts({item, item})}}, kShared);
    const QVariantMap group = ToolsFixture::group(QStringLiteral("g"));
    // Two groups sharing one id under different names.
    row("duplicate group ids", {{QStringLiteral("shortcuts"), sharedShortcuts({}, {group, with(group, QStringLiteral("name"), QStringLiteral("h"))})}},
        kShared);
}

void PortableImportTest::importRefusals()
{
    QFETCH(QString, text);
    QFETCH(QString, status);
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    // Kept gives the profile a tools file to compare byte for byte.
    QVERIFY(tools.addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
    const QByteArray before = TestFiles::read(tools.documentPath());
    const QVariantMap state = app.state();

    // Each refusal must leave the tools file, the five state values and the absence of a
    // pending-import record exactly as before.
    QVERIFY(!tools.prepareImport(text));
    QCOMPARE(tools.status(), status);
    QVERIFY(tools.configurationPreview().isEmpty());
    QCOMPARE(TestFiles::read(tools.documentPath()), before);
    QVERIFY(!QFileInfo::exists(tools.documentPath() + QStringLiteral(".pending-import")));
    QCOMPARE(app.state(), state);
}

// A work plan of 5,000 periods, nearly all in dated overrides, fills a shared file with the most
// values and the deepest ones it can hold; it is previewed.
void PortableImportTest::fullestSharedFileIsPreviewed()
{
    const QVariantMap period {{QStringLiteral("start"), 0}, {QStringLiteral("end"), 1}, {QStringLiteral("enabled"), true}};
    QVariantMap dated;
    // Adds one day's key per pass until 4999 dated overrides exist; with the one regular period
    // that makes the 5,000 periods.
    for (QDate day(2024, 1, 1); dated.size() < 4999; day = day.addDays(1))
        dated.insert(day.toString(Qt::ISODate), QVariantList {period});
    const QVariantMap plan {{QStringLiteral("periods"), QVariantList {period}},
                            {QStringLiteral("weekdays"), QVariantList {1, 2, 3, 4, 5}},
                            {QStringLiteral("dateOverrides"), dated}};
    const QString text = envelope({{QStringLiteral("schedule"), QVariantMap {{QStringLiteral("workPlan"), plan}}}});
    // Keeps the text within the shared limit, so a refusal could only come from the value or depth
    // bounds.
    QVERIFY(text.toUtf8().size() <= LocalTools::maxSharedBytes);
    App app(root(QStringLiteral("app")));
    QVERIFY2(app.tools->prepareImport(text), qPrintable(app.tools->status()));
    QVERIFY(!app.tools->configurationPreview().isEmpty());
}

void PortableImportTest::importFileReading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    // Exactly the maximum reads. One byte more, a symlink even to a valid file, a folder or a
    // missing path each give the same error and no bytes.
    QTest::newRow("exactly 4 MiB") << "4MiB" << "";
    QTest::newRow("4 MiB + 1 byte") << "4MiB+1" << "无法读取这份配置";
    QTest::newRow("a link to a good file") << "link" << "无法读取这份配置";
    QTest::newRow("a folder") << "folder" << "无法读取这份配置";
    QTest::newRow("missing") << "missing" << "无法读取这份配置";
}

void PortableImportTest::importFileReading()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString good = m_temp->filePath(QStringLiteral("good.json"));
    const QString path = m_temp->filePath(QStringLiteral("mipo-settings.json"));
    QVERIFY(TestFiles::write(good, envelope(importedSections()).toUtf8()));
    // A kind ending in 1 is the 4MiB+1 row; "4MiB" ends in B and gets exactly maxImportFileBytes
    // spaces. The missing row creates nothing at path.
    if (kind.startsWith(QLatin1String("4MiB")))
        QVERIFY(TestFiles::write(path, QByteArray(LocalTools::maxImportFileBytes + (kind.endsWith(u'1') ? 1 : 0), ' ')));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(good, path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));

    QByteArray bytes;
    QCOMPARE(LocalTools::readImportFile(path, &bytes), error);
    // On success the whole content comes back; on any error bytes stays empty.
    QCOMPARE(bytes.size(), error.isEmpty() ? LocalTools::maxImportFileBytes : 0);
}

// The file chosen in "导入预览" goes to the preview as its bytes, read strictly: this program never
// writes invalid UTF-8 or a key twice, and a lenient reading would import U+FFFD or the last value.
void PortableImportTest::sharedFileIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    const QVariantMap sections {{QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 30}}},
                                {QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("NAME"))})}};
    const QByteArray text = envelope(sections).toUtf8();
    // Returns a copy of text with from replaced by to. It works on bytes, so invalid UTF-8 goes in
    // as written.
    const auto edited = [&text](const QByteArray &from, const QByteArray &to) {
        QByteArray bytes = text;
        return bytes.replace(from, to);
    };
    const QByteArray water = "\"waterMinutes\":30";
    QTest::newRow("a name in UTF-8") << edited("\"name\":\"NAME\"", "\"name\":\"\xe6\x96\xb0\xe9\x97\xbb\"")
                                     << QStringLiteral("新闻");
    QTest::newRow("a name in invalid UTF-8") << edited("\"name\":\"NAME\"", "\"name\":\"N\xffME\"") << QString();
    QTest::newRow("an encoded surrogate") << edited("\"name\":\"NAME\"", "\"name\":\"N\xed\xa0\x80ME\"") << QString();
    // 999 comes first, so a reader keeping either copy would import a different value than the one
    // meant.
    QTest::newRow("a key twice") << edited(water, "\"waterMinutes\":999," + water) << QString();
    QTest::newRow("the envelope's key twice") << edited("\"version\":1", "\"version\":1,\"version\":1") << QString();
    // Trailing content after the closing brace.
    QTest::newRow("something after the object") << text + "{}" << QString();
}

void PortableImportTest::sharedFileIsReadStrictly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    const QString path = m_temp->filePath(QStringLiteral("mipo-settings.json"));
    QVERIFY(TestFiles::write(path, bytes));
    // importFile reads the file and prepares a preview. An empty name marks a row that must fail
    // at parse and leave no preview.
    app.appliers->importFile(path);
    if (name.isEmpty()) {
        QCOMPARE(tools.status(), QStringLiteral("配置无法解析。"));
        QVERIFY(tools.configurationPreview().isEmpty());
        return;
    }
    QVERIFY2(tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()),
             qPrintable(tools.status()));
    QCOMPARE(app.preferences->waterMinutes(), 30);
    // The profile starts empty, so the imported item is the only one and thus the last.
    QCOMPARE(tools.shortcuts().last().toMap().value(QStringLiteral("name")).toString(), name);
}

void PortableImportTest::previewRules()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    QVERIFY(tools.saveGroup(QString(), QStringLiteral("Work")));
    // Work and Work（2） both exist, so the incoming work, matched without regard to case, goes on
    // to （3）.
    QVERIFY(tools.saveGroup(QString(), QStringLiteral("Work（2）")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(tools.addShortcut(QStringLiteral("pin %1").arg(i), QStringLiteral("website"), QStringLiteral("p%1.example").arg(i)));

    // Pins are kept in order while there is room; names that collide get the next free number.
    const QVariantMap incoming = ToolsFixture::group(QStringLiteral("work"));
    const QString incomingId = incoming.value(QStringLiteral("id")).toString();
    // Three pinned incoming items: one in the incoming group, a folder with an explicit empty
    // groupID, and one with no groupID key.
    QVariantMap inGroup = with(sharedItem(QStringLiteral("a"), QStringLiteral("website"), true), QStringLiteral("groupID"), incomingId);
    QVariantMap noGroup = with(sharedItem(QStringLiteral("b"), QStringLiteral("folder"), true), QStringLiteral("groupID"), QString());
    const QVariantMap third = sharedItem(QStringLiteral("c"), QStringLiteral("website"), true);
    QVariantMap portable {{QStringLiteral("shortcuts"), sharedShortcuts({inGroup, noGroup, third}, {incoming})}};
    // id and createdAt are dropped from the envelope, so the import takes both as optional.
    QVERIFY(tools.prepareImport(envelope(portable, {{QStringLiteral("id"), QVariant()}, {QStringLiteral("createdAt"), QVariant()}})));
    // With only shortcuts in the file, the preview holds no preferences entry.
    QVERIFY(tools.configurationPreview().value(QStringLiteral("preferences")).isNull());
    QVERIFY(tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    const QVariantList groups = tools.groups();
    QCOMPARE(groups.last().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("work（3）"));
    const QVariantList list = tools.shortcuts();
    // Indices 5 to 7 are the three imported items after the five existing ones; only the first
    // keeps its pin.
    QCOMPARE(list.at(5).toMap().value(QStringLiteral("pinned")).toBool(), true);
    QCOMPARE(list.at(6).toMap().value(QStringLiteral("pinned")).toBool(), false);
    QCOMPARE(list.at(7).toMap().value(QStringLiteral("pinned")).toBool(), false);
    // The item filed under the incoming group now points at the renamed group's new id.
    QCOMPARE(list.at(5).toMap().value(QStringLiteral("groupID")), groups.last().toMap().value(QStringLiteral("id")));
    QCOMPARE(list.at(6).toMap().value(QStringLiteral("groupID")).toString(), QString());

    // The same file twice: added again with new ids, the group numbered once more.
    QVERIFY(tools.prepareImport(envelope(portable)));
    QCOMPARE(tools.configurationPreview().value(QStringLiteral("summary")).toString(),
             QStringLiteral("新增 3 项快捷方式、1 个分组；1 个本机目标需重新选择。未选择的配置保持原样。"));
    QVERIFY(tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    QCOMPARE(tools.groups().last().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("work（4）"));
    // 5 existing plus 3 from each of the two imports gives 11.
    QCOMPARE(tools.shortcuts().size(), 11);

    // A merge past 2000 shortcuts is refused by the document check and leaves no preview.
    QVariantList many;
    // 1990 more on top of 11 would make 2001, past the 2000 the comment above names.
    for (int i = 0; i < 1990; ++i)
        many.append(sharedItem(QStringLiteral("m%1").arg(i), QStringLiteral("folder")));
    QVERIFY(!tools.prepareImport(envelope({{QStringLiteral("shortcuts"), sharedShortcuts(many)}})));
    QCOMPARE(tools.status(), QStringLiteral("快捷方式格式、数量或分组无效。"));
    QVERIFY(tools.configurationPreview().isEmpty());
}

void PortableImportTest::shortcutsOnlyWritesNoRecord()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    QStringList written;
    // Records each file opened for saving and returns false, so nothing is made to fail.
    StateFile::ScopedFaultHook watch([&written](Step step, const QString &path) {
        if (step == Step::OpenSave)
            written.append(QFileInfo(path).fileName());
        return false;
    });
    QVERIFY(app.previewAndApply(envelope({{QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("only"))})}})));
    const QString name = QFileInfo(tools.documentPath()).fileName();
    // Only the snapshot and then the tools file are opened for saving. A shortcuts-only import
    // writes no pending-import record and runs no section restore.
    QCOMPARE(written, (QStringList {name + QStringLiteral(".before-import"), name}));
    QCOMPARE(app.appliers->restores, 0);
    QCOMPARE(tools.shortcuts().size(), 1);
}

void PortableImportTest::cloudRestoreReplacesAndKeepsBindings()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    const QString folder = m_temp->filePath(QStringLiteral("projects"));
    const QString notes = m_temp->filePath(QStringLiteral("notes.txt"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::write(notes, "n"));
    // A folder and a file with real local targets, whose bindings the restore may keep.
    QVERIFY(tools.addShortcut(QStringLiteral("Projects"), QStringLiteral("folder"), folder));
    QVERIFY(tools.addShortcut(QStringLiteral("Notes"), QStringLiteral("file"), notes));
    QVERIFY(tools.addShortcut(QStringLiteral("Gone"), QStringLiteral("website"), QStringLiteral("gone.example")));
    const QVariantMap projects = tools.shortcuts().at(0).toMap();
    const QVariantMap notesEntry = tools.shortcuts().at(1).toMap();
    // Removing and re-adding Gone gives the tools an undo step; the restore must clear it.
    QVERIFY(tools.removeShortcut(tools.shortcuts().at(2).toMap().value(QStringLiteral("id")).toString()));
    QVERIFY(tools.addShortcut(QStringLiteral("Gone"), QStringLiteral("website"), QStringLiteral("gone.example")));

    // The group id is sent in upper case; it must be stored in lower case.
    const QString groupId = Identity::newUuid().toUpper();
    // Projects comes back under its own id in braces and upper case, so it should match. Notes
    // keeps its id but changes kind from file to folder, and New is new.
    const QVariantMap cloud {
        {QStringLiteral("shortcuts"),
         sharedShortcuts({with(with(sharedItem(QStringLiteral("Projects"), QStringLiteral("folder")), QStringLiteral("id"),
                                    QStringLiteral("{") + projects.value(QStringLiteral("id")).toString().toUpper() + QStringLiteral("}")),
                               QStringLiteral("groupID"), groupId),
                          with(sharedItem(QStringLiteral("Notes"), QStringLiteral("folder")), QStringLiteral("id"),
                               notesEntry.value(QStringLiteral("id"))),
                          sharedItem(QStringLiteral("New"))},
                         {QVariantMap {{QStringLiteral("id"), groupId}, {QStringLiteral("name"), QStringLiteral("Cloud")}}})},
    };
    QVERIFY2(tools.prepareAccountRestore(cloud), qPrintable(tools.status()));
    // The summary counts 3 cloud shortcuts and 1 group replacing 3 local items and 0 groups, with
    // 1 binding kept and 1 target to choose again.
    QCOMPARE(tools.configurationPreview().value(QStringLiteral("summary")).toString(),
             QStringLiteral("以云端 3 项快捷方式、1 个分组替换本机 3 项、0 个分组；沿用 1 个本机绑定，1 项需重新选择目标。"
                            "云端已删除的条目不会保留。 未选择的分类保持原样；确认后保存恢复前备份。"));
    QVERIFY(tools.configurationPreview().value(QStringLiteral("accountRestore")).toBool());
    QVERIFY(tools.canUndoShortcut());
    QVERIFY(tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    QVERIFY(!tools.canUndoShortcut());

    const QVariantList list = tools.shortcuts();
    QCOMPARE(list.size(), 3);
    const QVariantMap kept = list.at(0).toMap();
    // Projects keeps its id in its stored form, its target and its bookmark, and joins the cloud
    // group under the lower-case id.
    QCOMPARE(kept.value(QStringLiteral("id")), projects.value(QStringLiteral("id")));
    QCOMPARE(kept.value(QStringLiteral("target")), projects.value(QStringLiteral("target")));
    QCOMPARE(kept.value(QStringLiteral("bookmark")), projects.value(QStringLiteral("bookmark")));
    QCOMPARE(kept.value(QStringLiteral("groupID")).toString(), groupId.toLower());
    QCOMPARE(tools.groups().first().toMap().value(QStringLiteral("id")).toString(), groupId.toLower());
    // Another kind under the same id is a new choice.
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("target")).toString(), QString());
    QVERIFY(!list.at(1).toMap().contains(QStringLiteral("bookmark")));
    QCOMPARE(list.at(2).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("New"));

    // Without a shortcut section the lists stay as they are.
    QVERIFY(tools.prepareAccountRestore({{QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 50}}}}));
    QCOMPARE(tools.configurationPreview().value(QStringLiteral("summary")).toString(),
             QStringLiteral("只恢复所选偏好或作息，快捷方式与本机绑定保持原样。 未选择的分类保持原样；确认后保存恢复前备份。"));
    QVERIFY(tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    QCOMPARE(tools.shortcuts(), list);
    QCOMPARE(app.preferences->waterMinutes(), 50);

    // Once an owner is marked unavailable, even an empty preferences restore is refused at
    // preview.
    tools.markOwnerUnavailable(QString(), ToolsFixture::kPet, QStringLiteral("x"));
    QVERIFY(!tools.prepareAccountRestore({{QStringLiteral("preferences"), QVariantMap()}}));
    QCOMPARE(tools.status(), QStringLiteral("配置暂不可恢复，请先处理本机记录。"));
}

void PortableImportTest::cloudCopyRefusedByTheRestore_data()
{
    QTest::addColumn<QVariantMap>("sections");
    QTest::addColumn<QString>("previewStatus");
    QTest::addColumn<QString>("applyStatus");

    // A full, valid preferences section each row changes in one key.
    QVariantMap preferences {{QStringLiteral("waterMinutes"), 45},       {QStringLiteral("movementMinutes"), 60},
                             {QStringLiteral("breathingMinutes"), 3},    {QStringLiteral("petScale"), 1.0},
                             {QStringLiteral("petAssetPack"), QStringLiteral("K7")}, {QStringLiteral("waterEnabled"), true},
                             {QStringLiteral("movementEnabled"), true},  {QStringLiteral("reduceMotion"), false},
                             {QStringLiteral("soundEnabled"), true}};
    // 1.255 is no whole percent: the preview accepts it and the apply's preflight refuses it, so
    // the preview status is empty and the apply status is set.
    QTest::newRow("scale of no whole percent")
        << QVariantMap {{QStringLiteral("preferences"), with(preferences, QStringLiteral("petScale"), 1.255)}} << ""
        << QStringLiteral("配置预检失败：本机缩放须为整数百分比，尚未修改配置");
    QTest::newRow("second action pack")
        << QVariantMap {{QStringLiteral("preferences"), with(preferences, QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo"))}}
        << QStringLiteral("当前仅支持已安装的 K7 角色。") << "";
    const QString id = Identity::newUuid();
    // One id, lower case on the item and upper case on the group: the restore compares ids as
    // written and refuses at preview.
    QTest::newRow("group ids in mixed case")
        << QVariantMap {{QStringLiteral("shortcuts"),
                         sharedShortcuts({with(sharedItem(QStringLiteral("a")), QStringLiteral("groupID"), id)},
                                         {QVariantMap {{QStringLiteral("id"), id.toUpper()}, {QStringLiteral("name"), QStringLiteral("G")}}})}}
        << kShared + QStringLiteral("（所属分组不存在，或与分组标识的写法不一致）") << "";
    // Home and home count as repeated names.
    QTest::newRow("repeated group names")
        << QVariantMap {{QStringLiteral("shortcuts"),
                         sharedShortcuts({}, {ToolsFixture::group(QStringLiteral("Home")), ToolsFixture::group(QStringLiteral("home"))})}}
        << kShared + QStringLiteral("（分组名称为空、过长或重复）") << "";
}

void PortableImportTest::cloudCopyRefusedByTheRestore()
{
    QFETCH(QVariantMap, sections);
    QFETCH(QString, previewStatus);
    QFETCH(QString, applyStatus);
    // The cloud whitelist took this copy; the restore still names the rule of its own that refuses it.
    QVERIFY(validateCloudPortableSections(QJsonObject::fromVariantMap(sections)));
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    const QVariantMap state = app.state();
    // prepareAccountRestore must succeed exactly when no preview refusal is expected.
    QCOMPARE(tools.prepareAccountRestore(sections), previewStatus.isEmpty());
    if (!previewStatus.isEmpty()) {
        QCOMPARE(tools.status(), previewStatus);
        return;
    }
    QVERIFY(!tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    QCOMPARE(tools.status(), applyStatus);
    // A preflight refusal leaves the state unchanged and writes no record.
    QCOMPARE(app.state(), state);
    QVERIFY(!QFileInfo::exists(tools.documentPath() + QStringLiteral(".pending-import")));
}

void PortableImportTest::stalePreviewsAreRefused()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    const QString text = envelope(importedSections());
    // Returns the new preview's id, or an empty string if the preview was refused.
    const auto preview = [&tools, &text] {
        return tools.prepareImport(text) ? tools.configurationPreview().value(QStringLiteral("id")).toString() : QString();
    };

    QString id = preview();
    // An id no preview ever had is refused as stale.
    QVERIFY(!tools.applyImport(Identity::newUuid()));
    QCOMPARE(tools.status(), kStale);
    // Changing water after the preview and pushing it to the tools makes that preview stale.
    app.preferences->setWaterMinutes(55);
    app.appliers->push(tools);
    QVERIFY(!tools.applyImport(id));
    QCOMPARE(tools.status(), kStale);

    id = preview();
    // Saving a group after the preview also makes it stale.
    QVERIFY(tools.saveGroup(QString(), QStringLiteral("Saved meanwhile")));
    QVERIFY(!tools.applyImport(id));
    QCOMPARE(tools.status(), kStale);

    id = preview();
    // Renewing the session drops the preview; its old id then fails, and water stays at the 55 set
    // above.
    tools.renewSession();
    QVERIFY(tools.configurationPreview().isEmpty());
    QVERIFY(!tools.applyImport(id));
    QCOMPARE(app.preferences->waterMinutes(), 55);

    // A preflight refusal writes nothing.
    app.appliers->push(tools);
    // Scale 141 is kept locally but lies past what the share form allows. The preview still
    // succeeds, and the apply is refused in preflight with a message naming the 140% bound.
    app.preferences->setScalePercent(141);
    app.appliers->push(tools);
    id = preview();
    const QByteArray before = TestFiles::read(tools.documentPath());
    QVERIFY(!tools.applyImport(id));
    QCOMPARE(tools.status(), QStringLiteral("配置预检失败：请先将本机缩放调到140%以内，再导入或恢复分享配置"));
    // A preflight refusal leaves the tools file byte for byte as it was and writes no record.
    QCOMPARE(TestFiles::read(tools.documentPath()), before);
    QVERIFY(!QFileInfo::exists(tools.documentPath() + QStringLiteral(".pending-import")));
}

void PortableImportTest::failedApplicationRollsBack()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    SectionAppliers &appliers = *app.appliers;
    QVERIFY(tools.addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
    const QByteArray before = TestFiles::read(tools.documentPath());
    const QVariantMap state = app.state();
    // The application takes the preferences, then refuses the schedule without harm to its stores.
    tools.setSectionHooks(
        [&appliers](const QVariantMap &p, const QVariantMap &s, QString *e) { return appliers.preflight(p, s, e); },
        [&appliers](const QVariantMap &p, const QVariantMap &, QString *e) {
            // If the preferences commit works, the hook sets its own message; otherwise the
            // commit's message stays. Either way it reports failure.
            if (appliers.commit(p, {}, e))
                *e = QStringLiteral("作息设置未能保存");
            return false;
        },
        [&appliers](const QVariantMap &p, const QVariantMap &s, QString *e) { return appliers.commit(p, s, e); });
    QVERIFY(tools.prepareImport(envelope(importedSections())));
    QVERIFY(!tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString()));
    // The status joins the rollback notice and the hook's message.
    QCOMPARE(tools.status(), QStringLiteral("导入失败，已恢复原配置：作息设置未能保存"));
    QVERIFY(tools.healthy());
    // The tools file, the state and the record are all as before the import.
    QCOMPARE(TestFiles::read(tools.documentPath()), before);
    QCOMPARE(app.state(), state);
    QVERIFY(!QFileInfo::exists(tools.documentPath() + QStringLiteral(".pending-import")));
    // The preview stays for another try.
    QVERIFY(!tools.configurationPreview().isEmpty());
}

void PortableImportTest::failedRollbackLeavesARecord()
{
    App app(root(QStringLiteral("app")));
    const QVariantMap state = app.state();
    QVERIFY(app.tools->prepareImport(envelope(importedSections())));
    {
        // The pet life's file cannot be written: it stops writing, and so does the rollback.
        const QString business = app.businessFile();
        // Returning true for every Commit on the pet life's file makes each attempt to finish that
        // write fail, the rollback's included.
        StateFile::ScopedFaultHook always([&business](Step step, const QString &path) {
            return step == Step::Commit && path.endsWith(business);
        });
        QVERIFY(!app.tools->applyImport(app.tools->configurationPreview().value(QStringLiteral("id")).toString()));
    }
    // The rollback could not finish, so a record is kept, the tools turn unhealthy and further
    // edits are refused.
    QCOMPARE(app.tools->status(), QStringLiteral("导入未完整完成；已保留恢复记录，需恢复导入前快照。"));
    QVERIFY(!app.tools->healthy());
    QVERIFY(app.tools->configurationRecoveryRequired());
    QVERIFY(!app.tools->addShortcut(QStringLiteral("x"), QStringLiteral("website"), QStringLiteral("x.example")));
    // Recovery also fails while the hook is active.
    QVERIFY(!app.tools->recoverInterruptedImport());
    QCOMPARE(app.tools->status(), QStringLiteral("外部配置尚未恢复，记录已保留：本机设置无法写入，保留导入前数据"));

    // The next start reads the stores afresh and takes the record back.
    app.start();
    QVERIFY(app.tools->configurationRecoveryRequired());
    QVERIFY2(app.tools->recoverInterruptedImport(), qPrintable(app.tools->status()));
    QCOMPARE(app.tools->status(), QStringLiteral("已恢复未完成导入之前的配置。"));
    QVERIFY(app.tools->healthy());
    QCOMPARE(app.state(), state);
}

void PortableImportTest::stopAtEveryStep_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("imported");

    // Every write of the transaction, stopped before it starts and after its bytes are written but
    // before the rename; the next row's "before" is the previous row's "after the rename".
    const struct
    {
        const char *name;
        Step step;
        const char *file;
        int occurrence;
        bool recovery;
        bool imported;
    } rows[] = {
        {"record: before writing", Step::OpenSave, "record", 1, false, false},
        {"record: written, not renamed", Step::Commit, "record", 1, false, false},
        {"record renamed; snapshot: before writing", Step::OpenSave, "snapshot", 1, true, false},
        {"snapshot: written, not renamed", Step::Commit, "snapshot", 1, true, false},
        {"snapshot renamed; tools file: before writing", Step::OpenSave, "tools", 1, true, false},
        {"tools file: written, not renamed", Step::Commit, "tools", 1, true, false},
        {"tools file renamed; preferences: before writing", Step::OpenSave, "preferences", 1, true, false},
        {"preferences: written, not renamed", Step::Commit, "preferences", 1, true, false},
        {"preferences renamed; pet life: before writing", Step::OpenSave, "business", 1, true, false},
        {"pet life: written, not renamed", Step::Commit, "business", 1, true, false},
        {"pet life renamed; schedule: before writing", Step::OpenSave, "business", 2, true, false},
        {"schedule: written, not renamed", Step::Commit, "business", 2, true, false},
        {"schedule renamed; completion mark: before writing", Step::OpenSave, "record", 2, true, false},
        {"completion mark: written, not renamed", Step::Commit, "record", 2, true, false},
        {"completion mark renamed; record: before removal", Step::Remove, "record", 1, false, true},
        {"no stop", Step::Remove, "record", 0, false, true},
    };
    // An occurrence of 0 never matches, so the last row runs to its end. business and record each
    // appear twice, counted by occurrence: the pet life then the schedule, and the record then the
    // completion mark.
    for (const auto &row : rows)
        QTest::newRow(row.name) << int(row.step) << QString::fromLatin1(row.file) << row.occurrence << row.recovery
                                << row.imported;
}

void PortableImportTest::stopAtEveryStep()
{
    QFETCH(int, step);
    QFETCH(QString, file);
    QFETCH(int, occurrence);
    QFETCH(bool, recovery);
    QFETCH(bool, imported);
    const QString profile = root(QStringLiteral("app"));
    QString toolsFile;
    QString businessFile;
    QByteArray beforeBytes;
    QVariantMap before;
    {
        // The baseline holds Kept and an off-work time of 18:00, so before reads off-work as 18:0
        // and differs from the imported 19:30.
        App app(profile);
        QVERIFY(app.tools->addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
        QVERIFY(app.business->setOffWorkTimes({QVariantMap {{QStringLiteral("hour"), 18}, {QStringLiteral("minute"), 0},
                                                           {QStringLiteral("enabled"), true}}}));
        toolsFile = app.tools->documentPath();
        businessFile = app.businessFile();
        beforeBytes = TestFiles::read(toolsFile);
        before = app.state();
    }
    // Record and snapshot are matched by suffix; tools, preferences and business by their file
    // names.
    const QMap<QString, QString> suffixes {{QStringLiteral("record"), QStringLiteral(".json.pending-import")},
                                           {QStringLiteral("snapshot"), QStringLiteral(".json.before-import")},
                                           {QStringLiteral("tools"), QFileInfo(toolsFile).fileName()},
                                           {QStringLiteral("preferences"), PreviewPreferences::fileName()},
                                           {QStringLiteral("business"), businessFile}};

    // Set only inside the forked child; in the parent it stays null.
    std::unique_ptr<App> child;
    const QString text = envelope(importedSections());
    const bool stopped = stopsAt([&] {
        child = std::make_unique<App>(profile);
        child->tools->prepareImport(text);
    },
                                 [&] { child->tools->applyImport(child->tools->configurationPreview().value(QStringLiteral("id")).toString()); },
                                 Step(step), suffixes.value(file), occurrence);
    // Every row with a positive occurrence must reach its stop, so a step the transaction no
    // longer takes fails here rather than passing as no stop.
    QCOMPARE(stopped, occurrence > 0);

    // A fresh start finds the stores either untouched or imported, or a record that takes them back.
    App app(profile);
    // A recovery is expected from the record's rename until the completion mark is renamed.
    QCOMPARE(app.tools->configurationRecoveryRequired(), recovery);
    if (recovery) {
        QCOMPARE(app.tools->status(), QStringLiteral("检测到未完成的配置导入；恢复导入前快照后可继续保存。"));
        QVERIFY2(app.tools->recoverInterruptedImport(), qPrintable(app.tools->status()));
    }
    // Restarting after recovery checks that the next start finds nothing more to do.
    app.start();
    QVERIFY(!app.tools->configurationRecoveryRequired());
    QVERIFY(app.tools->healthy());
    QVERIFY(!QFileInfo::exists(toolsFile + QStringLiteral(".pending-import")));
    // One restore after a recovery, none when the import was untouched or completed.
    QCOMPARE(app.restores, recovery ? 1 : 0);
    // Nothing matching the record's name plus a further suffix may remain in the profile folder.
    const QStringList leftovers = QDir(QFileInfo(toolsFile).absolutePath())
                                      .entryList({QFileInfo(toolsFile).fileName() + QStringLiteral(".pending-import.*")}, QDir::Files);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));

    // Either the import is complete or the state and the tools file are exactly as before; no row
    // may leave a mix.
    QCOMPARE(app.state(), imported ? importedState() : before);
    if (!imported)
        QCOMPARE(TestFiles::read(toolsFile), beforeBytes);
}

// Stops the child when the preferences file is first opened for saving. By the step table that
// comes after the tools file was renamed, so the record and the imported tools file are on disk.
bool PortableImportTest::interruptAfterTheToolsFile(const QString &profile)
{
    std::unique_ptr<App> child;
    const QString text = envelope(importedSections());
    return stopsAt([&] {
        child = std::make_unique<App>(profile);
        child->tools->prepareImport(text);
    },
                   [&] { child->tools->applyImport(child->tools->configurationPreview().value(QStringLiteral("id")).toString()); },
                   Step::OpenSave, PreviewPreferences::fileName(), 1);
}

void PortableImportTest::unverifiableRecords_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another profile") << "profile";
    QTest::newRow("no completion flag") << "completed";
    QTest::newRow("target hash in upper case") << "targetHash";
    QTest::newRow("a link") << "link";
}

void PortableImportTest::unverifiableRecords()
{
    QFETCH(QString, change);
    const QString profile = root(QStringLiteral("app"));
    // Each row starts from an interrupted import whose record is then changed so it cannot be
    // verified.
    QVERIFY(interruptAfterTheToolsFile(profile));
    QString record;
    QByteArray recordBytes;
    {
        App app(profile);
        record = app.tools->documentPath() + QStringLiteral(".pending-import");
    }
    // Edits the record's JSON: another profile, no completed key, or the target hash in upper
    // case.
    QVariantMap map = QJsonDocument::fromJson(TestFiles::read(record)).object().toVariantMap();
    if (change == QLatin1String("profile"))
        map.insert(QStringLiteral("profile"), QStringLiteral("someone-else"));
    else if (change == QLatin1String("completed"))
        map.remove(QStringLiteral("completed"));
    else if (change == QLatin1String("targetHash"))
        map.insert(QStringLiteral("targetHash"), map.value(QStringLiteral("targetHash")).toString().toUpper());
    // For the link row, the record becomes a symlink to the real file with its content untouched.
    if (change == QLatin1String("link")) {
        QVERIFY(QFile::rename(record, record + QStringLiteral(".real")));
        QVERIFY(QFile::link(record + QStringLiteral(".real"), record));
    } else {
        QVERIFY(TestFiles::write(record, LocalTools::compactJson(map)));
    }
    recordBytes = TestFiles::read(record);
    // The tools file's path is the record's path without its suffix.
    const QByteArray toolsBytes = TestFiles::read(record.chopped(int(qstrlen(".pending-import"))));

    App app(profile);
    LocalTools &tools = *app.tools;
    // An unverifiable record pauses writing at start: recovery, group saves and restoring the
    // snapshot are all refused.
    QCOMPARE(tools.status(), QStringLiteral("未完成的配置导入记录无法验证；已保留文件并暂停写入。"));
    QVERIFY(!tools.healthy());
    QVERIFY(tools.configurationRecoveryRequired());
    QVERIFY(!tools.recoverInterruptedImport());
    QCOMPARE(tools.status(), QStringLiteral("暂无可自动核实的导入恢复记录。"));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(tools.status(), QStringLiteral("配置不可写；原文件已保留。"));
    QVERIFY(!tools.restoreBeforeImport());
    // The record, the tools file and every restore count stay as they were.
    QCOMPARE(TestFiles::read(record), recordBytes);
    QCOMPARE(TestFiles::read(tools.documentPath()), toolsBytes);
    QCOMPARE(app.restores + app.appliers->restores, 0);
}

void PortableImportTest::handEditedFileIsNotOverwritten()
{
    const QString profile = root(QStringLiteral("app"));
    QVERIFY(interruptAfterTheToolsFile(profile));
    QString path;
    {
        App app(profile);
        path = app.tools->documentPath();
    }
    // A group added by hand after the interruption changes the tools file, so it no longer matches
    // what the record expects.
    QVariantMap edited = QJsonDocument::fromJson(TestFiles::read(path)).object().toVariantMap();
    edited.insert(QStringLiteral("groups"), QVariantList {ToolsFixture::group(QStringLiteral("By hand"))});
    const QByteArray bytes = LocalTools::compactJson(edited);
    QVERIFY(TestFiles::write(path, bytes));
    const QByteArray record = TestFiles::read(path + QStringLiteral(".pending-import"));

    App app(profile);
    // Recovery refuses to overwrite the edited file and keeps the record untouched.
    QVERIFY(!app.tools->recoverInterruptedImport());
    QCOMPARE(app.tools->status(), QStringLiteral("配置在未完成导入后又被修改，未覆盖；请保留恢复记录人工核实。"));
    QCOMPARE(TestFiles::read(path), bytes);
    QCOMPARE(TestFiles::read(path + QStringLiteral(".pending-import")), record);
    QCOMPARE(app.appliers->restores, 0);
}

void PortableImportTest::lostRecordRemovalIsFinishedLater()
{
    const QString profile = root(QStringLiteral("app"));
    QVERIFY(interruptAfterTheToolsFile(profile));
    App app(profile);
    LocalTools &tools = *app.tools;
    const QString record = tools.documentPath() + QStringLiteral(".pending-import");
    {
        // Makes removal of the record fail while the hook is in scope.
        StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Remove, record));
        QVERIFY(!tools.recoverInterruptedImport());
    }
    // The state is restored but the record remains, so the tools stay unhealthy until a second
    // recovery removes it.
    QCOMPARE(tools.status(), QStringLiteral("配置已恢复，但恢复记录未能移除；请重试完成恢复。"));
    QVERIFY(!tools.healthy());
    QVERIFY(QFileInfo::exists(record));
    QVERIFY2(tools.recoverInterruptedImport(), qPrintable(tools.status()));
    QVERIFY(tools.healthy());
    QVERIFY(!QFileInfo::exists(record));
    // Writing works again once the record is gone.
    QVERIFY(tools.addShortcut(QStringLiteral("after"), QStringLiteral("website"), QStringLiteral("after.example")));
}

void PortableImportTest::restoreBeforeImport()
{
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    // Nothing has been imported yet, so there is no snapshot to read.
    QVERIFY(!tools.restoreBeforeImport());
    QCOMPARE(tools.status(), QStringLiteral("暂无可读取的导入前快照。"));

    QVERIFY(tools.addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
    const QVariantMap state = app.state();
    QVERIFY(app.previewAndApply(envelope(importedSections())));
    // The import must have changed the state for the restore to show anything.
    QVERIFY(app.state() != state);
    QVERIFY2(tools.restoreBeforeImport(), qPrintable(tools.status()));
    QCOMPARE(app.state(), state);

    const QString snapshot = tools.documentPath() + QStringLiteral(".before-import");
    // The snapshot is moved aside and replaced by a symlink to it; a link is refused.
    QVERIFY(QFile::rename(snapshot, snapshot + QStringLiteral(".real")));
    QVERIFY(QFile::link(snapshot + QStringLiteral(".real"), snapshot));
    QVERIFY(!tools.restoreBeforeImport());
    QCOMPARE(tools.status(), QStringLiteral("恢复快照为链接，未读取。"));
    // The link is removed and a copy claiming another owner is written in its place.
    QVERIFY(QFile::remove(snapshot));
    QVariantMap foreign = QJsonDocument::fromJson(TestFiles::read(snapshot + QStringLiteral(".real"))).object().toVariantMap();
    foreign.insert(QStringLiteral("owner"), QStringLiteral("social:other"));
    QVERIFY(TestFiles::write(snapshot, LocalTools::compactJson(foreign)));
    QVERIFY(!tools.restoreBeforeImport());
    QCOMPARE(tools.status(), QStringLiteral("导入前快照不属于当前档案或格式无效。"));

    // While an interrupted import waits for its recovery, nothing else is written.
    const QString profile = root(QStringLiteral("other"));
    // A second profile holds an interrupted import, so its restore is refused until recovery.
    QVERIFY(interruptAfterTheToolsFile(profile));
    App other(profile);
    QVERIFY(!other.tools->restoreBeforeImport());
    QCOMPARE(other.tools->status(), QStringLiteral("配置暂不可写，先完成待恢复的导入。"));
}

// The pet may be shown larger than the shared form can carry; an import of shortcuts alone still
// runs, and its snapshot must restore what the import changed.
void PortableImportTest::snapshotOfAShortcutsOnlyImport_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("sectionsRestored");
    // 140 lies inside what the share form carries and 150 past it, as the comment above describes.
    QTest::newRow("140 %: the sections are in the snapshot") << 140 << true;
    QTest::newRow("150 %: the lists alone") << 150 << false;
}

void PortableImportTest::snapshotOfAShortcutsOnlyImport()
{
    QFETCH(int, scale);
    QFETCH(bool, sectionsRestored);
    App app(root(QStringLiteral("app")));
    LocalTools &tools = *app.tools;
    QVERIFY(tools.addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
    // The local preferences accept 150 even though the share form cannot carry it.
    app.preferences->setScalePercent(scale);
    QCOMPARE(app.preferences->scalePercent(), scale);
    app.appliers->push(tools);
    const QVariantMap state = app.state();

    QVERIFY2(app.previewAndApply(envelope({{QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("only"))})}})),
             qPrintable(tools.status()));
    QCOMPARE(tools.shortcuts().size(), 2);
    // Water is changed after the import so the restore shows whether the snapshot holds the
    // sections.
    app.preferences->setWaterMinutes(50);
    app.appliers->push(tools);

    QVERIFY2(tools.restoreBeforeImport(), qPrintable(tools.status()));
    QVariantMap expected = state;
    // At 150 the snapshot holds the shortcut lists alone, so water keeps the 50 set after the
    // import; at 140 it returns to its earlier value.
    if (!sectionsRestored)
        expected.insert(QStringLiteral("water"), 50);
    QCOMPARE(app.state(), expected);
    QVERIFY(tools.healthy());
}

// A second import right after the first, before any tick told the tools what the first changed: the
// state the second one records (for "恢复导入前配置" and for a recovery after a stop) is the one
// between the two, not the one before the first.
void PortableImportTest::backToBackImports_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("restored from the snapshot") << false;
    QTest::newRow("recovered after a stop") << true;
}

void PortableImportTest::backToBackImports()
{
    QFETCH(bool, stopped);
    const QString profile = root(QStringLiteral("app"));
    {
        App app(profile);
        QVERIFY(app.tools->addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("kept.example")));
    }
    // Different water, scale and shortcut from the first import, so any mix of the two states
    // would show.
    const QVariantMap second {
        {QStringLiteral("preferences"), QVariantMap {{QStringLiteral("waterMinutes"), 90}, {QStringLiteral("petScale"), 0.8}}},
        {QStringLiteral("shortcuts"), sharedShortcuts({sharedItem(QStringLiteral("radio"))})},
    };
    const QVariantMap between = importedState();

    std::unique_ptr<App> app;
    // Applies the first import, checks the state in between, then previews the second without any
    // tick in between.
    const auto importBoth = [&] {
        app = std::make_unique<App>(profile);
        QVERIFY(app->previewAndApply(envelope(importedSections())));
        QCOMPARE(app->state(), between);
        QVERIFY(app->tools->prepareImport(envelope(second)));
    };
    const auto applySecond = [&] {
        QVERIFY(app->tools->applyImport(app->tools->configurationPreview().value(QStringLiteral("id")).toString()));
    };
    if (stopped) {
        // The hook is set only after importBoth, so the first import's writes are not counted; the
        // child stops when the second apply first opens the preferences file.
        QVERIFY(stopsAt(importBoth, applySecond, Step::OpenSave, PreviewPreferences::fileName(), 1));
        app = std::make_unique<App>(profile);
        QVERIFY(app->tools->configurationRecoveryRequired());
        QVERIFY2(app->tools->recoverInterruptedImport(), qPrintable(app->tools->status()));
    } else {
        importBoth();
        applySecond();
        QCOMPARE(app->preferences->waterMinutes(), 90);
        // The snapshot from the second import must hold the state between the two, not the
        // original.
        QVERIFY2(app->tools->restoreBeforeImport(), qPrintable(app->tools->status()));
    }
    QCOMPARE(app->state(), between);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(PortableImportTest)
#include "tst_portableimport.moc"
