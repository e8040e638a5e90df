/*
 * Checks what the adopted-target inspection reports for a plain folder, for leftovers without a
 * journal, for a finished adoption after single edits to its receipt, info or runtime files, and
 * for adoptions stopped partway. Each round builds a real adoption under its own temporary folder
 * through preview and commit from the fixture. The helpers return Change callbacks that a data row
 * applies to the target before the inspection runs. The tests compare a snapshot of the tree taken
 * before and after the inspection to show it writes nothing. The last test shows that the
 * guest-migration check refuses an adopted folder.
 */
#include "adoptionfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PetMigration;
using namespace AdoptionFixture;

namespace {

// Source profile id fed into the account export's runtime id; installedAdoption expects it back as
// the summary's sourceProfileId.
const QString kProfile = QStringLiteral("8da23d32-bae0-48ab-83c7-f3ff7d258bf5");

// Changes an adopted target (or what lies beside it) before the inspection.
using Change = std::function<void(const QString &target)>;

// Runtime file id of the exported pet under the account key of user-42; the business and tools
// document names in the data rows are built from it, so they match the files the commit wrote.
QString runtimeId()
{
    return runtimeFileId(kProfile, accountKeyOf(kScope, QStringLiteral("user-42")), kExportPet);
}

// Grants owner read and write before the edit, so that a file the commit left without write
// permission can still be rewritten in place.
void editJson(const QString &path, const std::function<void(QJsonObject &)> &change)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    edit(path, change);
}

// Sets one value in the journal by a slash-separated key path such as "summary/ownerId". The
// recorded hash of adoption-info.json is left as it was, which is what makes the row "summary
// edited, hash kept" fail on the digest.
Change editingJournal(const QString &keyPath, const QJsonValue &value)
{
    return [=](const QString &target) {
        editJson(journalOf(target), [&](QJsonObject &object) { object = withValue(object, keyPath, value); });
    };
}

// The journal's summary edited and its recorded hash of adoption-info.json kept in step, so that
// only the edited rule can fail.
Change editingSummary(const QString &key, const QJsonValue &value)
{
    // The new hash is the SHA-256 of the summary's indented JSON, so the digest rule still passes
    // and the row's expected error comes from the edited field alone.
    return [=](const QString &target) {
        editJson(journalOf(target), [&](QJsonObject &journal) {
            QJsonObject summary = journal.value(u"summary").toObject();
            summary.insert(key, value);
            journal.insert(QStringLiteral("summary"), summary);
            QJsonObject files = journal.value(u"files").toObject();
            files.insert(QStringLiteral("adoption-info.json"), sha256Hex(indentedJson(summary)));
            journal.insert(QStringLiteral("files"), files);
        });
    };
}

// Sets one value in a file given by its path relative to the target, for example a business
// runtime document or adoption-info.json.
Change editingFile(const QString &relative, const QString &keyPath, const QJsonValue &value)
{
    return [=](const QString &target) {
        editJson(target + QLatin1Char('/') + relative, [&](QJsonObject &object) { object = withValue(object, keyPath, value); });
    };
}

// Hands only the journal's "files" map to the callback and stores the result back. The other
// journal fields keep their bytes, apart from the rewrite of the whole file.
Change withJournalFiles(std::function<void(QJsonObject &)> change)
{
    return [=](const QString &target) {
        editJson(journalOf(target), [&](QJsonObject &journal) {
            QJsonObject files = journal.value(u"files").toObject();
            change(files);
            journal.insert(QStringLiteral("files"), files);
        });
    };
}

} // namespace

// Registers the callback type, so QTest data columns can carry Change values.
Q_DECLARE_METATYPE(Change)

class AdoptedProfileTest : public QObject
{
    Q_OBJECT

private:
    // Each test round makes its own folder inside this directory, so the rows never share a
    // target.
    QTemporaryDir m_temp;
    // Counter that numbers the round folders; it is incremented before use, so the first folder is
    // round-1.
    int m_round = 0;

    // An account export adopted into a fresh target, stopped at the point (0: finished).
    QString adopted(int point = 0)
    {
        // Each call gets a new round folder, so an earlier row's edits cannot leak into this one.
        const QString round = m_temp.path() + QStringLiteral("/round-%1").arg(++m_round);
        const QString source = accountExport(round + QStringLiteral("/exports"));
        const QString target = round + QStringLiteral("/adopted-accounts/5d7f0a2e-1b3c-4d5e-8f90-a1b2c3d4e5f6");
        // Only the parent is created: the commit itself must make the target.
        QDir().mkpath(QFileInfo(target).absolutePath());
        const Proof proof = proofFor();
        auto plan = preview(source, proof);
        // Returns empty when the preview fails, or when the commit's result does not fit the
        // point. Point 0 must give an empty error, and any other point must give its interruption
        // message. For example, point 2 returns "Interrupted account adoption after stage", which
        // is non-empty, so the target is kept.
        if (!plan || commit(*plan, target, proof, point).isEmpty() != (point == 0))
            return {};
        return target;
    }

private slots:
    // A folder with ordinary content and a writer-lock file beside it is not an adoption.
    void noAdoptionAtAll()
    {
        // The inspection must report "none" and also clear the error it was handed.
        const QString target = m_temp.path() + QStringLiteral("/plain");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/business")));
        // The writer lock sits beside the target under the transaction sibling naming, yet it must
        // not count as a leftover.
        TestFiles::write(transactionSiblingPath(target, QStringLiteral(".mipo-writer.lock")), "");
        // A sentinel value: the later comparison to an empty string shows that the inspection
        // resets the error on success.
        QString error = QStringLiteral("<not cleared>");
        QCOMPARE(inspectAdoptedTarget(target, &error), (QJsonObject {{QStringLiteral("state"), QStringLiteral("none")}}));
        QCOMPARE(error, QString());
        // An absent directory under an existing parent has no adoption either.
        QCOMPARE(inspectAdoptedTarget(m_temp.path() + QStringLiteral("/absent"), &error).value(u"state").toString(),
                 QStringLiteral("none"));
    }

    // The traces nobody should find without a journal, and another transaction's.
    void leftoversWithoutAJournal_data()
    {
        // Each row leaves one trace without any adoption journal and names the refusal that trace
        // must cause.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("adoption info inside")
            << Change([](const QString &target) { TestFiles::write(target + QStringLiteral("/adoption-info.json"), "{}"); })
            << "Orphaned account adoption requires recovery";
        QTest::newRow("stage beside") << Change([](const QString &target) { QDir().mkdir(stageOf(target)); })
                                      << "Orphaned account adoption requires recovery";
        // The link points to a path that does not exist, so the journal path is present only as a
        // dangling link.
        QTest::newRow("dangling journal link")
            << Change([](const QString &target) { QFile::link(target + QStringLiteral("-gone"), journalOf(target)); })
            << "Orphaned account adoption requires recovery";
        QTest::newRow("guest-migration journal beside")
            << Change([](const QString &target) { TestFiles::write(transactionSiblingPath(target, ProfileLayout::kMigrationJournalSuffix), "{}"); })
            << "Conflicting transaction type requires recovery";
        QTest::newRow("guest-migration info inside")
            << Change([](const QString &target) { TestFiles::write(target + QStringLiteral("/migration-info.json"), "{}"); })
            << "Conflicting transaction type requires recovery";
        QTest::newRow("core-backup journal beside")
            << Change([](const QString &target) {
                   TestFiles::write(transactionSiblingPath(target, QStringLiteral(".mipo-backup-restore.json")), "{}");
               })
            << "Conflicting backup transaction requires recovery";
    }
    // For each trace, the inspection returns an empty object with the row's error and leaves the
    // whole temporary tree unchanged.
    void leftoversWithoutAJournal()
    {
        QFETCH(Change, change);
        QFETCH(QString, error);
        // A bare target folder in its own round, since no adoption is needed for these rows.
        const QString target = m_temp.path() + QStringLiteral("/leftover-%1").arg(++m_round);
        QVERIFY(QDir().mkpath(target));
        change(target);
        // The snapshot is taken after the row's change, so only the inspection's own writes could
        // make the trees differ.
        const auto before = TestFiles::tree(m_temp.path());
        QString actual;
        QCOMPARE(inspectAdoptedTarget(target, &actual), QJsonObject());
        QCOMPARE(actual, error);
        QCOMPARE(TestFiles::tree(m_temp.path()), before);
    }

    // An installed adoption passes only while its receipt, its info and its runtime files still
    // name the adoption's account and pet; the inspection never changes a byte.
    void installedAdoption_data()
    {
        // Rows with an empty error must still inspect as installed; every other row names the one
        // refusal its edit causes.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("error");
        const QString business = QStringLiteral("business/") + runtimeId() + QStringLiteral(".json");
        const QString tools = QStringLiteral("tools/tools-") + runtimeId() + QStringLiteral(".json");
        QTest::newRow("as installed") << Change([](const QString &) {}) << "";
        // The info file is rewritten as compact JSON with the same content. Because the row
        // passes, the inspection does not compare the info file's raw bytes.
        QTest::newRow("info saved in another layout")
            << Change([](const QString &target) {
                   const QString path = target + QStringLiteral("/adoption-info.json");
                   const QJsonObject info = readObject(path);
                   QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                   TestFiles::write(path, QJsonDocument(info).toJson(QJsonDocument::Compact));
               })
            << "";
        // Changing the pet's vitality in the business document is normal use and must not break
        // the inspection.
        QTest::newRow("pet life in use") << editingFile(business, QStringLiteral("development/vitality"), 12) << "";
        QTest::newRow("info value changed") << editingFile(QStringLiteral("adoption-info.json"), QStringLiteral("ownerId"), QStringLiteral("user-43"))
                                            << "Adoption manifest changed";
        QTest::newRow("info removed")
            << Change([](const QString &target) { QFile::remove(target + QStringLiteral("/adoption-info.json")); })
            << "Path missing";
        QTest::newRow("target removed")
            << Change([](const QString &target) { QDir(target).removeRecursively(); }) << "Adopted target missing";
        QTest::newRow("pet life of another pet")
            << editingFile(business, QStringLiteral("owner"), QJsonArray {kProfile, accountKeyOf(kScope, QStringLiteral("user-42")), kOtherPet})
            << "Adopted business owner or record changed";
        QTest::newRow("pet life without icons") << editingFile(business, QStringLiteral("icons"), QJsonValue(QJsonValue::Undefined)) << "Adopted business owner or record changed";
        // An older schemaVersion in the business document is still accepted.
        QTest::newRow("pet life schema 1.0") << editingFile(business, QStringLiteral("schemaVersion"), 1.0) << "";
        QTest::newRow("tools of another owner") << editingFile(tools, QStringLiteral("owner"), QStringLiteral("guest"))
                                                << "Adopted tools owner or record changed";
        QTest::newRow("tools revision not a UUID") << editingFile(tools, QStringLiteral("revision"), QStringLiteral("r1")) << "Invalid UUID";
        QTest::newRow("receipt lists preferences")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("preferences-v1.json"), QString(64, QLatin1Char('a'))); })
            << "Adopted owner runtime mapping missing";
        QTest::newRow("receipt lacks the tools document")
            << withJournalFiles([tools](QJsonObject &files) { files.remove(tools); }) << "Adopted owner runtime mapping missing";
        // The receipt has eight keys, as commitInstallsThePlan lists, so a ninth is refused.
        QTest::newRow("receipt with a ninth key") << editingJournal(QStringLiteral("extra"), 1) << "Unknown field; source preserved";
        QTest::newRow("receipt without its plan digest") << editingJournal(QStringLiteral("planDigest"), QJsonValue(QJsonValue::Undefined))
                                                         << "Missing required field";
        QTest::newRow("receipt of another schema")
            << editingJournal(QStringLiteral("schema"), QStringLiteral("mipo-profile-transaction/v1")) << "Invalid account adoption receipt";
        QTest::newRow("receipt of another target") << editingJournal(QStringLiteral("target"), QStringLiteral("/elsewhere"))
                                                   << "Invalid account adoption receipt";
        QTest::newRow("state unknown") << editingJournal(QStringLiteral("state"), QStringLiteral("done")) << "Invalid enum value";
        QTest::newRow("emptiness not a boolean") << editingJournal(QStringLiteral("targetWasEmptyDirectory"), 0) << "Invalid boolean field";
        QTest::newRow("source blank") << editingJournal(QStringLiteral("source"), QStringLiteral(" \t")) << "Invalid string field";
        // 16385 characters, one past a limit of 16384 that this row tests from above.
        QTest::newRow("source too long") << editingJournal(QStringLiteral("source"), QString(16385, QLatin1Char('s'))) << "Invalid string field";
        QTest::newRow("files not an object") << editingJournal(QStringLiteral("files"), QJsonArray()) << "Expected object";
        QTest::newRow("21 files")
            << withJournalFiles([](QJsonObject &files) {
                   // Tops the map up to exactly 21 entries, whatever it held before, with
                   // placeholder hashes of lower-case hex.
                   for (int i = files.size(); i < 21; ++i)
                       files.insert(QStringLiteral("extra-%1.json").arg(i), QString(64, QLatin1Char('b')));
               })
            << "Invalid account adoption files";
        QTest::newRow("files without the info")
            << withJournalFiles([](QJsonObject &files) { files.remove(QStringLiteral("adoption-info.json")); })
            << "Invalid account adoption files";
        QTest::newRow("upper-case hash")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("x.json"), QString(64, QLatin1Char('A'))); })
            << "Invalid account adoption hash";
        QTest::newRow("hash with a line feed")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("x.json"), QString(64, QLatin1Char('a')) + QLatin1Char('\n')); })
            << "Invalid account adoption hash";
        QTest::newRow("three path components")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("a/b/c.json"), QString(64, QLatin1Char('a'))); })
            << "Unsafe account adoption path";
        QTest::newRow("absolute path")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("/c.json"), QString(64, QLatin1Char('a'))); })
            << "Unsafe account adoption path";
        QTest::newRow("climbing path")
            << withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("../c.json"), QString(64, QLatin1Char('a'))); })
            << "Unsafe account adoption path";
        QTest::newRow("plan digest short") << editingJournal(QStringLiteral("planDigest"), QStringLiteral("abc")) << "Invalid account plan digest";
        QTest::newRow("summary not an object") << editingJournal(QStringLiteral("summary"), QStringLiteral("x")) << "Expected object";
        QTest::newRow("summary of another schema") << editingSummary(QStringLiteral("schema"), QStringLiteral("v0"))
                                                   << "Invalid account adoption summary";
        QTest::newRow("summary for guests") << editingSummary(QStringLiteral("requiresAuthenticatedOwner"), false)
                                            << "Invalid account adoption summary";
        QTest::newRow("source profile not a UUID") << editingSummary(QStringLiteral("sourceProfileId"), QStringLiteral("p")) << "Invalid UUID";
        // 129 characters, one past the owner id length that is accepted.
        QTest::newRow("owner id of 129 characters") << editingSummary(QStringLiteral("ownerId"), QString(129, QLatin1Char('u')))
                                                    << "Invalid string field";
        QTest::newRow("owner without the social prefix")
            << editingSummary(QStringLiteral("storageOwnerId"), accountKeyOf(kScope, QStringLiteral("user-42")).mid(7))
            << "Invalid adopted owner";
        QTest::newRow("owner with a second colon")
            << editingSummary(QStringLiteral("storageOwnerId"), accountKeyOf(kScope, QStringLiteral("user:42")))
            << "Invalid adopted owner";
        QTest::newRow("summary edited, hash kept")
            << editingJournal(QStringLiteral("summary/ownerId"), QStringLiteral("user-43")) << "Adoption summary digest differs";
        // The summary is tested before the directory is read.
        QTest::newRow("summary edited, target gone")
            << Change([](const QString &target) {
                   editingJournal(QStringLiteral("summary/ownerId"), QStringLiteral("user-43"))(target);
                   QDir(target).removeRecursively();
               })
            << "Adoption summary digest differs";
    }
    // Applies the row's change to a finished adoption, then checks the error, that no byte changed
    // and, when accepted, the reported summary.
    void installedAdoption()
    {
        QFETCH(Change, change);
        QFETCH(QString, error);
        const QString target = adopted();
        QVERIFY(!target.isEmpty());
        change(target);
        const auto before = TestFiles::tree(m_temp.path());
        // A sentinel, so a passing row proves that the inspection clears the error.
        QString actual = QStringLiteral("<not cleared>");
        const QJsonObject inspection = inspectAdoptedTarget(target, &actual);
        QCOMPARE(actual, error);
        QCOMPARE(TestFiles::tree(m_temp.path()), before);
        if (!error.isEmpty()) {
            QCOMPARE(inspection, QJsonObject());
            return;
        }
        QCOMPARE(inspection.value(u"state").toString(), QStringLiteral("installed"));
        // The receipt digest is the SHA-256 of the journal file's bytes as they are on disk.
        QCOMPARE(inspection.value(u"receiptDigest").toString(), sha256Hex(TestFiles::read(journalOf(target))));
        const QJsonObject summary = inspection.value(u"summary").toObject();
        QCOMPARE(summary.value(u"storageOwnerId").toString(), accountKeyOf(kScope, QStringLiteral("user-42")));
        QCOMPARE(summary.value(u"petId").toString(), kExportPet);
        QCOMPARE(summary.value(u"sourceProfileId").toString(), kProfile);
    }

    // An unfinished adoption is reported as found: its target's files are not read.
    void unfinishedAdoptionsAreReportedAsFound_data()
    {
        // The commit stop point, as taken by adopted(), and the journal state it leaves.
        QTest::addColumn<int>("point");
        QTest::addColumn<QString>("state");
        QTest::newRow("prepared") << 1 << "prepared";
        QTest::newRow("staged") << 2 << "staged";
        QTest::newRow("staged, target in place") << 3 << "staged";
    }
    // Plants two faults that would fail an installed inspection, yet the row still passes, which
    // proves the files are not read for unfinished states.
    void unfinishedAdoptionsAreReportedAsFound()
    {
        QFETCH(int, point);
        QFETCH(QString, state);
        const QString target = adopted(point);
        QVERIFY(!target.isEmpty());
        // The same extra receipt entry that makes an installed adoption fail with "Adopted owner
        // runtime mapping missing".
        withJournalFiles([](QJsonObject &files) { files.insert(QStringLiteral("preferences-v1.json"), QString(64, QLatin1Char('a'))); })(target);
        // At points 1 and 2 the target has not been published yet, so there is no info file to
        // edit.
        if (QFileInfo::exists(target))
            editingFile(QStringLiteral("adoption-info.json"), QStringLiteral("ownerId"), QStringLiteral("user-43"))(target);
        QString error;
        const QJsonObject inspection = inspectAdoptedTarget(target, &error);
        QCOMPARE(error, QString());
        QCOMPARE(inspection.value(u"state").toString(), state);
        QCOMPARE(inspection.value(u"receiptDigest").toString(), sha256Hex(TestFiles::read(journalOf(target))));
        // An unfinished inspection has exactly nine fields; the test does not spell them out.
        QCOMPARE(inspection.size(), 9);
    }

    // The guest-migration check refuses an adopted folder outright: start-up must never judge one with it.
    void guestMigrationCheckRefusesAdoptedFolders()
    {
        const QString target = adopted();
        QVERIFY(!target.isEmpty());
        QString error;
        // The guest-migration inspection of a finished adoption returns an empty object.
        QCOMPARE(inspectMigratedProfile(target, &error), QJsonObject());
        QCOMPARE(error, QStringLiteral("Conflicting transaction type requires recovery"));
    }
};

QTEST_GUILESS_MAIN(AdoptedProfileTest)
#include "tst_adoptedprofile.moc"
