/*
 * Tests inspectMigratedProfile, which reads a profile folder together with its sibling migration
 * journal and stage folder and reports either a state object or an empty object with an error
 * text. Each case gets a fresh caseN folder from place(). installed() copies a fixture export,
 * reads it with readLegacyExport and runs installGuestMigration up to a chosen Step. Data-driven
 * Change functions can then damage the profile or the journal before the inspection runs. Every
 * inspection goes through inspect(), which snapshots the file tree before and after, so each case
 * also proves that inspection writes nothing.
 */
#include "migration/migratedprofile.h"
#include "migrationfixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace PetMigration;
using namespace MigrationFixture;

namespace {

using Change = std::function<void(const QString &profile, const QString &journal)>;

// Builds the path of the business runtime file that installation writes for the guest export. The
// name comes from runtimeFileId with an empty owner and the same profile and pet ids the
// runtime-files tests use. Damage cases edit or delete this exact file, so the name must stay in
// step with what buildRuntimeFiles produces.
QString businessFile(const QString &profile)
{
    return profile + QStringLiteral("/business/")
        + runtimeFileId(QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5"), QString(),
                        QStringLiteral("19b98f71-2479-484c-81dc-a8634309f838"))
        + QStringLiteral(".json");
}

// Same ids as businessFile, but with owner "guest" and the "tools-" prefix under tools/. The
// business file takes an empty owner while the tools file takes "guest", as the runtime-files
// tests expect.
QString toolsFile(const QString &profile)
{
    return profile + QStringLiteral("/tools/tools-")
        + runtimeFileId(QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5"), QStringLiteral("guest"),
                        QStringLiteral("19b98f71-2479-484c-81dc-a8634309f838"))
        + QStringLiteral(".json");
}

// Returns a Change that rewrites one key path in the JSON file that file(profile) chooses, and
// ignores the journal argument. The outer lambda captures by value because the Change is stored in
// a test data row and only called later in damagedInstallations, after this function has returned.
// The inner by-reference lambda is safe because edit runs it at once.
Change editingFile(std::function<QString(const QString &)> file, const QString &keyPath, const QJsonValue &value)
{
    return [=](const QString &profile, const QString &) {
        edit(file(profile), [&](QJsonObject &object) { object = withValue(object, keyPath, value); });
    };
}

// Works out the journal path from the profile path instead of using the journal argument. For
// example, ".../case7/profile" becomes ".../case7/.profile.mipo-migration.json", the same path
// place() stores in Place::journal.
Change editingJournal(const QString &keyPath, const QJsonValue &value)
{
    return editingFile([](const QString &profile) {
        return QFileInfo(profile).absolutePath() + QStringLiteral("/.") + QFileInfo(profile).fileName()
            + QStringLiteral(".mipo-migration.json");
    }, keyPath, value);
}

// Adds one entry to the journal's "files" object. The value is 64 characters long, the length of a
// SHA-256 hex digest, so only the key under test is unusual. It is used to feed path keys that
// inspection must reject.
Change withReceiptFile(const QString &key)
{
    return [=](const QString &, const QString &journal) {
        edit(journal, [&](QJsonObject &object) {
            QJsonObject files = object.value(QStringLiteral("files")).toObject();
            files.insert(key, QString(64, QLatin1Char('c')));
            object.insert(QStringLiteral("files"), files);
        });
    };
}

// Builds a "files" object with migration-info.json plus count-1 extra entries named f1 upward. For
// example, manyFiles(21) gives migration-info.json and f1..f20, which is 21 entries in all.
QJsonObject manyFiles(int count)
{
    QJsonObject files {{QStringLiteral("migration-info.json"), QString(64, QLatin1Char('a'))}};
    for (int i = 1; i < count; ++i)
        files.insert(QStringLiteral("f%1").arg(i), QString(64, QLatin1Char('b')));
    return files;
}

} // namespace

// Registers the std::function alias with the meta-type system, so QTest::addColumn<Change> and
// QFETCH can hold it in test data.
Q_DECLARE_METATYPE(Change)

class MigratedProfileTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory for the whole test object. Cases stay apart through numbered
    // subfolders, not through new directories.
    QTemporaryDir m_temp;
    // Goes up on each place() call, so every case, and every data row, gets a folder no earlier
    // case has touched.
    int m_count = 0;

    // The profile folder and the two siblings that inspection looks at beside it. place() only
    // computes these paths; it does not create them.
    struct Place
    {
        QString profile;
        QString journal;
        QString stage;
    };

    Place place()
    {
        // Creates only the caseN parent; the profile, journal and stage are left for each test to
        // create.
        const QString parent = m_temp.path() + QStringLiteral("/case%1").arg(++m_count);
        QDir().mkpath(parent);
        // canonicalFilePath returns an empty string for a path that does not exist, which is why
        // the folder is made first. Resolving symlinks here lets the reported "target" equal
        // at.profile in eachInstallStepIsReported.
        const QString profile = QFileInfo(parent).canonicalFilePath() + QStringLiteral("/profile");
        return {profile, QFileInfo(profile).absolutePath() + QStringLiteral("/.profile.mipo-migration.json"),
                QFileInfo(profile).absolutePath() + QStringLiteral("/.profile.mipo-migration-stage")};
    }

    // The fixture export installed at a new place, stopped after the given step.
    Place installed(Step step, const QString &fixture = QStringLiteral("guest-export"),
                    const std::function<void(const QString &)> &prepare = {})
    {
        const Place at = place();
        // The export is copied to "source" beside the profile, inside the same case folder. The
        // tree snapshot in inspect therefore also covers it.
        const QString folder = copyExport(fixture, QFileInfo(at.profile).absolutePath() + QStringLiteral("/source"));
        // Lets a caller change the copied export before it is parsed, for example to produce a
        // quarantined installation.
        if (prepare)
            prepare(folder);
        QString error;
        const auto legacy = readLegacyExport(folder, &error);
        // Failures only warn and still return the place, so the test's own comparisons report what
        // went wrong.
        if (!legacy)
            qWarning("%s", qPrintable(error));
        else if (!installGuestMigration(*legacy, at.profile, step))
            qWarning("installation failed");
        return at;
    }

    // Static helper returning a value, so it uses QTest::qFail directly: QVERIFY's bare return
    // cannot compile in a function that returns a QJsonObject. The snapshot covers the parent
    // folder, so a write to the journal, the stage or the profile is caught.
    static QJsonObject inspect(const QString &profile, QString *error)
    {
        const auto before = TestFiles::tree(QFileInfo(profile).absolutePath());
        const QJsonObject result = inspectMigratedProfile(profile, error);
        // Inspection only reads.
        if (TestFiles::tree(QFileInfo(profile).absolutePath()) != before)
            QTest::qFail("the inspection changed files", __FILE__, __LINE__);
        return result;
    }

private slots:
    // A plain, empty profile with no journal reports exactly two keys. The error starts as "stale"
    // to show that inspection clears it on success.
    void profileWithoutTracesIsOrdinary()
    {
        const Place at = place();
        QDir().mkpath(at.profile);
        QString error = QStringLiteral("stale");
        QCOMPARE(inspect(at.profile, &error),
                 (QJsonObject {{QStringLiteral("state"), QStringLiteral("none")}, {QStringLiteral("quarantined"), false}}));
        QCOMPARE(error, QString());
    }

    void orphanedTraces_data()
    {
        QTest::addColumn<QString>("trace");
        QTest::newRow("info without journal") << "info";
        QTest::newRow("stage without journal") << "stage";
        QTest::newRow("dangling journal link") << "link";
    }

    // Each row leaves one leftover without a usable journal: a migration-info.json inside the
    // profile, a stage folder, or a journal symlink whose target does not exist. All three must
    // give the same orphan error and an empty result.
    void orphanedTraces()
    {
        QFETCH(QString, trace);
        const Place at = place();
        QDir().mkpath(at.profile);
        if (trace == QLatin1String("info"))
            TestFiles::write(at.profile + QStringLiteral("/migration-info.json"), "{}");
        else if (trace == QLatin1String("stage"))
            QDir().mkpath(at.stage);
        else
            QFile::link(at.profile + QStringLiteral("/gone"), at.journal);
        QString error;
        QCOMPARE(inspect(at.profile, &error), QJsonObject());
        QCOMPARE(error, QStringLiteral("Orphaned migration requires manual recovery"));
    }

    // Every step of an install leaves a state start-up can tell apart.
    void eachInstallStepIsReported_data()
    {
        // Five steps map to three states. StageBuilt still reads "prepared" and StageRenamed still
        // reads "staged"; the reported state changes only at the journal steps.
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("state");
        QTest::newRow("journal prepared") << Step::JournalPrepared << "prepared";
        QTest::newRow("stage built") << Step::StageBuilt << "prepared";
        QTest::newRow("journal staged") << Step::JournalStaged << "staged";
        QTest::newRow("stage renamed") << Step::StageRenamed << "staged";
        QTest::newRow("installed") << Step::JournalInstalled << "installed";
    }

    // For every step, the result has exactly ten keys. receiptDigest is the SHA-256 of the
    // journal's bytes as written, and target is the canonical profile path.
    void eachInstallStepIsReported()
    {
        QFETCH(Step, step);
        QFETCH(QString, state);
        const Place at = installed(step);
        QString error;
        const QJsonObject result = inspect(at.profile, &error);
        QCOMPARE(error, QString());
        QCOMPARE(result.value(QStringLiteral("state")).toString(), state);
        QCOMPARE(result.value(QStringLiteral("quarantined")), QJsonValue(false));
        QCOMPARE(result.value(QStringLiteral("receiptDigest")).toString(), sha256Hex(TestFiles::read(at.journal)));
        QCOMPARE(result.size(), 10);
        QCOMPARE(result.value(QStringLiteral("target")).toString(), at.profile);
    }

    void installedQuarantineIsReported()
    {
        // Setting preferences/petAssetPack to "OriginalVideo" in the export's configuration makes
        // the installation quarantined. Inspection still reports "installed" with no error.
        const Place at = installed(Step::JournalInstalled, QStringLiteral("guest-export"), [](const QString &folder) {
            edit(folder + QStringLiteral("/configuration.json"), [](QJsonObject &object) {
                object = withValue(object, QStringLiteral("preferences/petAssetPack"), QStringLiteral("OriginalVideo"));
            });
        });
        QString error;
        const QJsonObject result = inspect(at.profile, &error);
        QCOMPARE(error, QString());
        QCOMPARE(result.value(QStringLiteral("state")).toString(), QStringLiteral("installed"));
        QCOMPARE(result.value(QStringLiteral("quarantined")), QJsonValue(true));
    }

    // Rewriting migration-info.json in compact form changes its bytes but not its JSON content.
    // The state stays "installed", so the info file is compared by content, not byte for byte.
    void infoInAnotherLayoutStillMatches()
    {
        const Place at = installed(Step::JournalInstalled);
        const QString info = at.profile + QStringLiteral("/migration-info.json");
        TestFiles::write(info, QJsonDocument(readObject(info)).toJson(QJsonDocument::Compact));
        QString error;
        QCOMPARE(inspect(at.profile, &error).value(QStringLiteral("state")).toString(), QStringLiteral("installed"));
        QCOMPARE(error, QString());
    }

    // Each row installs up to a step, applies one Change, and names the exact error text
    // inspection must return. Rows at JournalInstalled damage the installed files; rows at
    // JournalPrepared damage the journal itself.
    void damagedInstallations_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("failure");
        const auto info = [](const QString &profile) { return profile + QStringLiteral("/migration-info.json"); };
        const auto preferences = [](const QString &profile) { return profile + QStringLiteral("/preferences-v1.json"); };
        // A changed value in migration-info.json no longer matches the journal's record of it.
        QTest::newRow("info value changed") << Step::JournalInstalled
                                            << editingFile(info, QStringLiteral("legacyRevision"), QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe"))
                                            << "Migration manifest mismatch";
        // The installation was not quarantined, so a journal that claims quarantine disagrees with
        // the manifest.
        QTest::newRow("quarantine flag differs") << Step::JournalInstalled << editingJournal(QStringLiteral("quarantined"), true)
                                                 << "Migration manifest mismatch";
        QTest::newRow("preferences name another pet")
            << Step::JournalInstalled << editingFile(preferences, QStringLiteral("petInstanceID"), QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe"))
            << "Migrated runtime identity changed";
        // The owner array keeps its three-element shape but names different first and last ids.
        QTest::newRow("business of another owner") << Step::JournalInstalled
                                                   << editingFile(businessFile, QStringLiteral("owner"), QJsonArray {QStringLiteral("x"), QString(), QStringLiteral("y")})
                                                   << "Migrated business owner or record changed";
        QTest::newRow("tools of another owner") << Step::JournalInstalled << editingFile(toolsFile, QStringLiteral("owner"), QStringLiteral("social:x"))
                                                << "Migrated tools owner or record changed";
        // The tools owner is untouched, but a revision that is not a UUID fails with its own
        // message. So the tools file's fields are parsed, not only its owner.
        QTest::newRow("tools revision") << Step::JournalInstalled << editingFile(toolsFile, QStringLiteral("revision"), QStringLiteral("r"))
                                        << "Invalid UUID";
        QTest::newRow("runtime file missing") << Step::JournalInstalled << Change([](const QString &profile, const QString &) {
            QFile::remove(businessFile(profile));
        }) << "Path missing";
        // Only valid once the journal says "installed": the whole profile folder is removed after
        // installation.
        QTest::newRow("installed target missing") << Step::JournalInstalled << Change([](const QString &profile, const QString &) {
            QDir(profile).removeRecursively();
        }) << "Installed target missing";
        // Any field the journal does not define is rejected, and the message says the source
        // export is kept.
        QTest::newRow("tenth key") << Step::JournalPrepared << editingJournal(QStringLiteral("note"), 1) << "Unknown field; source preserved";
        // The journal's target must name this profile; another path makes the whole receipt
        // invalid.
        QTest::newRow("other target") << Step::JournalPrepared << editingJournal(QStringLiteral("target"), QStringLiteral("/elsewhere"))
                                      << "Invalid migration receipt";
        QTest::newRow("state unknown") << Step::JournalPrepared << editingJournal(QStringLiteral("state"), QStringLiteral("done"))
                                       << "Invalid enum value";
        // 21 entries from manyFiles is rejected as a file set.
        QTest::newRow("21 files") << Step::JournalPrepared << editingJournal(QStringLiteral("files"), manyFiles(21))
                                  << "Invalid receipt file set";
        // Receipt file keys must be relative and short. Three path components, a leading slash and
        // a ".." segment are each rejected as unsafe.
        QTest::newRow("three path components") << Step::JournalPrepared << withReceiptFile(QStringLiteral("a/b/c"))
                                               << "Unsafe receipt path";
        QTest::newRow("leading slash") << Step::JournalPrepared << withReceiptFile(QStringLiteral("/etc")) << "Unsafe receipt path";
        QTest::newRow("parent segment") << Step::JournalPrepared << withReceiptFile(QStringLiteral("../x")) << "Unsafe receipt path";
        // Adding a hash for backup.json next to the existing source hash gives a source set that
        // inspection refuses.
        QTest::newRow("both sources") << Step::JournalPrepared
                                      << editingJournal(QStringLiteral("sourceHashes/backup.json"), QString(64, QLatin1Char('d')))
                                      << "Invalid receipt source set";
        QTest::newRow("plan digest") << Step::JournalPrepared << editingJournal(QStringLiteral("planDigest"), QStringLiteral("x"))
                                     << "Invalid plan digest";
        // A file from a different transaction type inside the profile blocks the migration report.
        QTest::newRow("adoption info inside") << Step::JournalInstalled << Change([](const QString &profile, const QString &) {
            TestFiles::write(profile + QStringLiteral("/adoption-info.json"), "{}");
        }) << "Conflicting transaction type requires recovery";
        // A backup-restore journal beside a migration journal is a conflict. Compare
        // backupJournalWithoutMigrationIsNotThisInspectionsConcern, where the same file alone is
        // ignored.
        QTest::newRow("backup journal beside a migration")
            << Step::JournalInstalled << Change([](const QString &profile, const QString &) {
                   TestFiles::write(QFileInfo(profile).absolutePath() + QStringLiteral("/.profile.mipo-backup-restore.json"), "{}");
               })
            << "Conflicting backup transaction requires recovery";
    }

    void damagedInstallations()
    {
        QFETCH(Step, step);
        QFETCH(Change, change);
        QFETCH(QString, failure);
        const Place at = installed(step);
        // Both paths are passed because some Change functions target the profile and others the
        // journal.
        change(at.profile, at.journal);
        QString error;
        // Every damage case must give an empty object, never a partial state, together with the
        // exact error.
        QCOMPARE(inspect(at.profile, &error), QJsonObject());
        QCOMPARE(error, failure);
    }

    // With no migration journal, a backup-restore journal alone does not count as a migration
    // trace. The state is "none" with no error.
    void backupJournalWithoutMigrationIsNotThisInspectionsConcern()
    {
        const Place at = place();
        QDir().mkpath(at.profile);
        TestFiles::write(QFileInfo(at.profile).absolutePath() + QStringLiteral("/.profile.mipo-backup-restore.json"), "{}");
        QString error;
        QCOMPARE(inspect(at.profile, &error).value(QStringLiteral("state")).toString(), QStringLiteral("none"));
        QCOMPARE(error, QString());
    }
};

QTEST_GUILESS_MAIN(MigratedProfileTest)
#include "tst_migratedprofile.moc"
