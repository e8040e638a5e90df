/*
 * Tests that readLegacyExport turns an export folder into either a result or a single refusal
 * message. A successful result holds the raw inputs, an info object and a map of files to write.
 * Each test copies a named fixture into its own numbered folder through fresh, may alter that copy
 * with a Mutation, then calls the reader and checks the result or the error text. Refusal rows
 * also snapshot the directory tree before the read and compare it afterwards, so a refused read
 * must leave every entry as it was. Guest exports yield runtime business, tools and preferences
 * files, while account exports yield only archived originals plus migration-info.json.
 */
#include "migration/legacyexport.h"
#include "storage/statefile.h"
#include "migrationfixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <unistd.h>

using namespace PetMigration;
using namespace MigrationFixture;

namespace {

// Expected middle part of an account export's targetOwner, which the test builds as "social:" +
// kDigest + ":user-42".
const QString kDigest = QStringLiteral("e83ab0c96968029a1fc8ecd2b58253fd7b74b9081aaf42bbcab9d0decd5ff46c");

// Changes a copied export folder and returns the path to hand to the reader.
using Mutation = std::function<QString(const QString &folder)>;

// The lambda captures by value, so file, keyPath and value stay alive while the Mutation sits in a
// test data row. withValue sets the slash-separated key path, for example "preferences/petScale",
// and the same folder is handed back unchanged.
Mutation editing(const QString &file, const QString &keyPath, const QJsonValue &value)
{
    return [=](const QString &folder) {
        edit(folder + QLatin1Char('/') + file, [&](QJsonObject &object) { object = withValue(object, keyPath, value); });
        return folder;
    };
}

// Overwrites a file with raw bytes, which lets rows feed malformed, duplicate-keyed, empty or
// oversized content that a JSON edit could not produce.
Mutation writing(const QString &file, const QByteArray &bytes)
{
    return [=](const QString &folder) {
        TestFiles::write(folder + QLatin1Char('/') + file, bytes);
        return folder;
    };
}

// For example, depth 2 gives {"schemaVersion":1,"x":[[]]}. The 41 used below is one level past the
// 40 that the strict reader accepts.
QByteArray nestedConfiguration(int depth)
{
    return "{\"schemaVersion\":1,\"x\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

// Writes values-2 zeros, because the top object and the array each count as a value. So 250001
// gives 249999 zeros and 250001 values, one over the limit. Any values of 2 or less leaves the
// array empty.
QByteArray manyValuesConfiguration(int values)
{
    QByteArray bytes = "{\"x\":[";
    // Puts a comma before every zero except the first.
    for (int i = 0; i < values - 2; ++i)
        bytes += i ? ",0" : "0";
    return bytes + "]}";
}

// Each period is one unit long, with start cycling through 0..999 and end one higher. Every period
// repeats one id, so the refusal row relies on the count check firing before anything objects to
// the repeated ids.
QJsonArray periodList(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("6cc6b558-ff5e-4cdd-afd6-0df6fbddad30")},
                                 {QStringLiteral("start"), i % 1000}, {QStringLiteral("end"), i % 1000 + 1},
                                 {QStringLiteral("enabled"), true}});
    return list;
}

QStringList keysOf(const FileMap &files)
{
    return files.keys();
}

} // namespace

// Registers the std::function alias so QTest::addColumn<Mutation> and QFETCH can carry mutations
// in data rows.
Q_DECLARE_METATYPE(Mutation)

class LegacyExportTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory per test object; every copy made by fresh lives under it until the
    // object is destroyed.
    QTemporaryDir m_temp;

    // A fresh numbered subfolder per call keeps rows from seeing each other's edits. The first
    // call uses ".../1", because m_count is incremented before use.
    QString fresh(const QString &fixture)
    {
        const QString parent = m_temp.path() + QLatin1Char('/') + QString::number(++m_count);
        QDir().mkpath(parent);
        return copyExport(fixture, parent);
    }
    int m_count = 0;

private slots:
    // Both fixture layouts, the plain configuration and the backup envelope, must give the same
    // profile and differ only in sourceFormat.
    void guestExportBecomesAMigratedProfile_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("sourceFormat");
        QTest::newRow("configuration") << "guest-export" << "swift-configuration-v1";
        QTest::newRow("backup envelope") << "guest-backup" << "swift-configuration-backup-v1";
    }

    void guestExportBecomesAMigratedProfile()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, sourceFormat);
        const QString folder = fresh(fixture);
        // Pre-filled so that the later comparison proves a successful read clears the error rather
        // than leaving it untouched.
        QString error = QStringLiteral("stale");
        const auto legacy = readLegacyExport(folder, &error);
        QVERIFY2(legacy, qPrintable(error));
        QCOMPARE(error, QString());
        // The recorded source is the canonical path of the folder, not the string passed in.
        QCOMPARE(legacy->source, QFileInfo(folder).canonicalFilePath());

        const QJsonObject &info = legacy->info;
        const QString profile = QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5");
        const QString pet = QStringLiteral("19b98f71-2479-484c-81dc-a8634309f838");
        // An exact key count, so adding or dropping any info field fails here even if the fields
        // checked below still match.
        QCOMPARE(info.size(), 15);
        QCOMPARE(info.value(QStringLiteral("schema")).toString(), QStringLiteral("mipo-legacy-profile/v1"));
        QCOMPARE(info.value(QStringLiteral("sourceFormat")).toString(), sourceFormat);
        QCOMPARE(info.value(QStringLiteral("legacyProfileID")).toString(), profile);
        QCOMPARE(info.value(QStringLiteral("legacyGuestPetID")).toString(), pet);
        QCOMPARE(info.value(QStringLiteral("legacyOwnerPetID")).toString(), pet);
        QCOMPARE(info.value(QStringLiteral("legacyInstallationID")).toString(), QStringLiteral("468c545a-1cf0-4584-9eef-41d4e90395ed"));
        QCOMPARE(info.value(QStringLiteral("legacyRevision")).toString(), QStringLiteral("e9820f56-dbe8-4b6c-ae6c-2ca4608768ff"));
        QCOMPARE(info.value(QStringLiteral("legacyAccountScope")).toString(), QStringLiteral("guest"));
        QCOMPARE(info.value(QStringLiteral("targetOwner")).toString(), QStringLiteral("guest"));
        QCOMPARE(info.value(QStringLiteral("quarantined")), QJsonValue(false));
        QCOMPARE(info.value(QStringLiteral("requiresAuthenticatedOwner")), QJsonValue(false));
        // The backup fixture carries no development record: the default one is taken and said so.
        QCOMPARE(info.value(QStringLiteral("limitations")).toArray().size(),
                 legacy->inputs.contains(QStringLiteral("development.json")) ? 4 : 5);
        QCOMPARE(info.value(QStringLiteral("migratedPermissions")), QJsonValue(QJsonArray()));
        QCOMPARE(info.value(QStringLiteral("migratedTokens")), QJsonValue(false));
        // The hashed names must be exactly the input names, in the same order.
        QCOMPARE(info.value(QStringLiteral("sourceHashes")).toObject().keys(), legacy->inputs.keys());
        // Each input must be byte-identical to the file on disk, hashed with SHA-256 hex, and
        // archived unchanged under legacy-originals/.
        for (const QString &name : legacy->inputs.keys()) {
            QCOMPARE(legacy->inputs.value(name), TestFiles::read(folder + QLatin1Char('/') + name));
            QCOMPARE(info.value(QStringLiteral("sourceHashes")).toObject().value(name).toString(),
                     sha256Hex(legacy->inputs.value(name)));
            QCOMPARE(legacy->files.value(QStringLiteral("legacy-originals/") + name), legacy->inputs.value(name));
        }

        // A guest export's files are its archived originals plus four built files. The business
        // file's id uses an empty scope, while the tools file's id uses "guest".
        QStringList expected;
        for (const QString &name : legacy->inputs.keys())
            expected << QStringLiteral("legacy-originals/") + name;
        expected << QStringLiteral("business/") + runtimeFileId(profile, QString(), pet) + QStringLiteral(".json")
                 << QStringLiteral("migration-info.json") << QStringLiteral("preferences-v1.json")
                 << QStringLiteral("tools/tools-") + runtimeFileId(profile, QStringLiteral("guest"), pet) + QStringLiteral(".json");
        // Sorted because the file map's keys are compared in order.
        expected.sort();
        QCOMPARE(keysOf(legacy->files), expected);
        // The info file's bytes are exactly the indented serialisation of the returned info
        // object.
        QCOMPARE(legacy->files.value(QStringLiteral("migration-info.json")), indentedJson(info));
    }

    void accountExportIsArchivedOnly_data()
    {
        QTest::addColumn<bool>("withDevelopment");
        QTest::newRow("with development") << true;
        QTest::newRow("without development") << false;
    }

    void accountExportIsArchivedOnly()
    {
        QFETCH(bool, withDevelopment);
        const QString folder = fresh(QStringLiteral("account-export"));
        // Without the development record the owner pet ID comes back empty and one extra
        // limitation is added: 6 instead of 5.
        if (!withDevelopment)
            QVERIFY(QFile::remove(folder + QStringLiteral("/development.json")));
        QString error;
        const auto legacy = readLegacyExport(folder, &error);
        QVERIFY2(legacy, qPrintable(error));
        const QJsonObject &info = legacy->info;
        QCOMPARE(info.value(QStringLiteral("quarantined")), QJsonValue(true));
        QCOMPARE(info.value(QStringLiteral("requiresAuthenticatedOwner")), QJsonValue(true));
        // The owner is service-qualified: a "social:" prefix, then the digest, then the user ID.
        QCOMPARE(info.value(QStringLiteral("targetOwner")).toString(), QStringLiteral("social:") + kDigest + QStringLiteral(":user-42"));
        QCOMPARE(info.value(QStringLiteral("legacyOwnerPetID")).toString(),
                 withDevelopment ? QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe") : QString());
        const QJsonArray limitations = info.value(QStringLiteral("limitations")).toArray();
        QCOMPARE(limitations.size(), withDevelopment ? 5 : 6);
        QCOMPARE(limitations.last().toString(), QStringLiteral("账号私有配置隔离归档，待同一服务/用户/宠物认证后接入；未写成游客设置。"));
        if (!withDevelopment)
            QCOMPARE(limitations.at(4).toString(), QStringLiteral("未提供养成原档；游客采用默认养成，绝不声称旧成长已迁移。"));
        // Account exports are archived only, so no business, tools or preferences file may appear.
        for (const QString &path : legacy->files.keys())
            QVERIFY2(path.startsWith(QLatin1String("legacy-originals/")) || path == QLatin1String("migration-info.json"), qPrintable(path));
    }

    // A different asset pack and a scale of 0.755 quarantine the profile, while 0.75 and 1.0 are
    // kept.
    void contentThatCannotBeKeptQuarantines_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("quarantined");
        QTest::newRow("other pack") << "petAssetPack" << QJsonValue(QStringLiteral("OriginalVideo")) << true;
        QTest::newRow("scale 0.755") << "petScale" << QJsonValue(0.755) << true;
        QTest::newRow("scale 0.75") << "petScale" << QJsonValue(0.75) << false;
        QTest::newRow("scale 1.0") << "petScale" << QJsonValue(1.0) << false;
    }

    void contentThatCannotBeKeptQuarantines()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, quarantined);
        // The Mutation is applied straight to a fresh guest copy, and its returned folder is what
        // gets read.
        const QString folder = editing(QStringLiteral("configuration.json"), QStringLiteral("preferences/") + key, value)(
            fresh(QStringLiteral("guest-export")));
        QString error;
        const auto legacy = readLegacyExport(folder, &error);
        QVERIFY2(legacy, qPrintable(error));
        QCOMPARE(legacy->info.value(QStringLiteral("quarantined")).toBool(), quarantined);
        const QJsonArray limitations = legacy->info.value(QStringLiteral("limitations")).toArray();
        QCOMPARE(limitations.contains(QStringLiteral("角色包、小数缩放或超过 Qt 256 KB 的偏好/作息当前不能无损写入，整份仅隔离归档。")),
                 quarantined);
        QCOMPARE(legacy->files.contains(QStringLiteral("preferences-v1.json")), !quarantined);
        // This fixture has three inputs. Quarantined gives 3 originals plus migration-info.json,
        // which is 4 files; kept adds business, preferences and tools for 7.
        QCOMPARE(legacy->files.size(), quarantined ? 4 : 7);
    }

    // Each refusal names the first broken rule, returns nothing and leaves the folder as it was.
    void refusals_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<QString>("failure");
        const QString config = QStringLiteral("configuration.json");
        const QString plan = QStringLiteral("schedule/workPlan/");
        // The file is still valid JSON; only its depth or value count breaks the limit.
        QTest::newRow("nesting 41") << "guest-export" << writing(config, nestedConfiguration(41)) << "JSON complexity limit";
        QTest::newRow("250,001 values") << "guest-export" << writing(config, manyValuesConfiguration(250001)) << "JSON complexity limit";
        QTest::newRow("duplicate field") << "guest-export"
                                         << writing(QStringLiteral("identity.json"),
                                                    "{\"schemaVersion\":1,\"schemaVersion\":1}")
                                         << "Duplicate JSON field";
        // Moves development.json out to the numbered parent and puts a symlink in its place. The
        // leaf check must catch the link even though its target is a regular file.
        QTest::newRow("linked file") << "guest-export" << Mutation([](const QString &folder) {
            QFile::rename(folder + QStringLiteral("/development.json"), folder + QStringLiteral("/../development.json"));
            QFile::link(folder + QStringLiteral("/../development.json"), folder + QStringLiteral("/development.json"));
            return folder;
        }) << "Symlink/junction leaf or parent rejected";
        // A symlink under an unexpected name is reported by name, as an unexpected file, rather
        // than as a link.
        QTest::newRow("link among the files") << "guest-export" << Mutation([](const QString &folder) {
            QFile::link(folder + QStringLiteral("/identity.json"), folder + QStringLiteral("/notes.json"));
            return folder;
        }) << "Unexpected export file; no tokens or permissions accepted";
        // The folder itself is reached through a symlink beside it, and that link's path is what
        // the reader gets.
        QTest::newRow("linked folder") << "guest-export" << Mutation([](const QString &folder) {
            QFile::link(folder, folder + QStringLiteral("-link"));
            return folder + QStringLiteral("-link");
        }) << "Symlink/junction leaf or parent rejected";
        // 3000 base periods plus 2001 on one override date gives 5001 periods, so the limit counts
        // both lists together.
        QTest::newRow("5,001 periods") << "guest-export"
                                       << editing(config, QStringLiteral("schedule/workPlan"),
                                                  QJsonObject {{QStringLiteral("periods"), periodList(3000)},
                                                               {QStringLiteral("weekdays"), QJsonArray()},
                                                               {QStringLiteral("dateOverrides"),
                                                                QJsonObject {{QStringLiteral("2024-03-01"), periodList(2001)}}}})
                                       << "Too many work periods";
        // 2023 is not a leap year, so the key is a well-formed but nonexistent date.
        QTest::newRow("date that does not exist")
            << "guest-export"
            << editing(config, plan + QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2023-02-29"), QJsonArray()}})
            << "Invalid calendar date requires explicit mapping";
        // Only the second shortcut is broken, so the reader must check every bookmark, not just
        // the first.
        QTest::newRow("bookmark not base64") << "guest-export" << Mutation([config](const QString &folder) {
            edit(folder + QLatin1Char('/') + config, [](QJsonObject &object) {
                QJsonArray shortcuts = object.value(QStringLiteral("shortcuts")).toArray();
                QJsonObject second = shortcuts.at(1).toObject();
                second.insert(QStringLiteral("bookmark"), QStringLiteral("not base64!"));
                shortcuts.replace(1, second);
                object.insert(QStringLiteral("shortcuts"), shortcuts);
            });
            return folder;
        }) << "Invalid bookmark encoding";
        // The account fixture is otherwise untouched; only the user named in the development
        // record's owner differs.
        QTest::newRow("another account's export")
            << "account-export" << editing(QStringLiteral("development.json"), QStringLiteral("owner/userID"), QStringLiteral("user-7"))
            << "Account development ownership mismatch";
        // Adding a backup beside the configuration breaks the rule that exactly one of them is
        // present.
        QTest::newRow("configuration and backup") << "guest-export"
                                                  << writing(QStringLiteral("backup.json"), "{}")
                                                  << "Identity plus exactly one configuration/backup required";
        // Even with a stray token.json present, the missing-configuration message wins, so this
        // count check runs before the unexpected-file check.
        QTest::newRow("neither, with a stray file") << "guest-export" << Mutation([](const QString &folder) {
            QFile::remove(folder + QStringLiteral("/configuration.json"));
            TestFiles::write(folder + QStringLiteral("/token.json"), "{}");
            return folder;
        }) << "Identity plus exactly one configuration/backup required";
        // Name matching is case-sensitive: Identity.json does not count as the identity file.
        QTest::newRow("identity in other case") << "guest-export" << Mutation([](const QString &folder) {
            QFile::rename(folder + QStringLiteral("/identity.json"), folder + QStringLiteral("/Identity.json"));
            return folder;
        }) << "Identity plus exactly one configuration/backup required";
        // An empty subdirectory counts as an unexpected entry, just like a file.
        QTest::newRow("subdirectory") << "guest-export" << Mutation([](const QString &folder) {
            QDir().mkpath(folder + QStringLiteral("/tokens"));
            return folder;
        }) << "Unexpected export file; no tokens or permissions accepted";
        QTest::newRow("hidden file") << "guest-export" << writing(QStringLiteral(".DS_Store"), "x")
                                     << "Unexpected export file; no tokens or permissions accepted";
        QTest::newRow("development in other case") << "guest-export" << Mutation([](const QString &folder) {
            QFile::rename(folder + QStringLiteral("/development.json"), folder + QStringLiteral("/Development.json"));
            return folder;
        }) << "Unexpected export file; no tokens or permissions accepted";
        // "{}" plus 4095 spaces is valid JSON of 4097 bytes, so only the size can refuse it.
        QTest::newRow("identity of 4097 bytes") << "guest-export"
                                                << writing(QStringLiteral("identity.json"), "{}" + QByteArray(4095, ' '))
                                                << "Invalid source file type/size";
        QTest::newRow("empty development") << "guest-export" << writing(QStringLiteral("development.json"), QByteArray())
                                           << "Invalid source file type/size";
        // Both rows need schemaVersion to be the number 1; neither 2 nor the text "1" passes.
        QTest::newRow("identity version 2") << "guest-export" << editing(QStringLiteral("identity.json"), QStringLiteral("schemaVersion"), 2)
                                            << "Unsupported identity version";
        QTest::newRow("identity version as text")
            << "guest-export" << editing(QStringLiteral("identity.json"), QStringLiteral("schemaVersion"), QStringLiteral("1"))
            << "Unsupported identity version";
        // The reader keeps identity.json's key set closed.
        QTest::newRow("identity extra key") << "guest-export" << editing(QStringLiteral("identity.json"), QStringLiteral("user"), 1)
                                            << "Unknown field; source preserved";
        QTest::newRow("shared envelope") << "guest-backup" << editing(QStringLiteral("backup.json"), QStringLiteral("purpose"), QStringLiteral("share"))
                                         << "Only full private configuration backups accepted";
        // A text createdAt fails the numeric check before anything else in the envelope.
        QTest::newRow("envelope time as text") << "guest-backup"
                                               << editing(QStringLiteral("backup.json"), QStringLiteral("createdAt"), QStringLiteral("now"))
                                               << "Invalid numeric field";
        // A local account scope must carry a service part; a bare user ID is refused.
        QTest::newRow("scope without service") << "guest-export"
                                               << editing(config, QStringLiteral("localAccountScope"), QStringLiteral("user-42"))
                                               << "Invalid service-qualified account owner";
        // "Work " and "work" are appended to the fixture's groups and differ only in case and
        // trailing space, yet still count as duplicates.
        QTest::newRow("group names differing in case and space") << "guest-export" << Mutation([config](const QString &folder) {
            edit(folder + QLatin1Char('/') + config, [](QJsonObject &object) {
                QJsonArray groups = object.value(QStringLiteral("groups")).toArray();
                groups.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("0d09ef8e-e3ed-4a09-af5a-30f25913fe1e")},
                                           {QStringLiteral("name"), QStringLiteral("Work ")}});
                groups.append(QJsonObject {{QStringLiteral("id"), QStringLiteral("7e9aa8ed-d84a-4e77-8367-d48240b19a49")},
                                           {QStringLiteral("name"), QStringLiteral("work")}});
                object.insert(QStringLiteral("groups"), groups);
            });
            return folder;
        }) << "Duplicate group names need explicit mapping; source preserved";
        // The path resolves to the same folder but contains a ".." segment, which is refused
        // before any lookup.
        QTest::newRow("unclean path") << "guest-export" << Mutation([](const QString &folder) {
            return folder + QStringLiteral("/../") + QFileInfo(folder).fileName();
        }) << "Clean source path required";
    }

    void refusals()
    {
        QFETCH(QString, fixture);
        QFETCH(Mutation, mutation);
        QFETCH(QString, failure);
        const QString folder = fresh(fixture);
        // The Mutation runs before the snapshot, so only what the reader itself does is compared.
        const QString path = mutation(folder);
        // The snapshot covers the numbered parent, which also holds the moved development.json and
        // the folder link from the rows above.
        const auto before = TestFiles::tree(QFileInfo(folder).absolutePath());
        QString error;
        QVERIFY(!readLegacyExport(path, &error));
        QCOMPARE(error, failure);
        QCOMPARE(TestFiles::tree(QFileInfo(folder).absolutePath()), before);
    }

    void fileChangedWhileReadIsRefused()
    {
        const QString folder = fresh(QStringLiteral("guest-export"));
        // Appends a space to configuration.json at the BeforeStableRead step, so its content
        // changes during the stable read.
        StateFile::ScopedFaultHook hook([](StateFile::Step step, const QString &path) {
            if (step == StateFile::Step::BeforeStableRead && path.endsWith(QLatin1String("/configuration.json"))) {
                QFile file(path);
                if (file.open(QIODevice::Append))
                    file.write(" ");
            }
            return 0;
        });
        QString error;
        QVERIFY(!readLegacyExport(folder, &error));
        QCOMPARE(error, QStringLiteral("File changed while reading"));
    }

    // Entries Qt's listing would not show, and more entries than the folder may hold: the listing sees
    // raw names and stops at the first entry past the three an export holds at most, however many follow.
    void entriesBeyondWhatAnExportHolds_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<QString>("failure");
        const QString unexpected = QStringLiteral("Unexpected export file; no tokens or permissions accepted");
        QTest::newRow("a name in no UTF-8") << QByteArray("\xff\xfe.json") << 1 << true << unexpected;
        QTest::newRow("200,000 extra entries") << QByteArray("extra-") << 200000 << true << unexpected;
        QTest::newRow("200,000 entries, no identity") << QByteArray("extra-") << 200000 << false
                                                      << "Identity plus exactly one configuration/backup required";
    }
    void entriesBeyondWhatAnExportHolds()
    {
        QFETCH(QByteArray, extra);
        QFETCH(int, count);
        QFETCH(bool, identity);
        QFETCH(QString, failure);
        // In memory where the machine has it: the entries cost the test no disk writes.
        QTemporaryDir memory(QStringLiteral("/dev/shm/mipo-legacy-export-XXXXXX"));
        // Falls back to the ordinary temporary directory when /dev/shm cannot be used.
        const QString folder = memory.isValid() ? copyExport(QStringLiteral("guest-export"), memory.path())
                                                : fresh(QStringLiteral("guest-export"));
        if (!identity)
            QVERIFY(QFile::remove(folder + QStringLiteral("/identity.json")));
        // Hard links of a few empty files: 200,000 names for the price of their entries (a file takes
        // at most 65,000 links on ext4).
        const auto name = [&](int i) { return count == 1 ? extra : extra + QByteArray::number(i); };
        const QByteArray base = QFile::encodeName(folder) + '/';
        // Every 50,000th entry is a new empty file, and the rest are hard links to the first file
        // of their block. For 200,000 entries that is 4 files with 49,999 extra links each, under
        // the ext4 limit.
        for (int i = 0; i < count; ++i) {
            if (i % 50000 == 0)
                QVERIFY(TestFiles::writeRawName(folder, name(i), QByteArray()));
            else
                QCOMPARE(::link((base + name(i - i % 50000)).constData(), (base + name(i)).constData()), 0);
        }
        QString error;
        // With identity.json gone, the identity message wins over the unexpected-entry message
        // even among 200,000 extra entries.
        QVERIFY(!readLegacyExport(folder, &error));
        QCOMPARE(error, failure);
        // Removal goes by the same raw byte names the entries were made with.
        for (int i = 0; i < count; ++i)
            TestFiles::removeRawName(folder, name(i));
    }

    // The same group names are no refusal in an account export, which builds no runtime files.
    void accountExportKeepsDuplicateGroupNames()
    {
        const QString folder = fresh(QStringLiteral("account-export"));
        edit(folder + QStringLiteral("/configuration.json"), [](QJsonObject &object) {
            // Replaces the fixture's groups wholesale with the pair a guest export refuses.
            object.insert(QStringLiteral("groups"),
                          QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("0d09ef8e-e3ed-4a09-af5a-30f25913fe1e")},
                                                   {QStringLiteral("name"), QStringLiteral("Work ")}},
                                      QJsonObject {{QStringLiteral("id"), QStringLiteral("7e9aa8ed-d84a-4e77-8367-d48240b19a49")},
                                                   {QStringLiteral("name"), QStringLiteral("work")}}});
        });
        QString error;
        QVERIFY2(readLegacyExport(folder, &error), qPrintable(error));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(LegacyExportTest)
#include "tst_legacyexport.moc"
