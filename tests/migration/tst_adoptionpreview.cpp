/*
 * Checks that previewing an account adoption turns an account export, or an installed account
 * quarantine, plus an authenticated account proof into a plan of files while writing nothing to
 * disk. Each test works in a fresh round folder that init makes under one temporary directory, and
 * gets its export from the fixture's accountExport or copyExport. The refusals rows change the
 * folder or the proof through a Setup before preview runs, then compare the error text exactly; an
 * empty expected error means a plan must come back. Other tests cover the plan digest, a pet that
 * changes between two reads, quarantine sources, the owner check on the info, and whether a
 * preview stays current.
 */
#include "adoptionfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PetMigration;
using namespace AdoptionFixture;

namespace {

// Source profile id every plan here must carry: the first element of the business file's owner
// triple, the tools file's profile field and the summary's sourceProfileId.
const QString kProfile = QStringLiteral("8da23d32-bae0-48ab-83c7-f3ff7d258bf5");

// Changes a prepared source folder (an account export unless the row says otherwise), or the proof.
using Setup = std::function<void(const QString &folder, Proof &proof)>;

// Builds a row setup that rewrites one JSON file of the export, setting the value at a
// slash-separated key path such as preferences/petScale; the proof is left as it is.
Setup editingExport(const QString &file, const QString &keyPath, const QJsonValue &value)
{
    // Captures by value because the setup runs later, inside refusals, after this function's
    // arguments are gone.
    return [=](const QString &folder, Proof &) {
        edit(folder + QLatin1Char('/') + file, [&](QJsonObject &object) { object = withValue(object, keyPath, value); });
    };
}

// Overwrites bytes of a file in place (same inode, same size), as another program might between two reads.
void overwriteInPlace(const QString &path, const QByteArray &from, const QByteArray &to)
{
    // Opening ReadWrite without Truncate keeps the old bytes, so readAll sees the whole file and
    // the write below replaces only the matched span.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(from);
    // Equal lengths keep the file size unchanged. If the check fails, QVERIFY records the failure
    // and returns from this helper, so nothing is written.
    QVERIFY(at >= 0 && from.size() == to.size());
    // The seek is needed because readAll left the position at the end of the file, where the write
    // would append instead.
    file.seek(at);
    file.write(to);
}

} // namespace

// Registers Setup with the meta-type system so addColumn and QFETCH can carry the std::function as
// row data.
Q_DECLARE_METATYPE(Setup)

class AdoptionPreviewTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory for the whole class; each round gets its own subfolder, so files
    // from earlier rounds stay but never mix with the current one.
    QTemporaryDir m_temp;
    // Counter naming the subfolders round-1, round-2 and so on; init also runs before each data
    // row, so every row gets a folder of its own.
    int m_round = 0;
    QString m_parent;

    // Fresh account export inside the current round's folder; the returned path is the folder
    // handed to preview.
    QString freshExport() { return accountExport(m_parent); }

private slots:
    void init()
    {
        m_parent = m_temp.path() + QStringLiteral("/round-%1").arg(++m_round);
        QVERIFY(QDir().mkpath(m_parent));
    }

    // An export of identity, a configuration (bare or as a full backup) and development becomes six
    // files owned by the account, and nothing is written anywhere.
    void accountExportBecomesSixAccountOwnedFiles_data()
    {
        // When true, the export's configuration is wrapped into backup.json before the preview,
        // and the plan keeps that name under legacy-originals.
        QTest::addColumn<bool>("backup");
        QTest::newRow("configuration.json") << false;
        QTest::newRow("backup.json") << true;
    }
    void accountExportBecomesSixAccountOwnedFiles()
    {
        QFETCH(bool, backup);
        const QString folder = freshExport();
        if (backup)
            wrapInBackup(folder);
        const Proof proof = proofFor();
        // Snapshot of the whole temporary tree taken after the export is ready, so the compare
        // after preview shows that preview wrote nothing.
        const auto before = TestFiles::tree(m_temp.path());
        QString error;
        const auto plan = preview(folder, proof, &error);
        QVERIFY2(plan, qPrintable(error));
        QCOMPARE(TestFiles::tree(m_temp.path()), before);

        const QString key = proof.account->accountKey;
        // The runtime file id comes from profile, account key and pet; both the business and the
        // tools file names embed it, which ties them to that owner triple.
        const QString id = runtimeFileId(kProfile, key, kExportPet);
        const QString configurationName = backup ? QStringLiteral("backup.json") : QStringLiteral("configuration.json");
        // Exactly six files: the adoption info, one business and one tools file named by that id,
        // and copies of the three export inputs under legacy-originals.
        QCOMPARE(plan->files.keys(),
                 (QStringList {QStringLiteral("adoption-info.json"), QStringLiteral("business/") + id + QStringLiteral(".json"),
                               QStringLiteral("legacy-originals/") + configurationName,
                               QStringLiteral("legacy-originals/development.json"),
                               QStringLiteral("legacy-originals/identity.json"),
                               QStringLiteral("tools/tools-") + id + QStringLiteral(".json")}));
        // The originals are kept byte for byte rather than parsed and written again.
        for (const QString &name : {configurationName, QStringLiteral("development.json"), QStringLiteral("identity.json")})
            QCOMPARE(plan->files.value(QStringLiteral("legacy-originals/") + name), TestFiles::read(folder + QLatin1Char('/') + name));
        QCOMPARE(plan->originals.keys(), (QStringList {configurationName, QStringLiteral("development.json"), QStringLiteral("identity.json")}));
        // For a direct export the source tree is just the three inputs, there is no quarantine and
        // no receipt from a migration journal.
        QCOMPARE(plan->sourceTree, plan->originals);
        QVERIFY(!plan->quarantine);
        QVERIFY(plan->sourceReceipt.isEmpty());
        // The source is stored as a canonical path, which is why the same content in another
        // folder gets another digest in the next test.
        QCOMPARE(plan->source, QFileInfo(folder).canonicalFilePath());
        // The plan records the proof's validation id and session generation so later steps can
        // compare them with the proof they are given.
        QCOMPARE(plan->validationId, proof.account->validationId);
        QCOMPARE(plan->sessionGeneration, proof.account->sessionGeneration);

        const QJsonObject business = QJsonDocument::fromJson(plan->files.value(QStringLiteral("business/") + id + QStringLiteral(".json"))).object();
        QCOMPARE(business.value(u"owner"), QJsonValue(QJsonArray {kProfile, key, kExportPet}));
        // The interaction count of 901 comes from the export's development record and must survive
        // into the business file.
        QCOMPARE(business.value(u"development").toObject().value(u"interactionCount").toInt(), 901);
        const QJsonObject tools = QJsonDocument::fromJson(plan->files.value(QStringLiteral("tools/tools-") + id + QStringLiteral(".json"))).object();
        QCOMPARE(tools.value(u"owner").toString(), key);
        QCOMPARE(tools.value(u"profile").toString(), kProfile);
        QCOMPARE(tools.value(u"pet").toString(), kExportPet);

        const QByteArray infoBytes = plan->files.value(QStringLiteral("adoption-info.json"));
        // The info file ends with a closing brace and a newline and parses back to exactly the
        // summary, so the summary is what lands on disk.
        QVERIFY(infoBytes.endsWith("}\n"));
        QCOMPARE(QJsonDocument::fromJson(infoBytes).object(), plan->summary);
        // Twelve keys, and the twelve checks below cover each of them, so no key of the summary
        // goes unchecked.
        QCOMPARE(plan->summary.size(), 12);
        QCOMPARE(plan->summary.value(u"schema").toString(), QStringLiteral("mipo-account-adoption/v1"));
        QCOMPARE(plan->summary.value(u"sourceProfileId").toString(), kProfile);
        QCOMPARE(plan->summary.value(u"storageOwnerId").toString(), key);
        QCOMPARE(plan->summary.value(u"ownerId").toString(), QStringLiteral("user-42"));
        QCOMPARE(plan->summary.value(u"petId").toString(), kExportPet);
        QCOMPARE(plan->summary.value(u"sourceRevision").toString(), QStringLiteral("e9820f56-dbe8-4b6c-ae6c-2ca4608768ff"));
        QCOMPARE(plan->summary.value(u"requiresAuthenticatedOwner"), QJsonValue(true));
        // The source format names which configuration file the export held.
        QCOMPARE(plan->summary.value(u"sourceFormat").toString(),
                 backup ? QStringLiteral("swift-configuration-backup-v1") : QStringLiteral("swift-configuration-v1"));
        // The summary's originals hold hashes of the original inputs, as fileMapHashes computes
        // them, not their bytes.
        QCOMPARE(plan->summary.value(u"originals").toObject(), fileMapHashes(plan->originals));
        // Neither tokens nor permissions are carried over: false and an empty array.
        QCOMPARE(plan->summary.value(u"migratedTokens"), QJsonValue(false));
        QCOMPARE(plan->summary.value(u"migratedPermissions"), QJsonValue(QJsonArray()));
        QCOMPARE(plan->summary.value(u"limitations").toArray().size(), 4);
        QCOMPARE(plan->summary.value(u"limitations").toArray().first().toString(),
                 QStringLiteral("独立账号资料副本；采用后原本机副本保留，不覆盖游客偏好。"));
    }

    // The digest follows the source and what the new profile gets, never the proof's values.
    void digestFollowsSourceNotProof_data()
    {
        // Which export input gets one byte appended in the second half of the test.
        QTest::addColumn<QString>("file");
        QTest::newRow("identity.json") << "identity.json";
        QTest::newRow("configuration.json") << "configuration.json";
        QTest::newRow("development.json") << "development.json";
    }
    void digestFollowsSourceNotProof()
    {
        QFETCH(QString, file);
        const QString folder = freshExport();
        const Proof proof = proofFor();
        const auto first = preview(folder, proof);
        // revalidated gives a new validation id for the same account; equal digests and files show
        // the proof's values take no part in either.
        const auto again = preview(folder, revalidated(proof));
        QVERIFY(first && again);
        QCOMPARE(again->planDigest(), first->planDigest());
        QCOMPARE(again->files, first->files);
        QVERIFY(again->validationId != first->validationId);

        // One more byte (white space keeps the file valid) gives another digest.
        TestFiles::write(folder + QLatin1Char('/') + file, TestFiles::read(folder + QLatin1Char('/') + file) + ' ');
        const auto changed = preview(folder, proof);
        QVERIFY(changed);
        QVERIFY(changed->planDigest() != first->planDigest());

        // The same content at another canonical path is another source.
        const QString elsewhere = accountExport(m_parent + QStringLiteral("/elsewhere"));
        const auto moved = preview(elsewhere, proof);
        QVERIFY(moved);
        // The files match because the path never reaches the generated files; only the digest
        // changes.
        QCOMPARE(moved->files, first->files);
        QVERIFY(moved->planDigest() != first->planDigest());
    }

    void refusals_data()
    {
        // Each row edits the folder or the proof; an empty error column means preview must
        // succeed.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");
        // Wraps an edit of the authenticated account into a Setup; the change is copied into the
        // lambda so it outlives the row data function.
        const auto proofChange = [](std::function<void(PetSocial::AuthenticatedAccount &)> change) {
            return Setup([change](const QString &, Proof &proof) { change(*proof.account); });
        };
        // The folder is removed too, so the expected proof error shows the proof is checked before
        // the source is read; otherwise Path missing would come back.
        QTest::newRow("signed out, before anything is read")
            << Setup([](const QString &folder, Proof &proof) {
                   *proof.current = false;
                   QDir(folder).removeRecursively();
               })
            << "Current authenticated account proof required";
        QTest::newRow("no proof") << Setup([](const QString &, Proof &proof) { proof.account.reset(); })
                                  << "Current authenticated account proof required";
        QTest::newRow("proof without predicate")
            << proofChange([](PetSocial::AuthenticatedAccount &account) { account.stillCurrent = nullptr; })
            << "Current authenticated account proof required";
        // Empty ids count as an invalid capability, a different error from a proof that is absent
        // or no longer current.
        QTest::newRow("empty validation id")
            << proofChange([](PetSocial::AuthenticatedAccount &account) { account.validationId.clear(); })
            << "Invalid authenticated account capability";
        QTest::newRow("empty session generation")
            << proofChange([](PetSocial::AuthenticatedAccount &account) { account.sessionGeneration.clear(); })
            << "Invalid authenticated account capability";
        // An account key valid for another service must not open this service's export.
        QTest::newRow("key of another service")
            << proofChange([](PetSocial::AuthenticatedAccount &account) {
                   account.scopeUrl = QUrl(QStringLiteral("https://elsewhere.mipo.test/"));
               })
            << "Authenticated service scope mismatch";
        QTest::newRow("pet id not a UUID")
            << proofChange([](PetSocial::AuthenticatedAccount &account) { account.petId = QStringLiteral("pet-1"); })
            << "Invalid UUID";
        // The path exists but names a file, which gets its own error rather than Path missing.
        QTest::newRow("source is a file")
            << Setup([](const QString &folder, Proof &) {
                   QDir(folder).removeRecursively();
                   TestFiles::write(folder, "{}");
               })
            << "Account source is not a directory";
        QTest::newRow("source missing") << Setup([](const QString &folder, Proof &) { QDir(folder).removeRecursively(); })
                                        << "Path missing";
        QTest::newRow("export broken")
            << Setup([](const QString &folder, Proof &) { QFile::remove(folder + QStringLiteral("/identity.json")); })
            << "Legacy account source validation failed";
        // The guest export is renamed into the same path, so only its content differs from the
        // account export.
        QTest::newRow("guest export")
            << Setup([](const QString &folder, Proof &) {
                   QDir(folder).removeRecursively();
                   QDir().rename(copyExport(QStringLiteral("guest-export"), QFileInfo(folder).absolutePath()), folder);
               })
            << "Guest source cannot become an account adoption";
        // A proof for user-43 where the export belongs to user-42; the folder is left as it is.
        QTest::newRow("another user's export")
            << Setup([](const QString &folder, Proof &proof) { proof = proofFor(QStringLiteral("user-43")); Q_UNUSED(folder) })
            << "Authenticated service/user/pet does not own this legacy source";
        QTest::newRow("another pet of the account")
            << Setup([](const QString &, Proof &proof) { proof = proofFor(QStringLiteral("user-42"), kOtherPet); })
            << "Authenticated service/user/pet does not own this legacy source";
        // The owner's pet comes from the development record, so an export without one names no pet.
        QTest::newRow("no development record")
            << Setup([](const QString &folder, Proof &) { QFile::remove(folder + QStringLiteral("/development.json")); })
            << "Invalid UUID";
        // 1.255 is 125.5 percent, no whole percent, so the setting is quarantined; the 1.25 row is
        // 125 percent and previews without error.
        QTest::newRow("scale of no whole percent")
            << editingExport(QStringLiteral("configuration.json"), QStringLiteral("preferences/petScale"), 1.255)
            << "Unsupported legacy settings remain quarantined";
        QTest::newRow("another action pack")
            << editingExport(QStringLiteral("configuration.json"), QStringLiteral("preferences/petAssetPack"), QStringLiteral("OriginalVideo"))
            << "Unsupported legacy settings remain quarantined";
        QTest::newRow("scale 1.25") << editingExport(QStringLiteral("configuration.json"), QStringLiteral("preferences/petScale"), 1.25)
                                    << "";
        // Any file beyond the expected inputs fails validation, even valid JSON.
        QTest::newRow("unexpected export file")
            << Setup([](const QString &folder, Proof &) { TestFiles::write(folder + QStringLiteral("/token.json"), "{}"); })
            << "Legacy account source validation failed";
    }
    void refusals()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        const QString folder = freshExport();
        Proof proof = proofFor();
        setup(folder, proof);
        // Starting with a non-empty text proves preview writes the error argument on success too:
        // the scale 1.25 row expects it empty.
        QString actual = QStringLiteral("<not cleared>");
        const auto plan = previewAccountAdoption(folder, proof.account, &actual);
        QCOMPARE(actual, error);
        // A plan comes back exactly when no error is reported.
        QCOMPARE(bool(plan), error.isEmpty());
    }

    // The development record read for the plan names another pet than the one read to check the
    // owner a moment before.
    void petChangedBetweenReads()
    {
        const QString folder = freshExport();
        const QString development = folder + QStringLiteral("/development.json");
        int reads = 0;
        StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &path) {
            // Only reads of development.json count; before the second one, the plan's read, the
            // pet id bytes are swapped in place, so the owner check saw kExportPet and the plan
            // would see kOtherPet.
            if (step == StateFile::Step::BeforeStableRead && path == development && ++reads == 2)
                overwriteInPlace(development, kExportPet.toUtf8(), kOtherPet.toUtf8());
            return 0;
        });
        QString error;
        // The mismatch between the two reads must make preview refuse instead of returning a plan
        // for the other pet.
        QVERIFY(!preview(folder, proofFor(), &error));
        QCOMPARE(error, QStringLiteral("Account pet changed while validating"));
    }

    // An account export the guest migration could only quarantine is adopted from the installed
    // quarantine; unfinished or changed quarantines are not.
    void quarantineSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("extraFile");
        QTest::addColumn<QString>("error");
        // The step column says where the guest migration into the quarantine folder stops;
        // JournalInstalled is a finished install.
        QTest::newRow("installed quarantine") << "account-export" << Step::JournalInstalled << false << "";
        QTest::newRow("quarantine staged") << "account-export" << Step::StageRenamed << false
                                           << "Only installed account quarantine can be adopted";
        QTest::newRow("extra file in its originals") << "account-export" << Step::JournalInstalled << true
                                                     << "Quarantine source changed; adoption refused";
        QTest::newRow("installed guest migration") << "guest-export" << Step::JournalInstalled << false
                                                   << "Only installed account quarantine can be adopted";
    }
    void quarantineSources()
    {
        QFETCH(QString, source);
        QFETCH(Step, step);
        QFETCH(bool, extraFile);
        QFETCH(QString, error);
        // The account export is made fresh; the guest export is copied from the fixture folder of
        // that name.
        const QString folder = source == QLatin1String("account-export") ? freshExport() : copyExport(source, m_parent);
        const auto legacy = readLegacyExport(folder);
        QVERIFY(legacy);
        // Only the account export is one the guest migration can merely quarantine.
        QCOMPARE(legacy->info.value(u"quarantined"), QJsonValue(source == QLatin1String("account-export")));
        const QString quarantine = m_parent + QStringLiteral("/quarantine");
        QVERIFY(installGuestMigration(*legacy, quarantine, step));
        if (step == Step::JournalInstalled) {
            QString inspectionError;
            const QJsonObject inspection = inspectMigratedProfile(quarantine, &inspectionError);
            QCOMPARE(inspectionError, QString());
            QCOMPARE(inspection.value(u"state").toString(), QStringLiteral("installed"));
            QCOMPARE(inspection.value(u"quarantined"), QJsonValue(source == QLatin1String("account-export")));
        }
        // A file added to the installed quarantine's originals after the install makes the source
        // differ from what its journal recorded.
        if (extraFile)
            TestFiles::write(quarantine + QStringLiteral("/legacy-originals/notes.txt"), "x");

        QString actual;
        const auto plan = preview(quarantine, proofFor(), &actual);
        QCOMPARE(actual, error);
        if (!error.isEmpty())
            return;
        QVERIFY(plan->quarantine);
        QCOMPARE(plan->source, QFileInfo(quarantine).canonicalFilePath());
        // The receipt is the migration journal's bytes, read from the sibling path with the
        // journal suffix.
        QCOMPARE(plan->sourceReceipt, TestFiles::read(transactionSiblingPath(plan->source, ProfileLayout::kMigrationJournalSuffix)));
        // The source tree is compared by hashes with the legacy files, and the originals are the
        // legacy inputs themselves.
        QCOMPARE(fileMapHashes(plan->sourceTree), fileMapHashes(legacy->files));
        QCOMPARE(plan->originals, legacy->inputs);
        // The same pet adopted from the export itself gets the same files, under another digest.
        const auto direct = preview(folder, proofFor());
        QVERIFY(direct);
        QCOMPARE(plan->files, direct->files);
        // Same pet, same files, but a different source path gives a different digest.
        QVERIFY(plan->planDigest() != direct->planDigest());
    }

    void accountMustOwnTheInfo_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error");
        // Setting petId to the value it already has leaves the info unchanged, so no error is
        // expected.
        QTest::newRow("own") << "petId" << QJsonValue(kExportPet) << "";
        QTest::newRow("another account key") << "storageOwnerId" << QJsonValue(accountKeyOf(kScope, QStringLiteral("user-43")))
                                             << "Authenticated account or pet differs from source";
        QTest::newRow("another owner") << "ownerId" << QJsonValue(QStringLiteral("user-43"))
                                       << "Authenticated account or pet differs from source";
        QTest::newRow("another pet") << "petId" << QJsonValue(kOtherPet) << "Authenticated account or pet differs from source";
        // The pet id must match as a string; a number is refused like another pet.
        QTest::newRow("pet as another type") << "petId" << QJsonValue(1) << "Authenticated account or pet differs from source";
    }
    void accountMustOwnTheInfo()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        const Proof proof = proofFor();
        const auto plan = preview(freshExport(), proof);
        QVERIFY(plan);
        // A copy of the summary with one key replaced, so each row changes a single field.
        QJsonObject info = plan->summary;
        info.insert(key, value);
        QCOMPARE(failureOf([&] { requireAccountOwnsSource(info, proof); }), error);
        *proof.current = false;
        QCOMPARE(failureOf([&] { requireAccountOwnsSource(plan->summary, proof); }),
                 QStringLiteral("Current authenticated account proof required"));
    }

    void previewStaysCurrentOnlyWhileNothingChanged()
    {
        const QString folder = freshExport();
        const Proof proof = proofFor();
        auto plan = preview(folder, proof);
        QVERIFY(plan);
        // A revalidated proof of the same account keeps the preview current; an empty failure text
        // means nothing was thrown.
        QCOMPARE(failureOf([&] { AdoptionPlan::ensurePreviewCurrent(*plan, revalidated(proof)); }), QString());

        // The cancel flag is reset afterwards so the following checks test only the source change.
        plan->cancelled = true;
        QCOMPARE(failureOf([&] { AdoptionPlan::ensurePreviewCurrent(*plan, proof); }), QStringLiteral("Account preview cancelled"));
        plan->cancelled = false;

        // Changing one preference in the source makes the earlier preview stale.
        edit(folder + QStringLiteral("/configuration.json"), [](QJsonObject &object) {
            object = withValue(object, QStringLiteral("preferences/waterMinutes"), 31);
        });
        QCOMPARE(failureOf([&] { AdoptionPlan::ensurePreviewCurrent(*plan, proof); }),
                 QStringLiteral("Account source changed after preview"));
        // A preview that fails now counts as a change as well.
        QFile::remove(folder + QStringLiteral("/identity.json"));
        QCOMPARE(failureOf([&] { AdoptionPlan::ensurePreviewCurrent(*plan, proof); }),
                 QStringLiteral("Account source changed after preview"));
    }
};

// Runs under a QCoreApplication, since none of these tests needs a GUI.
QTEST_GUILESS_MAIN(AdoptionPreviewTest)
#include "tst_adoptionpreview.moc"
