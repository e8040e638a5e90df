/*
 * Tests ProfileSelection. It guards a profile root with a host lock and a writer lock, and reads a
 * byte-canonical selector file naming the current, previous and baseline profiles. It switches
 * between the host's own data and restored copies under <root>/restored-profiles. init() gives
 * each test a fresh temporary tree. Many tests compare TestFiles::tree snapshots to prove a
 * refused call wrote nothing. openHost takes the locks; snapshot() then returns the selector
 * bytes, which recoverDamagedSelection, selectRestoredProfile and returnToPrevious receive back
 * and refuse if the file changed. restoredCopy builds restored copies with CoreBackupFixture,
 * using a fault hook to stop a restore part way.
 */
#include "corebackupfixture.h"

#include "profile/corerestore.h"
#include "profile/ownerproof.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "profile/restoredscope.h"
#include "storage/identity.h"
#include "storage/statefile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

#include "testfiles.h"

using PetMigration::ProfileSelection;
using StateFile::Step;

namespace {

// Canonical lower-case identities. The host's profile and pet form the baseline, and kOtherPet
// stands for a restored profile's pet.
const QString kHostProfile = QStringLiteral("6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d");
const QString kHostPet = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const QString kOtherPet = QStringLiteral("5d6e7f80-9a1b-4c2d-8e3f-405162738495");
const QString kEntryId = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
// Lower-case hex; the row that upper-cases it expects "Invalid selected receipt".
const QString kReceipt = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

const QString kDamaged = QStringLiteral("Profile selector is damaged; data preserved");
const QString kInvalidSelector = QStringLiteral("Invalid profile selector");
const QString kInvalidIdentity = QStringLiteral("Invalid selected identity");

// The host's identity as the selector records it; passing kOtherPet makes it disagree with the
// host's preferences file.
QJsonObject baseline(const QString &pet = kHostPet)
{
    return QJsonObject{{QStringLiteral("profile"), kHostProfile}, {QStringLiteral("pet"), pet}};
}

// One selector entry naming a restored profile by id, profile, pet and receipt.
QJsonObject entry(const QString &id = kEntryId, const QString &pet = kOtherPet, const QString &receipt = kReceipt)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("profile"), kHostProfile},
                       {QStringLiteral("pet"), pet},
                       {QStringLiteral("receipt"), receipt}};
}

// The selector in its one canonical byte form.
QByteArray selector(const QJsonObject &current = {}, const QJsonObject &previous = {}, const QJsonObject &base = {})
{
    // QJsonObject keeps its keys sorted, so the compact form lists baseline, current, previous and
    // schema in that order with no whitespace. Rows that add a line break, indent or move schema
    // first are refused as damaged.
    return QJsonDocument(QJsonObject{{QStringLiteral("schema"), QStringLiteral("mipo-profile-selection/v1")},
                                     {QStringLiteral("current"), current},
                                     {QStringLiteral("previous"), previous},
                                     {QStringLiteral("baseline"), base}})
        .toJson(QJsonDocument::Compact);
}

QByteArray preferences(const QString &pet = kHostPet)
{
    // A version-2 preferences file for the host profile. Its pet is what openHost and
    // returnToPrevious compare against the selector's baseline.
    return QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"), 2},
                                     {QStringLiteral("productID"), QStringLiteral("pet-mipo")},
                                     {QStringLiteral("flavor"), QStringLiteral("qt-preview")},
                                     {QStringLiteral("scope"), QStringLiteral("device-local-preview")},
                                     {QStringLiteral("localProfileID"), kHostProfile},
                                     {QStringLiteral("petInstanceID"), pet},
                                     {QStringLiteral("scalePercent"), 100},
                                     {QStringLiteral("soundEnabled"), true},
                                     {QStringLiteral("reduceMotion"), false},
                                     {QStringLiteral("waterEnabled"), true},
                                     {QStringLiteral("movementEnabled"), true},
                                     {QStringLiteral("waterMinutes"), 45},
                                     {QStringLiteral("movementMinutes"), 60}})
        .toJson();
}

using TestFiles::tree;

const QString kRefused = QStringLiteral("Restored profile failed integrity or ownership checks");

// Thrown by the restore's fault hook: the restore stops where it stands, as a crash would leave it.
struct Stop : std::runtime_error
{
    Stop() : std::runtime_error("stopped") {}
};

} // namespace

class TestProfileSelection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void openHost_data();
    void openHost();
    void rootPaths_data();
    void rootPaths();
    void secondInstanceIsShutOut();
    void emptySelectorIsRecoveredWithHostBaseline();
    void recoveryRefusesAChangedSelector();
    void onlyManagedProfilesAreSelected_data();
    void onlyManagedProfilesAreSelected();
    void returnToHost_data();
    void returnToHost();
    void managedProfilePath();
    void saveCutOffBeforeRenameIsClearedAtOpen();
    void restoredCopyMustProveItself_data();
    void restoredCopyMustProveItself();
    void foldersOfOthersAreNeverOpened_data();
    void foldersOfOthersAreNeverOpened();

private:
    QString restoredCopy(const QString &kind);

    QString selectorPath() const { return m_root + QStringLiteral("/profile-selection.json"); }
    QString preferencesPath() const { return m_root + QStringLiteral("/preferences-v1.json"); }

    // Recreated by init() before every test, so each test starts in an empty tree.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_base;
    QString m_root;
};

void TestProfileSelection::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    // The canonical path resolves any link in the temporary path, so paths reported by the
    // selection compare equal to strings built from m_base.
    m_base = QFileInfo(m_temp->path()).canonicalFilePath();
    m_root = m_base + QStringLiteral("/root");
    QVERIFY(QDir().mkpath(m_root));
}

void TestProfileSelection::openHost_data()
{
    QTest::addColumn<QByteArray>("bytes");       // the selector on disk; "-" for none
    QTest::addColumn<QByteArray>("hostPrefs");   // the host's preferences; empty for none
    QTest::addColumn<QString>("error");

    const QByteArray fresh = selector();
    // "-" means no file at all, since an empty byte array is used to write an empty file.
    QTest::newRow("no selector") << QByteArray("-") << QByteArray() << QString();
    QTest::newRow("fresh, canonical") << fresh << QByteArray() << QString();
    // The selector is checked byte for byte: a trailing line break, indentation or reordered
    // members count as damage, not as an invalid selector.
    QTest::newRow("trailing line break") << fresh + '\n' << QByteArray() << kDamaged;
    QTest::newRow("indented") << QJsonDocument::fromJson(fresh).toJson() << QByteArray() << kDamaged;
    QTest::newRow("members reordered")
        << QByteArray(R"({"schema":"mipo-profile-selection/v1","baseline":{},"current":{},"previous":{}})")
        << QByteArray() << kDamaged;
    QTest::newRow("other schema") << QByteArray(fresh).replace("/v1", "/v2") << QByteArray() << kDamaged;
    // Oversized and empty existing files fail before parsing, as an invalid selector rather than
    // damage.
    QTest::newRow("8193 bytes") << QByteArray(8193, ' ') << QByteArray() << kInvalidSelector;
    QTest::newRow("existing but empty") << QByteArray() << QByteArray() << kInvalidSelector;
    QTest::newRow("id in upper case") << selector(entry(kEntryId.toUpper())) << QByteArray() << kInvalidIdentity;
    QTest::newRow("pet in upper case") << selector(entry(kEntryId, kOtherPet.toUpper())) << QByteArray()
                                       << kInvalidIdentity;
    QTest::newRow("nil id") << selector(entry(QStringLiteral("00000000-0000-0000-0000-000000000000"))) << QByteArray()
                            << kInvalidIdentity;
    QTest::newRow("previous with a braced id") << selector({}, entry(u'{' + kEntryId + u'}')) << QByteArray()
                                               << kInvalidIdentity;
    QTest::newRow("receipt in upper case") << selector(entry(kEntryId, kOtherPet, kReceipt.toUpper())) << QByteArray()
                                           << QStringLiteral("Invalid selected receipt");
    // A baseline must hold exactly profile and pet; an extra member is refused.
    QJsonObject thirdMember = baseline();
    thirdMember.insert(QStringLiteral("owner"), QString());
    QTest::newRow("baseline with a third member") << selector({}, {}, thirdMember) << QByteArray()
                                                  << QStringLiteral("Invalid original profile identity");
    // A baseline opens only when the host's preferences carry the same profile and pet; a
    // different pet or no preferences file is refused.
    QTest::newRow("baseline proven by the host") << selector({}, {}, baseline()) << preferences() << QString();
    QTest::newRow("host's pet changed") << selector({}, {}, baseline()) << preferences(kOtherPet)
                                        << QStringLiteral("Original profile identity changed; data preserved");
    QTest::newRow("host has no preferences") << selector({}, {}, baseline()) << QByteArray()
                                             << QStringLiteral("Original profile identity is unavailable");
}

void TestProfileSelection::openHost()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hostPrefs);
    QFETCH(QString, error);
    if (bytes != "-")
        QVERIFY(TestFiles::write(selectorPath(), bytes));
    if (!hostPrefs.isEmpty())
        QVERIFY(TestFiles::write(preferencesPath(), hostPrefs));
    const auto before = tree(m_base);

    ProfileSelection selection(m_root);
    QString text = QStringLiteral("stale");
    // Whatever the outcome, the host root is what is selected, there is nothing to return to, and
    // both locks stay held.
    QCOMPARE(selection.openHost(&text), error.isEmpty());
    QCOMPARE(text, error);
    QCOMPARE(selection.selectedDirectory(), m_root);
    QVERIFY(!selection.canReturnToPrevious());
    // The host lock stays held after a failed open, so a recovery can follow.
    QVERIFY(selection.hostLock()->owns(m_root));
    QVERIFY(selection.writerLock()->owns(m_root));
    auto after = tree(m_base);
    // The writer lock file sits in the root's parent, named after the root; it is the only thing
    // opening may add to the tree.
    after.remove(m_base + QStringLiteral("/.root.mipo-writer.lock"));
    QCOMPARE(after, before);
}

void TestProfileSelection::rootPaths_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("opened");
    // A link above the data root is the system's set-up (a home folder on a linked volume).
    QTest::newRow("link among the ancestors") << "@/alias/home/data" << QString() << "@/alias/home/data";
    // The root itself may not be a link, though a link among its ancestors is accepted; a relative
    // path is refused outright.
    QTest::newRow("link as the root") << "@/linked" << QStringLiteral("Linked profile path rejected") << "";
    QTest::newRow("relative") << "relative/root" << QStringLiteral("Invalid profile path") << "";
    // The opened directory is normalized: a trailing separator and a ".." step both resolve to
    // @/root.
    QTest::newRow("trailing separator") << "@/root/" << QString() << "@/root";
    QTest::newRow("dot-dot") << "@/other/../root" << QString() << "@/root";
}

void TestProfileSelection::rootPaths()
{
    QFETCH(QString, root);
    QFETCH(QString, error);
    QFETCH(QString, opened);
    // alias points at m_base, so @/alias/home/data reaches a real folder through a linked
    // ancestor; linked points at the root itself.
    QVERIFY(QFile::link(m_base, m_base + QStringLiteral("/alias")));
    QVERIFY(QFile::link(m_root, m_base + QStringLiteral("/linked")));
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("/home/data")));
    const auto before = tree(m_base);

    // replace() edits the row's local copy, turning @ into the real base path.
    ProfileSelection selection(root.replace(QLatin1Char('@'), m_base));
    QString text;
    QCOMPARE(selection.openHost(&text), error.isEmpty());
    QCOMPARE(text, error);
    if (error.isEmpty()) {
        QCOMPARE(selection.selectedDirectory(), opened.replace(QLatin1Char('@'), m_base));
    } else {
        // Refused before any lock is taken.
        QCOMPARE(tree(m_base), before);
        // The writer lock on the real root can still be taken, so the refused selection took no
        // lock.
        QVERIFY(ProfileWriterLock(m_root).tryLock());
    }
}

// While the first selection holds the locks, a second one on the same root is refused and may not
// snapshot. The first gets an empty snapshot with no error because no selector file exists yet.
void TestProfileSelection::secondInstanceIsShutOut()
{
    ProfileSelection first(m_root);
    QVERIFY(first.openHost());
    ProfileSelection second(m_root);
    QString text;
    QVERIFY(!second.openHost(&text));
    QCOMPARE(text, QStringLiteral("Another client is using this host profile"));
    QCOMPARE(second.snapshot(&text), QByteArray());
    QCOMPARE(text, QStringLiteral("Profile selector is not locked"));
    QCOMPARE(first.snapshot(&text), QByteArray());
    QCOMPARE(text, QString());
}

// An empty selector fails to open, and its snapshot is empty with no error. Recovery from that
// snapshot writes a fresh selector whose baseline comes from the host's preferences, and keeps the
// old bytes as a private evidence file. Opening then succeeds.
void TestProfileSelection::emptySelectorIsRecoveredWithHostBaseline()
{
    QVERIFY(TestFiles::write(selectorPath(), QByteArray()));
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    {
        ProfileSelection selection(m_root);
        QString text;
        QVERIFY(!selection.openHost(&text));
        QCOMPARE(text, kInvalidSelector);
        const QByteArray snapshot = selection.snapshot(&text);
        QCOMPARE(text, QString());
        QCOMPARE(snapshot, QByteArray());
        QVERIFY(!ProfileSelection::selectorHasBaseline(snapshot));
        QVERIFY(selection.recoverDamagedSelection(snapshot, &text));
        QCOMPARE(text, QString());
        QVERIFY(selection.openHost(&text));
    }
    QCOMPARE(TestFiles::read(selectorPath()), selector({}, {}, baseline()));
    QVERIFY(ProfileSelection::selectorHasBaseline(TestFiles::read(selectorPath())));
    const QStringList evidence = QDir(m_root).entryList({QStringLiteral("profile-selection-recovery-*.json")});
    QCOMPARE(evidence.size(), 1);
    // "profile-selection-recovery-" is 27 characters, so the 36 characters after it must be the
    // UUID.
    const QString id = evidence.first().mid(27, 36);
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")).match(id).hasMatch(),
             qPrintable(evidence.first()));
    QCOMPARE(TestFiles::read(m_root + QLatin1Char('/') + evidence.first()), QByteArray());
    // 0x0077 selects the group and other permission bits, so the evidence file must be private to
    // its owner.
    QCOMPARE(QFileInfo(m_root + QLatin1Char('/') + evidence.first()).permissions() & 0x0077, QFileDevice::Permissions());

    ProfileSelection next(m_root);
    QVERIFY(next.openHost());
}

void TestProfileSelection::recoveryRefusesAChangedSelector()
{
    // The trailing line break is enough to make the selector damaged.
    const QByteArray damaged = selector() + '\n';
    QVERIFY(TestFiles::write(selectorPath(), damaged));
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    ProfileSelection selection(m_root);
    QVERIFY(!selection.openHost());
    const QByteArray snapshot = selection.snapshot();
    QCOMPARE(snapshot, damaged);
    // The file changes after the snapshot; recovery must notice it and touch nothing.
    QVERIFY(TestFiles::write(selectorPath(), selector()));
    const auto before = tree(m_base);
    QString text;
    QVERIFY(!selection.recoverDamagedSelection(snapshot, &text));
    QCOMPARE(text, QStringLiteral("Recovery selection changed"));
    QCOMPARE(tree(m_base), before);
}

// Only a direct child of <root>/restored-profiles named by a lower-case UUID is a managed profile;
// a trailing separator, another parent, an upper-case name, a non-UUID name and nesting are
// refused.
void TestProfileSelection::onlyManagedProfilesAreSelected_data()
{
    QTest::addColumn<QString>("directory");
    QTest::newRow("trailing separator") << "@/restored-profiles/" + kEntryId + u'/';
    QTest::newRow("elsewhere") << m_base + QStringLiteral("/elsewhere/") + kEntryId;
    QTest::newRow("upper-case name") << "@/restored-profiles/" + kEntryId.toUpper();
    QTest::newRow("not a uuid") << QStringLiteral("@/restored-profiles/profile");
    QTest::newRow("nested") << "@/restored-profiles/x/" + kEntryId;
}

void TestProfileSelection::onlyManagedProfilesAreSelected()
{
    QFETCH(QString, directory);
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    ProfileSelection selection(m_root);
    QVERIFY(selection.openHost());
    const QByteArray snapshot = selection.snapshot();
    const auto before = tree(m_base);
    QString text;
    // The @ here stands for m_root, not m_base; the "elsewhere" row is already absolute.
    QVERIFY(!selection.selectRestoredProfile(directory.replace(QLatin1Char('@'), m_root), snapshot, &text));
    QCOMPARE(text, QStringLiteral("Only a new managed profile may be selected"));
    QCOMPARE(tree(m_base), before);
}

void TestProfileSelection::returnToHost_data()
{
    QTest::addColumn<QByteArray>("onDisk");    // the selector when the return is saved; empty: as snapshotted
    QTest::addColumn<QByteArray>("hostPrefs"); // the host's preferences at the return
    QTest::addColumn<QString>("error");
    QTest::newRow("back to the host") << QByteArray() << preferences() << QString();
    QTest::newRow("host identity changed") << QByteArray() << preferences(kOtherPet)
                                           << QStringLiteral("Original profile identity changed; data preserved");
    QTest::newRow("selector changed since the snapshot") << selector(entry(), {}, baseline(kOtherPet))
                                                         << preferences()
                                                         << QStringLiteral("Profile selection changed; preview again");
    QTest::newRow("nothing to return to") << selector() << preferences()
                                          << QStringLiteral("No prior profile selection");
}

// The selector names a restored copy as current with the host as baseline, except in the row with
// nothing to return to. The row may change the selector or the host's preferences after the
// snapshot. A successful return moves the entry to previous and keeps the baseline. A refusal
// leaves the selector as it was.
void TestProfileSelection::returnToHost()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, hostPrefs);
    QFETCH(QString, error);
    // A restored profile was selected: the host holds the baseline it had then.
    const QByteArray snapshotBytes = error == QLatin1String("No prior profile selection")
        ? onDisk
        : selector(entry(), {}, baseline());
    // The row with nothing to return to snapshots the fresh selector instead.
    QVERIFY(TestFiles::write(selectorPath(), snapshotBytes));
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    auto selection = std::make_unique<ProfileSelection>(m_root);
    selection->openHost(); // the restored profile cannot prove itself here; the host lock is held all the same
    const QByteArray snapshot = selection->snapshot();
    QCOMPARE(snapshot, snapshotBytes);
    // Written after the snapshot, so returnToPrevious sees a selector that changed since then.
    if (!onDisk.isEmpty())
        QVERIFY(TestFiles::write(selectorPath(), onDisk));
    QVERIFY(TestFiles::write(preferencesPath(), hostPrefs));
    // Taken after every write, so refused rows can prove the call itself changed nothing.
    const QByteArray before = TestFiles::read(selectorPath());

    QString text;
    QCOMPARE(selection->returnToPrevious(snapshot, &text), error.isEmpty());
    QCOMPARE(text, error);
    if (!error.isEmpty()) {
        QCOMPARE(TestFiles::read(selectorPath()), before);
        return;
    }
    // The entry that was current is now previous, and current is empty, so the host is what opens
    // next.
    QCOMPARE(TestFiles::read(selectorPath()), selector({}, entry(), baseline()));
    QCOMPARE(QFileInfo(selectorPath()).permissions() & 0x0077, QFileDevice::Permissions());
    // The next start opens the host, which can go back to the restored profile again.
    selection.reset();
    ProfileSelection next(m_root);
    QVERIFY(next.openHost());
    QCOMPARE(next.selectedDirectory(), m_root);
    QVERIFY(next.canReturnToPrevious());
}

// Without the host lock nothing is created. With it, the restored-profiles parent is made private
// and a fresh lower-case UUID path under it is returned without being created. Each call gives a
// different path.
void TestProfileSelection::managedProfilePath()
{
    ProfileSelection selection(m_root);
    QString text;
    QCOMPARE(selection.createManagedProfile(&text), QString());
    QCOMPARE(text, QStringLiteral("Host lock is required"));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/restored-profiles")));

    QVERIFY(selection.openHost());
    const QString path = selection.createManagedProfile(&text);
    QCOMPARE(text, QString());
    const QString parent = m_root + QStringLiteral("/restored-profiles");
    QCOMPARE(QFileInfo(path).absolutePath(), parent);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))
                .match(QFileInfo(path).fileName())
                .hasMatch());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QFileInfo(parent).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(selection.createManagedProfile() != path);
}

void TestProfileSelection::saveCutOffBeforeRenameIsClearedAtOpen()
{
    QVERIFY(TestFiles::write(selectorPath(), selector()));
    // The interrupted save leaves one temporary file beside the selector and does not replace the
    // selector.
    QVERIFY(TestFiles::killSaveBeforeRename(selectorPath(), selector({}, {}, baseline())));
    const QStringList leftovers{QStringLiteral("profile-selection.json.??????")};
    QCOMPARE(QDir(m_root).entryList(leftovers, QDir::Files | QDir::Hidden).size(), 1);
    ProfileSelection selection(m_root);
    // Opening removes the leftover and keeps the selector's old contents.
    QVERIFY(selection.openHost());
    QCOMPARE(QDir(m_root).entryList(leftovers, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(TestFiles::read(selectorPath()), selector());
}

// A copy in <root>/restored-profiles made by the core restore of a package from another profile:
// installed, stopped short of that, or installed and then given one flag of another kind of copy
// (the journal and the information file agreeing, as a restore of that kind would leave them).
QString TestProfileSelection::restoredCopy(const QString &kind)
{
    using namespace CoreBackupFixture;
    // These three kinds start from a profile owned by an account; every other kind starts from a
    // guest profile.
    const bool owned = kind == u"owner" || kind == u"account kept apart" || kind == u"account restored";
    const QString source = m_base + QStringLiteral("/source");
    const CoreBackupSource scope = owned ? writeOwnedProfile(source, kOwner, kPet) : writeProfile(source);
    QDir().mkpath(m_base + QStringLiteral("/out"));
    const auto package = exportedPackage(scope, m_base + QStringLiteral("/out/") + Identity::newUuid());
    if (!package)
        return {};
    // A proof of the owning account is passed only for "owner" and "account restored"; "account
    // kept apart" restores an owned package without one.
    std::shared_ptr<OwnerProof> account;
    if (kind == u"owner" || kind == u"account restored") {
        account = std::make_shared<OwnerProof>();
        account->accountKey = kOwner;
        account->petId = kPet;
        account->stillCurrent = [] { return true; };
    }
    // A fresh UUID name under restored-profiles, with the parent created first.
    const QString target = m_root + QStringLiteral("/restored-profiles/") + Identity::newUuid();
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The point after which a stopped restore is stopped.
    const std::optional<Step> stopAfter = kind == u"prepared" ? std::optional(Step::AfterRename)
        : kind == u"staged"                                     ? std::optional(Step::AfterJournalUpdate)
        : kind == u"published"                                  ? std::optional(Step::AfterPublish)
                                                                : std::nullopt;
    QString error;
    {
        // Throws Stop once the chosen step is reached. AfterRename stops only on the journal's own
        // path, so renames of other files go through.
        StateFile::ScopedFaultHook hook([&](Step step, const QString &path) {
            if (step == stopAfter && (step != Step::AfterRename || path == CoreRestore::journalPath(target)))
                throw Stop();
            return 0;
        });
        // The hook object lives only within these braces, so later rewrites of the copy run with
        // no hook in place.
        restoreCoreBackup(*package, target, package->digest(), &error, account);
    }
    // A stopped restore must report "stopped" and a full restore no error; a mismatch only warns,
    // leaving the caller's checks to fail.
    if (error != (stopAfter ? QStringLiteral("stopped") : QString()))
        qWarning("%s", qPrintable(error));

    // Each rewrite changes one thing on an installed copy and updates the journal and the
    // information file alike, so they still agree.
    if (kind == u"quarantined") {
        rewriteRestore(target, [&](QJsonObject &journal, QJsonObject &info) {
            // Adds a quarantined copy of the package, listed in the journal's files with its
            // digest.
            writeFile(target + QStringLiteral("/quarantine/core-backup.json"), package->bytes);
            QJsonObject files = journal.value(u"files").toObject();
            files.insert(QStringLiteral("quarantine/core-backup.json"), sha256Hex(package->bytes));
            journal.insert(QStringLiteral("files"), files);
            journal.insert(QStringLiteral("quarantined"), true);
            info.insert(QStringLiteral("quarantined"), true);
        });
    } else if (kind == u"account-scoped") {
        rewriteRestore(target, [&](QJsonObject &journal, QJsonObject &info) {
            // Moves the preferences into originals, where an account-scoped restore keeps them.
            moveRestoredFile(target, journal, QStringLiteral("preferences-v1.json"),
                             QStringLiteral("originals/preferences-v1.json"));
            journal.insert(QStringLiteral("accountScope"), true);
            info.insert(QStringLiteral("accountScope"), true);
        });
    } else if (kind == u"owner") {
        rewriteRestore(target, [&](QJsonObject &journal, QJsonObject &info) {
            // The owned copy moves its preferences back to the root and clears accountScope, so it
            // differs from a guest copy only in ownership.
            moveRestoredFile(target, journal, QStringLiteral("originals/preferences-v1.json"),
                             QStringLiteral("preferences-v1.json"));
            journal.insert(QStringLiteral("accountScope"), false);
            info.insert(QStringLiteral("accountScope"), false);
        });
    }
    return target;
}

void TestProfileSelection::restoredCopyMustProveItself_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");
    QTest::newRow("installed guest copy") << "guest" << "installed" << QString();
    QTest::newRow("journal prepared") << "prepared" << "prepared" << kRefused;
    QTest::newRow("staged, not published") << "staged" << "staged" << kRefused;
    // A published but not installed restore is reported as staged.
    QTest::newRow("published, not installed") << "published" << "staged" << kRefused;
    QTest::newRow("account package kept apart") << "account kept apart" << "installed" << kRefused;
    QTest::newRow("account package restored") << "account restored" << "installed" << kRefused;
    // Each of these differs from the guest copy in one thing alone.
    QTest::newRow("quarantined") << "quarantined" << "installed" << kRefused;
    QTest::newRow("account-scoped") << "account-scoped" << "installed" << kRefused;
    QTest::newRow("owned by an account") << "owner" << "installed" << kRefused;
}

// A restored copy is selected, and opened at the next start, only when it proves to be an installed
// guest copy; otherwise the selector stays as it was and the host opens.
void TestProfileSelection::restoredCopyMustProveItself()
{
    QFETCH(QString, kind);
    QFETCH(QString, state);
    QFETCH(QString, error);
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    const QString copy = restoredCopy(kind);
    QString text;
    // The scope inspection succeeds for every kind, so any refusal comes from the selection's own
    // proof checks.
    const QJsonObject scope = inspectRestoredScope(copy, &text);
    QCOMPARE(text, QString());
    QCOMPARE(scope.value(u"state").toString(), state);

    {
        ProfileSelection selection(m_root);
        QVERIFY(selection.openHost());
        const QByteArray snapshot = selection.snapshot();
        const QByteArray before = TestFiles::read(selectorPath());
        QCOMPARE(selection.selectRestoredProfile(copy, snapshot, &text), error.isEmpty());
        QCOMPARE(text, error);
        // A refused selection must leave the selector exactly as it was.
        if (!error.isEmpty())
            QCOMPARE(TestFiles::read(selectorPath()), before);
    }

    // A selector that names the copy, as one written before the copy changed would.
    const QJsonObject current{{QStringLiteral("id"), QFileInfo(copy).fileName()},
                              {QStringLiteral("profile"), scope.value(u"profile")},
                              {QStringLiteral("pet"), scope.value(u"pet")},
                              {QStringLiteral("receipt"), scope.value(u"receiptDigest")}};
    // Built from the copy's own profile, pet and receipt digest, so only the copy's proof decides
    // whether it opens.
    const QByteArray named = selector(current, {}, baseline());
    QVERIFY(TestFiles::write(selectorPath(), named));
    ProfileSelection next(m_root);
    QCOMPARE(next.openHost(&text), error.isEmpty());
    QCOMPARE(text, error);
    // A refused copy falls back to the host root and leaves the naming selector untouched.
    QCOMPARE(next.selectedDirectory(), error.isEmpty() ? copy : m_root);
    QCOMPARE(TestFiles::read(selectorPath()), named);
}

void TestProfileSelection::foldersOfOthersAreNeverOpened_data()
{
    QTest::addColumn<QString>("folder"); // the one set up, below the user's data folder; "@" the selected copy
    QTest::addColumn<bool>("foreign");   // another user's, open to all; else ours, made under umask 002
    QTest::addColumn<bool>("selected");  // a restored copy is the selected profile
    QTest::newRow("the data root another user's") << "/Org/App/root" << true << false;
    QTest::newRow("the program's folder another user's") << "/Org/App" << true << false;
    QTest::newRow("the selected profile another user's") << "/Org/App/root/restored-profiles/@" << true << true;
    QTest::newRow("the folder of restored profiles another user's") << "/Org/App/root/restored-profiles" << true << true;
    QTest::newRow("ours, made under umask 002") << "/Org" << false << false;
    QTest::newRow("our selected profile, made under umask 002") << "/Org/App/root/restored-profiles/@" << false << true;
}

// The host's folders and the selected profile's are the program's alone: one that another user owns
// is refused before the lock beside it is taken or anything in it is read, with a line that names it;
// one of ours that an earlier run made open to the group is taken back and opened.
void TestProfileSelection::foldersOfOthersAreNeverOpened()
{
    QFETCH(QString, folder);
    QFETCH(bool, foreign);
    QFETCH(bool, selected);
    // Handing a folder to another user needs root privileges, so the foreign rows are skipped
    // otherwise.
    if (foreign && ::geteuid() != 0)
        QSKIP("Only root can give a folder to another user here");
    const QString data = m_base + QStringLiteral("/share");
    // m_root moves three levels below the data folder; selectorPath and preferencesPath follow it.
    m_root = data + QStringLiteral("/Org/App/root");
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(TestFiles::write(preferencesPath(), preferences()));
    QString copy;
    if (selected) {
        copy = restoredCopy(QStringLiteral("guest"));
        QVERIFY(!copy.isEmpty());
        QString text;
        const QJsonObject scope = inspectRestoredScope(copy, &text);
        const QJsonObject current{{QStringLiteral("id"), QFileInfo(copy).fileName()},
                                  {QStringLiteral("profile"), scope.value(u"profile")},
                                  {QStringLiteral("pet"), scope.value(u"pet")},
                                  {QStringLiteral("receipt"), scope.value(u"receiptDigest")}};
        QVERIFY(TestFiles::write(selectorPath(), selector(current, {}, baseline())));
    }
    // In the selected rows, @ becomes the copy's UUID name; the other rows contain no @.
    const QString setUp = QString(data + folder).replace(u'@', QFileInfo(copy).fileName());
    const QByteArray native = QFile::encodeName(setUp);
    // Reads the folder's permission bits, or -1 if stat fails.
    const auto mode = [&native] {
        struct stat info {};
        return ::stat(native.constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    if (foreign)
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    // The foreign folder is opened to all; ours is only group-writable, as a umask of 002 would
    // leave it.
    QVERIFY(::chmod(native.constData(), foreign ? 0777 : 0775) == 0);
    const auto before = tree(m_base);

    // The data folder bounds the check: folders below it down to the root and the selected copy
    // are inspected.
    ProfileSelection selection(m_root, data);
    QString text;
    QCOMPARE(selection.openHost(&text), !foreign);
    if (foreign) {
        QCOMPARE(text, QStringLiteral("Profile folder belongs to another user"));
        // The refusal names the offending folder on a single line.
        QVERIFY2(selection.refusal().contains(setUp + QStringLiteral("：它属于其他用户")), qPrintable(selection.refusal()));
        QVERIFY(!selection.refusal().contains(u'\n'));
        // Nothing made or read into place: the host's lock only where the host itself was not refused,
        // never the selected copy's, and the folder's mode as it was.
        auto after = tree(m_base);
        if (selected)
            after.remove(data + QStringLiteral("/Org/App/.root.mipo-writer.lock"));
        QCOMPARE(after, before);
        // The refused folder's mode is left as it was found.
        QCOMPARE(mode(), 0777);
    } else {
        QCOMPARE(selection.refusal(), QString());
        QCOMPARE(selection.selectedDirectory(), selected ? copy : m_root);
        // Our own folder is narrowed to owner-only before it is opened.
        QCOMPARE(mode(), 0700);
    }
}

QTEST_GUILESS_MAIN(TestProfileSelection)
#include "tst_profileselection.moc"
