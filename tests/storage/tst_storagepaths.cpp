/*
 * Exercises the StoragePaths helpers against a real temporary file tree. Covered are path checks
 * below a root, making and checking folders kept to their owner, narrowing a secret file, bounded
 * listings and tree reads, making a new folder, moving without replacing, and removing folders and
 * trees. init() builds a fresh fixture before each test, and rows write "@" for that temporary
 * folder. Rows that must give a folder to another user id, or to another group, run only as root
 * and skip otherwise. StateFile::ScopedFaultHook sees each named step with its path; the tests use
 * it to record the order of steps or to fail one step with an errno.
 */
#include "storage/folderhold.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <cerrno>

#include "testfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using StoragePaths::FolderCheck;
using StoragePaths::PathCheck;

// These enums are registered as metatypes so they can serve as QTest data columns and be read back
// with QFETCH; without this the data functions would not compile.
Q_DECLARE_METATYPE(StoragePaths::FolderCheck)
Q_DECLARE_METATYPE(StoragePaths::PathCheck)
Q_DECLARE_METATYPE(StoragePaths::Tree::Failure)
Q_DECLARE_METATYPE(StoragePaths::WhenHeld)

namespace {

// Returns the permission bits of the entry itself, since lstat does not follow a final link, or -1
// when lstat fails, as for a missing path. The 07777 mask keeps the setuid, setgid and sticky bits
// and drops the type, so a sticky folder made 01777 reads 01777 (decimal 1023) and a plain 0700
// folder reads 0700.
int modeOf(const QString &path)
{
    // The stat buffer is value-initialised, so no field is left undefined even on the failure
    // path, where it is not read.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// Every test runs in its own temporary folder, which init() replaces before each test function.
// Many expectations compare octal modes read back with modeOf.
class TestStoragePaths : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init() before every test function, so no test sees files left behind by another.
    void init();
    void checkPathBelow_data();
    void checkPathBelow();
    void siblingPath();
    void privateFolders_data();
    void privateFolders();
    void ownFolders_data();
    void ownFolders();
    void folderModes_data();
    void folderModes();
    void restrictToOwner_data();
    void restrictToOwner();
    void listingSeesRawNames();
    void listingStopsAtTheFirstExtraEntry();
    void listingRefusesLinkAndFile();
    void utf8Names_data();
    void utf8Names();
    void treeReads_data();
    void treeReads();
    void newFolderIsOursAlone_data();
    void newFolderIsOursAlone();
    void movesNeverReplace_data();
    void movesNeverReplace();
    void removeFolderTakesOnlyAnEmptyFolder();
    void removeTreeFollowsNoLink();
    void removeTreeRefusals_data();
    void removeTreeRefusals();

private:
    // Held by pointer so init() can replace it; destroying the previous QTemporaryDir removes that
    // test's folder and everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The path that "@" stands for in the data rows and in the comments.
    QString m_root;
};

// Builds real/data/root/store and a plain file real/data/root/file. It adds two links: "linked"
// leads to "real", which is above any root the rows use, and "alias" leads to store, which is
// below the root.
void TestStoragePaths::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path();
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/real/data/root/store")));
    // QFile::link makes a symbolic link, which the path checks and removals must see as a link
    // rather than as the folder it leads to.
    QVERIFY(QFile::link(m_root + QStringLiteral("/real"), m_root + QStringLiteral("/linked")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/real/data/root/store"), m_root + QStringLiteral("/real/data/root/alias")));
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/real/data/root/file"), "x"));
}

// "@" is the temporary folder. A link above the root is the system's set-up (a home folder on another
// volume); from the root down, every link is refused.
void TestStoragePaths::checkPathBelow_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<PathCheck>("expected");
    QTest::newRow("below the root") << "@/real/data/root" << "@/real/data/root/store/state.json" << PathCheck::Ok;
    QTest::newRow("the root itself") << "@/real/data/root" << "@/real/data/root" << PathCheck::Ok;
    QTest::newRow("not there yet") << "@/real/data/root" << "@/real/data/root/new/deeper/file" << PathCheck::Ok;
    QTest::newRow("link above the root") << "@/linked/data/root" << "@/linked/data/root/store/state.json" << PathCheck::Ok;
    QTest::newRow("link below the root") << "@/real/data/root" << "@/real/data/root/alias/state.json" << PathCheck::Link;
    QTest::newRow("link as the leaf") << "@/real/data/root" << "@/real/data/root/alias" << PathCheck::Link;
    QTest::newRow("link as the root") << "@/linked" << "@/linked/data" << PathCheck::Link;
    QTest::newRow("file as a folder") << "@/real/data/root" << "@/real/data/root/file/state.json" << PathCheck::NotDirectory;
    QTest::newRow("outside") << "@/real/data/root" << "@/real/data/other" << PathCheck::Outside;
    QTest::newRow("a sibling with the root's name as prefix") << "@/real/data/root" << "@/real/data/rootless" << PathCheck::Outside;
    QTest::newRow("dot-dot") << "@/real/data/root" << "@/real/data/root/../root/store" << PathCheck::Unclean;
    QTest::newRow("trailing slash") << "@/real/data/root" << "@/real/data/root/store/" << PathCheck::Unclean;
    QTest::newRow("relative") << "@/real/data/root" << "real/data/root/store" << PathCheck::Unclean;
    QTest::newRow("no root: every ancestor") << "" << "@/linked/data/root/store" << PathCheck::Link;
    QTest::newRow("no root, no link") << "" << "@/real/data/root/store" << PathCheck::Ok;
}

// Each "@" in a row is replaced by the temporary folder, and an empty root stays empty. Take the
// row "link above the root": the root becomes <tmp>/linked/data/root, and because the link lies
// above it the result is Ok.
void TestStoragePaths::checkPathBelow()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(PathCheck, expected);
    // Replacing in place with QString::replace handles every "@", although each row holds at most
    // one.
    root.replace(QLatin1Char('@'), m_root);
    path.replace(QLatin1Char('@'), m_root);
    QCOMPARE(StoragePaths::checkPathBelow(root, path), expected);
}

void TestStoragePaths::siblingPath()
{
    // Going by the expected value, the sibling stays in the same parent folder; the leaf gets a
    // leading dot, and the suffix is appended to it.
    QCOMPARE(StoragePaths::siblingPath(QStringLiteral("/data/root/profile"), QStringLiteral(".journal.json")),
             QStringLiteral("/data/root/.profile.journal.json"));
}

void TestStoragePaths::privateFolders_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<FolderCheck>("expected");
    QTest::newRow("made from nothing") << "" << FolderCheck::Ok;
    QTest::newRow("ours, open to the group") << "group-writable" << FolderCheck::Ok;
    QTest::newRow("another user's") << "foreign" << FolderCheck::ForeignOwner;
    QTest::newRow("a link in the chain") << "link" << FolderCheck::Link;
    QTest::newRow("a file in the chain") << "file" << FolderCheck::NotDirectory;
}

// The chain from the root down is made 0700 under umask 002, and each existing folder is checked on the
// descriptor it was opened as: a folder another user put there is never used.
void TestStoragePaths::privateFolders()
{
    // setUp picks what sits at the middle folder before the call. An empty value leaves nothing
    // there, so the whole chain below root is made.
    QFETCH(QString, setUp);
    QFETCH(FolderCheck, expected);
    const QString root = m_root + QStringLiteral("/cache-root");
    QVERIFY(QDir().mkdir(root));
    // The root is made owner-only so that only the middle folder's state can cause a refusal.
    QVERIFY(QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString middle = root + QStringLiteral("/software");
    const QString path = middle + QStringLiteral("/stage");
    if (setUp == u"group-writable") {
        QVERIFY(QDir().mkdir(middle));
        // 0775 gives the group write access. The row expects the folder to be accepted and taken
        // back to 0700, since the folder is the user's own.
        QVERIFY(::chmod(QFile::encodeName(middle).constData(), 0775) == 0);
    } else if (setUp == u"foreign") {
        QVERIFY(QDir().mkdir(middle));
        // For root the chown must succeed. For any other user the || lets the check pass so that
        // the skip on the next line can end the row instead of failing it.
        QVERIFY(::chown(QFile::encodeName(middle).constData(), 65534, 65534) == 0 || ::geteuid() != 0);
        if (::geteuid() != 0)
            QSKIP("Only root can give a folder to another user here");
    } else if (setUp == u"link") {
        // The middle folder is a link to "real". If the link were followed, "stage" would be made
        // at <tmp>/real/stage, which is checked for below.
        QVERIFY(QFile::link(m_root + QStringLiteral("/real"), middle));
    } else if (setUp == u"file") {
        QVERIFY(TestFiles::write(middle, "x"));
    }
    // umask 002 would normally leave new folders group-writable (0775), so a 0700 result shows
    // that the mode is set explicitly. The previous mask is restored so that later tests are not
    // affected.
    const mode_t previous = ::umask(002);
    const FolderCheck check = StoragePaths::makePrivateFolders(root, path);
    ::umask(previous);
    QCOMPARE(check, expected);
    // On success both the folder that was there before (or made) and the new leaf must be 0700,
    // whatever mode they had before.
    if (expected == FolderCheck::Ok) {
        QCOMPARE(modeOf(middle), 0700);
        QCOMPARE(modeOf(path), 0700);
    } else {
        // On any refusal nothing may be made through the link: <tmp>/real/stage would exist only
        // if the "link" case had been followed.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/real/stage")));
    }
}

void TestStoragePaths::ownFolders_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("make");
    QTest::addColumn<FolderCheck>("expected");
    // refused is the folder reported in the Refusal. Rows that expect Ok give an empty string, so
    // the call must clear the field and not leave a stale value.
    QTest::addColumn<QString>("refused"); // "@" the temporary folder; the user's data folder is "@/home/share"
    QTest::addColumn<bool>("ours");       // the refused folder is one of the program's
    QTest::newRow("made from nothing") << "" << true << FolderCheck::Ok << "" << false;
    QTest::newRow("the user's folder open to the user's group alone") << "open base" << true << FolderCheck::Ok << ""
                                                                      << false;
    QTest::newRow("ours, made under umask 002") << "ours open" << true << FolderCheck::Ok << "" << false;
    QTest::newRow("a link above the data root") << "linked" << true << FolderCheck::Ok << "" << false;
    QTest::newRow("another user's data root, open to all") << "foreign root" << true << FolderCheck::ForeignOwner
                                                           << "@/home/share/Org/App/root" << true;
    QTest::newRow("another user's folder of ours") << "foreign app" << true << FolderCheck::ForeignOwner
                                                   << "@/home/share/Org/App" << true;
    QTest::newRow("a link as the data root") << "root link" << true << FolderCheck::Link << "@/home/share/Org/App/root"
                                             << true;
    QTest::newRow("a file on the way") << "file" << true << FolderCheck::NotDirectory << "@/home/share/Org/App" << true;
    QTest::newRow("checked, nothing there") << "" << false << FolderCheck::Ok << "" << false;
    QTest::newRow("checked, ours made under umask 002") << "ours open" << false << FolderCheck::Ok << "" << false;
    QTest::newRow("checked, another user's data root") << "foreign root" << false << FolderCheck::ForeignOwner
                                                       << "@/home/share/Org/App/root" << true;
    // Above the user's data folder nothing is ours to restrict: a folder there that another user could
    // change is refused, whoever made it.
    QTest::newRow("the user's data folder another user's") << "foreign base" << true << FolderCheck::ForeignOwner
                                                           << "@/home/share" << false;
    QTest::newRow("checked, the home folder another user's") << "foreign home" << false << FolderCheck::ForeignOwner
                                                             << "@/home" << false;
    QTest::newRow("the user's data folder open to all") << "base 0777" << true << FolderCheck::OpenToOthers
                                                        << "@/home/share" << false;
    QTest::newRow("the user's data folder open to a group of others") << "base group" << true
                                                                      << FolderCheck::OpenToOthers << "@/home/share"
                                                                      << false;
    QTest::newRow("the user's data folder open to all, sticky") << "base 1777" << true << FolderCheck::Ok << "" << false;
    QTest::newRow("a linked data folder whose volume others may write")
        << "linked open volume" << true << FolderCheck::OpenToOthers << "@/volume" << false;
    QTest::newRow("a link of ours leading through a folder others may write")
        << "ours linked open" << false << FolderCheck::OpenToOthers << "@/volume" << false;
    // base is a relative link named "share" that points to itself, so resolving it never ends; it
    // must be refused as a Link at the user's data folder.
    QTest::newRow("links that go round") << "link loop" << false << FolderCheck::Link << "@/home/share" << false;
}

// The program's folders under the user's data folder: what is missing is made 0700 under umask 002,
// what an earlier run made open to the group is taken back, and a folder another user owns is refused
// on the descriptor it was opened as, with nothing made or changed in it. From "/" down to the user's
// own folder, wherever links lead, the folders are the system's: made 0700 when missing, never changed,
// and refused when another user than root could change what they hold.
void TestStoragePaths::ownFolders()
{
    QFETCH(QString, setUp);
    QFETCH(bool, make);
    QFETCH(FolderCheck, expected);
    QFETCH(QString, refused);
    QFETCH(bool, ours);
    // Every row whose setUp starts with "foreign" calls chown to another id, which only root may
    // do.
    if (setUp.startsWith(u"foreign") && ::geteuid() != 0)
        QSKIP("Only root can give a folder to another user here");
    const QString home = m_root + QStringLiteral("/home");
    const QString base = home + QStringLiteral("/share");
    const QString organisation = base + QStringLiteral("/Org");
    const QString application = organisation + QStringLiteral("/App");
    const QString root = application + QStringLiteral("/root");
    // Converts a QString path to the local 8-bit encoding that the POSIX calls below need.
    const auto native = [](const QString &path) { return QFile::encodeName(path); };
    // Set by the link set-ups to the real folder a link leads to, so that its final mode can be
    // checked in place of the link's.
    QString elsewhere;
    if (setUp == u"open base") {
        QVERIFY(QDir().mkpath(base));
        QVERIFY(::chmod(native(base).constData(), 0775) == 0);
        // Giving base to the user's own uid and gid makes its group the user's own. That is the
        // case in which group write on a folder above the program's own is accepted and left
        // unchanged (0775 is checked later).
        QVERIFY(::chown(native(base).constData(), ::geteuid(), ::getegid()) == 0);
    } else if (setUp == u"ours open") {
        QVERIFY(QDir().mkpath(root));
        // Folders of the program's own that an earlier run left group-writable; both make and
        // check are expected to bring them back to 0700.
        for (const QString &folder : {organisation, application, root})
            QVERIFY(::chmod(native(folder).constData(), 0775) == 0);
    } else if (setUp == u"linked") {
        elsewhere = m_root + QStringLiteral("/volume/Org");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(::chmod(native(elsewhere).constData(), 0775) == 0);
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QFile::link(elsewhere, organisation));
    } else if (setUp == u"foreign root") {
        QVERIFY(QDir().mkpath(root));
        QVERIFY(TestFiles::write(root + QStringLiteral("/preferences-v1.json"), "theirs"));
        // A foreign data root that is open to all and holds a file. The test later checks that its
        // mode stays 0777 and that the tree, including the file, is unchanged.
        QVERIFY(::chown(native(root).constData(), 65534, 65534) == 0 && ::chmod(native(root).constData(), 0777) == 0);
    } else if (setUp == u"foreign app") {
        QVERIFY(QDir().mkpath(application));
        QVERIFY(::chown(native(application).constData(), 65534, 65534) == 0);
    } else if (setUp == u"root link") {
        QVERIFY(QDir().mkpath(application));
        QVERIFY(QFile::link(m_root + QStringLiteral("/real"), root));
    } else if (setUp == u"file") {
        QVERIFY(QDir().mkpath(organisation));
        QVERIFY(TestFiles::write(application, "x"));
    } else if (setUp == u"foreign base" || setUp == u"foreign home") {
        QVERIFY(QDir().mkpath(root));
        // Only the named folder is given away, while everything below it stays the user's. The
        // expected result is still ForeignOwner, reported at that folder with ours false.
        QVERIFY(::chown(native(setUp == u"foreign base" ? base : home).constData(), 65534, 65534) == 0);
    } else if (setUp == u"base 0777" || setUp == u"base 1777") {
        QVERIFY(QDir().mkpath(base));
        // The mode is parsed as octal from the row's name: "base 0777".mid(5) is "0777", which
        // gives 0777 (511); "base 1777" gives 01777, which adds the sticky bit and is accepted.
        QVERIFY(::chmod(native(base).constData(), setUp.mid(5).toUInt(nullptr, 8)) == 0);
    } else if (setUp == u"base group") {
        // "nogroup" holds users besides this one ("nobody" at least); the mode is set after the group.
        QVERIFY(QDir().mkpath(base));
        QVERIFY(::chown(native(base).constData(), ::geteuid(), 65534) == 0 || ::geteuid() != 0);
        if (::geteuid() != 0)
            QSKIP("Only root can give a folder to a group it is not in here");
        QVERIFY(::chmod(native(base).constData(), 0775) == 0);
    } else if (setUp == u"linked open volume" || setUp == u"ours linked open") {
        // The link leads through a folder that anybody may write: whoever can write it can put their
        // own folder in the place of what lies below.
        elsewhere = m_root + QStringLiteral("/volume/Org");
        QVERIFY(QDir().mkpath(elsewhere));
        // <tmp>/volume is made writable by everyone. The link's target lies inside it, so it is a
        // folder on the way that others may change.
        QVERIFY(::chmod(native(m_root + QStringLiteral("/volume")).constData(), 0777) == 0);
        QVERIFY(QDir().mkpath(home));
        if (setUp == u"linked open volume") {
            // The folder is renamed to volume/share so that the relative link "../volume/share",
            // placed at home/share, resolves to it.
            QVERIFY(QFile::rename(elsewhere, m_root + QStringLiteral("/volume/share")));
            elsewhere = m_root + QStringLiteral("/volume/share");
            QVERIFY(QFile::link(QStringLiteral("../volume/share"), base));
        } else {
            QVERIFY(QDir().mkpath(base));
            QVERIFY(QFile::link(elsewhere, organisation));
        }
    } else if (setUp == u"link loop") {
        QVERIFY(QDir().mkpath(home));
        // A relative link to itself, so following it loops; it is used for the check-only row.
        QVERIFY(QFile::link(QStringLiteral("share"), base));
    }
    // A snapshot of what lies under the temporary folder, compared after the call to prove that
    // nothing was made or removed.
    const auto before = TestFiles::tree(m_root);
    // The modes of the system-side folders (home, base, volume) are recorded before the call. They
    // must be unchanged after a refusal, and -1 stands for a folder that does not exist.
    const auto modesBefore = [&] {
        QList<int> modes;
        for (const QString &folder : {home, base, m_root + QStringLiteral("/volume")})
            modes << modeOf(folder);
        return modes;
    }();

    const mode_t previous = ::umask(002);
    // Filled with stale values so that each compare below proves the call writes every field it is
    // checked on, including clearing folder to an empty string and ours to false on success.
    StoragePaths::Refusal refusedAt{FolderCheck::MakeFailed, QStringLiteral("stale"), true, 1};
    // make chooses between makeOwnFolders, which creates what is missing, and checkOwnFolders,
    // which only judges and creates nothing.
    const FolderCheck check = make ? StoragePaths::makeOwnFolders(base, root, &refusedAt)
                                   : StoragePaths::checkOwnFolders(base, root, &refusedAt);
    ::umask(previous);
    QCOMPARE(check, expected);
    QCOMPARE(refusedAt.check, expected);
    refused.replace(QLatin1Char('@'), m_root);
    QCOMPARE(refusedAt.folder, refused);
    QCOMPARE(refusedAt.ours, ours);
    // A refusal, or a call that only checks, must leave the entry tree as it was. Mode changes are
    // tested separately below, since checking still takes back folders of the program's own.
    if (expected != FolderCheck::Ok || !make) {
        // Nothing made, nothing in a refused folder touched.
        QCOMPARE(TestFiles::tree(m_root), before);
        // The foreign root keeps the 0777 it was given; being refused, it is never narrowed.
        if (setUp == u"foreign root")
            QCOMPARE(modeOf(root), 0777);
    }
    // On a refusal the system folders above the user's own keep their modes, for example 0777 on
    // volume in the open-volume rows.
    if (expected != FolderCheck::Ok) {
        QList<int> modes;
        for (const QString &folder : {home, base, m_root + QStringLiteral("/volume")})
            modes << modeOf(folder);
        QCOMPARE(modes, modesBefore);
    }
    // The "ours open" row is included even when only checking, because checking also brings the
    // program's own folders back to 0700.
    if (expected == FolderCheck::Ok && (make || setUp == u"ours open")) {
        // Folders above the program's own are never changed, so an accepted 0775 or 01777 base
        // keeps its mode.
        if (setUp == u"open base")
            QCOMPARE(modeOf(base), 0775);
        if (setUp == u"base 1777")
            QCOMPARE(modeOf(base), 01777);
        // Starting from nothing, home and base are made as well, and they too come out 0700 under
        // umask 002.
        if (setUp.isEmpty()) {
            QCOMPARE(modeOf(home), 0700);
            QCOMPARE(modeOf(base), 0700);
        }
        // When the organisation folder is a link, the folder it leads to is the one whose mode was
        // changed from 0775 to 0700.
        QCOMPARE(modeOf(elsewhere.isEmpty() ? organisation : elsewhere), 0700);
        QCOMPARE(modeOf(application), 0700);
        QCOMPARE(modeOf(root), 0700);
    }
}

// Folder modes through the real checks. Below the user's data folder a folder of ours that the group,
// others or both may write, sticky or not, is taken back to 0700; on the way to it such a folder is
// refused, unless a sticky bit keeps each entry to its owner or the group holds the user alone.
void TestStoragePaths::folderModes_data()
{
    // mode is set both on a folder of the program's own and on the user's data folder. onTheWay is
    // the result expected when that mode is on a folder on the way.
    QTest::addColumn<int>("mode");
    // othersInGroup chooses a group that holds other users (id 65534) or root's own group (0).
    QTest::addColumn<bool>("othersInGroup");
    QTest::addColumn<FolderCheck>("onTheWay");
    QTest::newRow("the owner's alone") << 0700 << true << FolderCheck::Ok;
    QTest::newRow("read by all") << 0755 << true << FolderCheck::Ok;
    QTest::newRow("the group writes, the user's group alone") << 0770 << false << FolderCheck::Ok;
    QTest::newRow("the group writes, a group of others") << 0770 << true << FolderCheck::OpenToOthers;
    QTest::newRow("others write") << 0707 << true << FolderCheck::OpenToOthers;
    QTest::newRow("others write, the user's group alone") << 0707 << false << FolderCheck::OpenToOthers;
    QTest::newRow("both write") << 0777 << true << FolderCheck::OpenToOthers;
    QTest::newRow("both write, sticky") << 01777 << true << FolderCheck::Ok;
    QTest::newRow("others write, sticky") << 01707 << false << FolderCheck::Ok;
    QTest::newRow("the group writes, sticky") << 01770 << true << FolderCheck::Ok;
}

void TestStoragePaths::folderModes()
{
    QFETCH(int, mode);
    QFETCH(bool, othersInGroup);
    QFETCH(FolderCheck, onTheWay);
    if (othersInGroup && ::geteuid() != 0)
        QSKIP("Only root can give a folder to a group it is not in here");
    // "nogroup" holds other users ("nobody" at least); root's own group holds root alone.
    const gid_t group = othersInGroup ? 65534 : 0;
    if (!othersInGroup && ::geteuid() != 0)
        QSKIP("The user's own group may hold other users here");
    const QString base = m_root + QStringLiteral("/share");
    const QString ownFolder = base + QStringLiteral("/Org");
    const QString root = ownFolder + QStringLiteral("/root");
    QVERIFY(QDir().mkpath(root));
    // Gives the folder to the current user with the chosen group and mode. It returns false if
    // either call fails.
    const auto set = [group, mode](const QString &folder) {
        return ::chown(QFile::encodeName(folder).constData(), ::geteuid(), group) == 0
            && ::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0;
    };

    // One of ours: taken back when anybody else may write it, made or only checked.
    const int taken = (mode & 022) != 0 ? 0700 : mode;
    // The mode is set again before each pass, so both makeOwnFolders and checkOwnFolders must each
    // take it back on their own.
    for (const bool make : {true, false}) {
        QVERIFY(set(ownFolder));
        const FolderCheck check = make ? StoragePaths::makeOwnFolders(base, root) : StoragePaths::checkOwnFolders(base, root);
        QCOMPARE(check, FolderCheck::Ok);
        QCOMPARE(modeOf(ownFolder), taken);
    }
    // makePrivateFolders must narrow the program's own folder in the same way.
    QVERIFY(set(ownFolder));
    QCOMPARE(StoragePaths::makePrivateFolders(base, root), FolderCheck::Ok);
    QCOMPARE(modeOf(ownFolder), taken);

    // On the way: judged as it is, never changed.
    QVERIFY(set(base));
    StoragePaths::Refusal refused;
    QCOMPARE(StoragePaths::checkOwnFolders(base, root, &refused), onTheWay);
    QCOMPARE(StoragePaths::checkTheWay(root, nullptr), onTheWay);
    // judgeFolderOnTheWay works on an owner, group and mode without touching the disk. S_IFDIR is
    // added so that the mode describes a folder, as lstat would report it.
    QCOMPARE(StoragePaths::judgeFolderOnTheWay(::geteuid(), group, mode_t(mode) | S_IFDIR), onTheWay);
    // A refusal names base as the folder; acceptance leaves the folder empty.
    QCOMPARE(refused.folder, onTheWay == FolderCheck::Ok ? QString() : base);
    QCOMPARE(modeOf(base), mode);
}

void TestStoragePaths::restrictToOwner_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<FolderCheck>("expected");
    // exists is the value restrictToOwner is expected to report through its found argument.
    QTest::addColumn<bool>("exists");
    QTest::newRow("ours already") << "" << FolderCheck::Ok << true;
    QTest::newRow("readable by others") << "open" << FolderCheck::Ok << true;
    QTest::newRow("no folder") << "no folder" << FolderCheck::Ok << false;
    QTest::newRow("no file") << "no file" << FolderCheck::Ok << false;
    QTest::newRow("the folder is a link") << "folder link" << FolderCheck::Link << false;
    QTest::newRow("the file is a link") << "file link" << FolderCheck::Link << false;
    QTest::newRow("a FIFO in the file's place") << "fifo" << FolderCheck::NotDirectory << true;
    QTest::newRow("a file in the folder's place") << "folder file" << FolderCheck::NotDirectory << false;
    QTest::newRow("the folder is another user's") << "foreign folder" << FolderCheck::ForeignOwner << false;
    QTest::newRow("the file is another user's") << "foreign file" << FolderCheck::ForeignOwner << true;
}

// A secret below a root is kept to its owner: every folder from the root down and the file itself are
// opened without following a link and checked on what was opened, and what others may do is taken back.
void TestStoragePaths::restrictToOwner()
{
    QFETCH(QString, setUp);
    QFETCH(FolderCheck, expected);
    QFETCH(bool, exists);
    const QString root = m_root + QStringLiteral("/config");
    const QString folder = root + QStringLiteral("/keys");
    const QString file = folder + QStringLiteral("/user.key");
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const QByteArray nativeFile = QFile::encodeName(file);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(nativeFolder.constData(), 0700) == 0);
    QVERIFY(TestFiles::write(file, "secret"));
    QVERIFY(::chmod(nativeFile.constData(), 0600) == 0);
    // Where a link in the folder's or the file's place points; it is never followed, so never changed.
    const QString linkTarget = setUp == u"folder link" ? root + QStringLiteral("/elsewhere")
                                                       : folder + QStringLiteral("/elsewhere");
    if ((setUp == u"foreign folder" || setUp == u"foreign file") && ::geteuid() != 0)
        QSKIP("Only root can give a file to another user here");
    if (setUp == u"open") {
        // Readable by others. The row expects Ok, with the folder narrowed back to 0700 and the
        // file to 0600.
        QVERIFY(::chmod(nativeFolder.constData(), 0755) == 0 && ::chmod(nativeFile.constData(), 0644) == 0);
    } else if (setUp == u"no folder") {
        QVERIFY(QDir(folder).removeRecursively());
    } else if (setUp == u"no file") {
        QVERIFY(QFile::remove(file));
    } else if (setUp == u"folder link") {
        QVERIFY(::chmod(nativeFolder.constData(), 0755) == 0);
        // The folder already has 0755 when it is moved, so a follow through the link would show up
        // as that mode changing.
        QVERIFY(QDir().rename(folder, linkTarget));
        QVERIFY(QFile::link(linkTarget, folder));
    } else if (setUp == u"file link") {
        QVERIFY(::chmod(nativeFile.constData(), 0644) == 0);
        QVERIFY(QFile::rename(file, linkTarget));
        QVERIFY(QFile::link(linkTarget, file));
    } else if (setUp == u"fifo") {
        QVERIFY(QFile::remove(file));
        // A FIFO in the file's place is refused as NotDirectory but still counts as found.
        QVERIFY(::mkfifo(nativeFile.constData(), 0600) == 0);
    } else if (setUp == u"folder file") {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(TestFiles::write(folder, "x"));
    } else if (setUp == u"foreign folder") {
        QVERIFY(::chown(nativeFolder.constData(), 65534, 65534) == 0);
    } else if (setUp == u"foreign file") {
        QVERIFY(::chown(nativeFile.constData(), 65534, 65534) == 0);
    }
    // found starts as the opposite of the expected value, so the compare shows that the call set
    // it.
    bool found = !exists;
    QCOMPARE(StoragePaths::restrictToOwner(root, file, &found), expected);
    QCOMPARE(found, exists);
    // On success the content must be intact; only the permission bits change.
    if (expected == FolderCheck::Ok && exists) {
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(TestFiles::read(file), QByteArray("secret"));
    }
    // The link targets keep the 0755 and 0644 set before the links were made.
    if (setUp == u"folder link" || setUp == u"file link")
        QCOMPARE(modeOf(linkTarget), setUp == u"folder link" ? 0755 : 0644);
}

void TestStoragePaths::listingSeesRawNames()
{
    // The folder holds four entries: a plain file, a file named with raw bytes, a subfolder and a
    // relative link.
    const QString folder = m_root + QStringLiteral("/export");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(TestFiles::write(folder + QStringLiteral("/ok.json"), "x"));
    // The name is built as bytes and created with open(2), so no QString conversion is involved.
    // O_EXCL makes the call fail if the name already exists.
    const QByteArray raw = QFile::encodeName(folder) + "/\xff\xfe.json";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    QVERIFY(QDir().mkdir(folder + QStringLiteral("/sub")));
    QVERIFY(QFile::link(QStringLiteral("ok.json"), folder + QStringLiteral("/link")));

    // A limit of 10 is above the four entries, so overLimit must stay false.
    const StoragePaths::Listing listing = StoragePaths::list(folder, 10);
    QCOMPARE(listing.status, StateFile::Status::Ok);
    QVERIFY(listing.exists);
    QVERIFY(!listing.overLimit);
    // The map is keyed by raw name bytes, so the byte-named entry can be looked up exactly as it
    // is on disk.
    QMap<QByteArray, StoragePaths::Entry::Type> seen;
    for (const auto &entry : listing.entries)
        seen.insert(entry.name, entry.type);
    // Exactly four means the listing neither skipped the byte-named entry nor added anything else.
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.value("ok.json"), StoragePaths::Entry::Type::File);
    QCOMPARE(seen.value("\xff\xfe.json"), StoragePaths::Entry::Type::File);
    QCOMPARE(seen.value("sub"), StoragePaths::Entry::Type::Folder);
    // The link is reported as a link and not as the file it points to.
    QCOMPARE(seen.value("link"), StoragePaths::Entry::Type::Link);
    QVERIFY(!StoragePaths::isUtf8Name("\xff\xfe.json"));
    // Qt cannot name it to remove it with the folder.
    QCOMPARE(::unlink(raw.constData()), 0);
}

void TestStoragePaths::listingStopsAtTheFirstExtraEntry()
{
    const QString folder = m_root + QStringLiteral("/many");
    QVERIFY(QDir().mkdir(folder));
    for (int i = 0; i < 5; ++i)
        QVERIFY(TestFiles::write(folder + QStringLiteral("/f%1").arg(i), "x"));
    // With exactly five entries and a limit of 5, the limit is not exceeded.
    const StoragePaths::Listing within = StoragePaths::list(folder, 5);
    QVERIFY(!within.overLimit);
    QCOMPARE(within.entries.size(), 5);
    // With a limit of 4 the sixth-or-later entry is never needed: the call stops on the fifth,
    // keeps four entries and sets overLimit.
    const StoragePaths::Listing over = StoragePaths::list(folder, 4);
    QVERIFY(over.overLimit);
    QCOMPARE(over.entries.size(), 4);
    // A missing folder is not an error: the status is Ok and exists is false.
    const StoragePaths::Listing missing = StoragePaths::list(folder + QStringLiteral("/none"), 4);
    QCOMPARE(missing.status, StateFile::Status::Ok);
    QVERIFY(!missing.exists);
}

void TestStoragePaths::listingRefusesLinkAndFile()
{
    // "linked" is a link to a folder, so it is refused as Link rather than listed.
    QCOMPARE(StoragePaths::list(m_root + QStringLiteral("/linked"), 10).status, StateFile::Status::Link);
    QCOMPARE(StoragePaths::list(m_root + QStringLiteral("/real/data/root/file"), 10).status,
             StateFile::Status::NotDirectory);
}

void TestStoragePaths::utf8Names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("ascii") << QByteArray("state.json") << true;
    QTest::newRow("chinese") << QByteArray("咪珀.json") << true;
    // Each row that should fail is named by the case it stands for; isUtf8Name must reject every
    // one.
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("truncated sequence") << QByteArray("\xe5\x92") << false;
}

void TestStoragePaths::utf8Names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, utf8);
    QCOMPARE(StoragePaths::isUtf8Name(name), utf8);
}

void TestStoragePaths::treeReads_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<StoragePaths::Tree::Failure>("failure");
    using Failure = StoragePaths::Tree::Failure;
    QTest::newRow("whole") << "" << Failure::None;
    QTest::newRow("an empty folder too") << "empty-folder" << Failure::None;
    QTest::newRow("entries at the bound") << "fourth" << Failure::None;
    QTest::newRow("one entry past it") << "fifth" << Failure::TooManyEntries;
    QTest::newRow("a name that is not UTF-8") << "raw-name" << Failure::ForeignName;
    QTest::newRow("a link to a file inside") << "file-link" << Failure::Link;
    QTest::newRow("a linked folder") << "folder-link" << Failure::Link;
    QTest::newRow("the top is a link") << "top-link" << Failure::Link;
    QTest::newRow("the top is missing") << "top-missing" << Failure::Missing;
    QTest::newRow("a FIFO") << "fifo" << Failure::File;
    QTest::newRow("a file over its bound") << "big" << Failure::File;
    QTest::newRow("all files over theirs") << "total" << Failure::TooLarge;
}

// Four entries at most, a file at most 8 bytes, 10 in all: a FIFO is refused without waiting, and
// a name Qt would not list is seen.
void TestStoragePaths::treeReads()
{
    QFETCH(QString, change);
    QFETCH(StoragePaths::Tree::Failure, failure);
    // Before any change the tree is a.json ("1"), b, and b/c.json ("22"), which is three entries
    // and 3 bytes.
    QString top = m_root + QStringLiteral("/tree");
    QVERIFY(QDir().mkpath(top + QStringLiteral("/b")));
    QVERIFY(TestFiles::write(top + QStringLiteral("/a.json"), "1"));
    QVERIFY(TestFiles::write(top + QStringLiteral("/b/c.json"), "22"));
    const QByteArray raw = QFile::encodeName(top) + "/b/\xff\xfe.json";
    if (change == u"empty-folder")
        QVERIFY(QDir().mkdir(top + QStringLiteral("/d")));
    // "fourth" adds b/d.json as the fourth entry, which is exactly the bound of 4. "total" writes
    // 8 bytes instead, within the per-file bound of 8, but 1 + 2 + 8 = 11 exceeds the 10 allowed
    // in all.
    if (change == u"fourth" || change == u"fifth" || change == u"total")
        QVERIFY(TestFiles::write(top + QStringLiteral("/b/d.json"), change == u"total" ? "12345678" : "4"));
    // e.json makes five entries, one past the bound, so the read fails with TooManyEntries.
    if (change == u"fifth")
        QVERIFY(TestFiles::write(top + QStringLiteral("/e.json"), "5"));
    if (change == u"raw-name") {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // A link to a file inside the tree is still refused as Link; it is not read through.
    if (change == u"file-link")
        QVERIFY(QFile::link(top + QStringLiteral("/a.json"), top + QStringLiteral("/b/e.json")));
    if (change == u"folder-link")
        QVERIFY(QFile::link(m_root + QStringLiteral("/real"), top + QStringLiteral("/e")));
    if (change == u"top-link") {
        // The tree's own top is a link, which must be refused rather than followed.
        QVERIFY(QFile::link(top, m_root + QStringLiteral("/tree-link")));
        top = m_root + QStringLiteral("/tree-link");
    }
    if (change == u"top-missing")
        top = m_root + QStringLiteral("/nothing");
    // A FIFO at b/e. It must be refused as not a regular file without the read waiting for a
    // writer.
    if (change == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(top + QStringLiteral("/b/e")).constData(), 0600), 0);
    // Rewrites c.json with 9 bytes, one over the per-file bound of 8.
    if (change == u"big")
        QVERIFY(TestFiles::write(top + QStringLiteral("/b/c.json"), "123456789"));

    // The three bounds are the entries allowed, the bytes allowed in one file, and the bytes
    // allowed in all.
    const StoragePaths::Tree tree = StoragePaths::readTree(top, {4, 8, 10});
    ::unlink(raw.constData());
    QCOMPARE(tree.failure, failure);
    // Any failure yields an empty result, with no partial files or folders.
    if (failure != StoragePaths::Tree::Failure::None) {
        QVERIFY(tree.files.isEmpty() && tree.folders.isEmpty());
        // For a File failure, fileStatus tells the two cases apart: the 9-byte file is TooLarge,
        // and the FIFO is NotRegular.
        if (failure == StoragePaths::Tree::Failure::File)
            QCOMPARE(tree.fileStatus, change == u"big" ? StateFile::Status::TooLarge : StateFile::Status::NotRegular);
        return;
    }
    // File contents are keyed by their path relative to the top, so c.json appears as "b/c.json".
    QMap<QString, QByteArray> files{{QStringLiteral("a.json"), "1"}, {QStringLiteral("b/c.json"), "22"}};
    if (change == u"fourth")
        files.insert(QStringLiteral("b/d.json"), "4");
    QCOMPARE(tree.files, files);
    // Empty folders are listed too, which is why "d" appears only in the empty-folder row.
    QSet<QString> folders{QStringLiteral("b")};
    if (change == u"empty-folder")
        folders.insert(QStringLiteral("d"));
    QCOMPARE(tree.folders, folders);
}

void TestStoragePaths::newFolderIsOursAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<FolderCheck>("check");
    QTest::newRow("new") << "stage" << FolderCheck::Ok;
    // "data" already exists under real, so making it must fail rather than adopt the existing
    // folder.
    QTest::newRow("already there") << "data" << FolderCheck::MakeFailed;
    QTest::newRow("a link in its place") << "linked" << FolderCheck::MakeFailed;
    QTest::newRow("its parent missing") << "none/stage" << FolderCheck::MakeFailed;
    QTest::newRow("the make fails") << "fail-make" << FolderCheck::MakeFailed;
    QTest::newRow("the mode cannot be set") << "fail-mode" << FolderCheck::OpenToOthers;
}

// Made under a wide umask it is still 0700; the points around it are told to the hook.
void TestStoragePaths::newFolderIsOursAlone()
{
    QFETCH(QString, name);
    QFETCH(FolderCheck, check);
    const QString parent = m_root + QStringLiteral("/real");
    // For "linked" the path is <tmp>/real/../linked. Cleaned, it is <tmp>/linked, an existing
    // link, so the call must fail without touching the link.
    const QString path = parent + QLatin1Char('/') + (name == u"linked" ? QStringLiteral("../linked") : name);
    const QString clean = QDir::cleanPath(path);
    QStringList points;
    // The hook ignores other paths. It records each step's enum name in order, and it returns
    // ENOSPC at the chosen step to make that step fail; 0 lets the step go ahead.
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &at) {
        if (at != clean)
            return 0;
        points << QString::fromLatin1(QMetaEnum::fromType<StateFile::Step>().valueToKey(int(step)));
        if ((name == u"fail-make" && step == StateFile::Step::MakeDirectory)
            || (name == u"fail-mode" && step == StateFile::Step::SetDirectoryPermissions))
            return ENOSPC;
        return 0;
    });
    // umask 0 is the widest mask. A 0700 result therefore shows that the mode is set explicitly
    // and is not left to the mask.
    const mode_t old = ::umask(0);
    const FolderCheck made = StoragePaths::makeNewFolder(clean);
    ::umask(old);
    QCOMPARE(made, check);
    if (check == FolderCheck::Ok) {
        QCOMPARE(modeOf(clean), 0700);
        // On success the hook sees the four steps in this order: before the make, the make, the
        // mode, and after.
        QCOMPARE(points, (QStringList{"BeforeMakeDirectory", "MakeDirectory", "SetDirectoryPermissions", "AfterMakeDirectory"}));
    }
    // AfterMakeDirectory is reported only when the folder was made and its mode set. A failed mode
    // step yields OpenToOthers and no After step.
    QCOMPARE(points.contains(QStringLiteral("AfterMakeDirectory")), check == FolderCheck::Ok);
    // The link at <tmp>/linked must still be a link, whatever the row.
    QVERIFY(QFileInfo(m_root + QStringLiteral("/linked")).isSymLink());
}

void TestStoragePaths::movesNeverReplace_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("moved");
    QTest::newRow("nothing there") << "" << true;
    QTest::newRow("an empty folder there") << "folder" << false;
    QTest::newRow("a file there") << "file" << false;
    QTest::newRow("a dangling link there") << "link" << false;
    QTest::newRow("the move failing") << "fault" << false;
}

// A stage moves onto its target only where nothing is: an empty folder in its place is not replaced.
void TestStoragePaths::movesNeverReplace()
{
    QFETCH(QString, target);
    QFETCH(bool, moved);
    // The stage and the target share the parent "real", so the move stays within one folder.
    const QString stage = m_root + QStringLiteral("/real/.stage");
    const QString to = m_root + QStringLiteral("/real/target");
    QVERIFY(QDir().mkdir(stage));
    QVERIFY(TestFiles::write(stage + QStringLiteral("/file"), "staged"));
    if (target == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(to));
    else if (target == QLatin1String("file"))
        QVERIFY(TestFiles::write(to, "there"));
    else if (target == QLatin1String("link"))
        QVERIFY(QFile::link(m_root + QStringLiteral("/nowhere"), to));
    QStringList points;
    // Records only the publish steps on the target. It makes the Commit step fail with EIO for the
    // "fault" row.
    const StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &path) {
        if (path == to && (step == StateFile::Step::BeforePublish || step == StateFile::Step::AfterPublish))
            points.append(QString::fromLatin1(QMetaEnum::fromType<StateFile::Step>().valueToKey(int(step))));
        return step == StateFile::Step::Commit && path == to && target == QLatin1String("fault") ? EIO : 0;
    });
    // Every blocked or failed move reports CommitFailed. The stage then stays where it was, and
    // nothing appears at the target.
    QCOMPARE(StoragePaths::moveNoReplace(stage, to), moved ? StateFile::Status::Ok : StateFile::Status::CommitFailed);
    QCOMPARE(TestFiles::read(to + QStringLiteral("/file")) == "staged", moved);
    QCOMPARE(QFileInfo::exists(stage), !moved);
    // BeforePublish is always seen, while AfterPublish follows only a move that went through.
    const QStringList told = moved ? QStringList {QStringLiteral("BeforePublish"), QStringLiteral("AfterPublish")}
                                   : QStringList {QStringLiteral("BeforePublish")};
    QCOMPARE(points, told);
}

void TestStoragePaths::removeFolderTakesOnlyAnEmptyFolder()
{
    const QString folder = m_root + QStringLiteral("/real/empty");
    QVERIFY(QDir().mkdir(folder));
    // real/data still holds files, so removing it fails with WriteFailed. The alias link is
    // refused as Link, and the plain file as NotDirectory.
    QCOMPARE(StoragePaths::removeFolder(m_root + QStringLiteral("/real/data")), StateFile::Status::WriteFailed);
    QCOMPARE(StoragePaths::removeFolder(m_root + QStringLiteral("/real/data/root/alias")), StateFile::Status::Link);
    QCOMPARE(StoragePaths::removeFolder(m_root + QStringLiteral("/real/data/root/file")), StateFile::Status::NotDirectory);
    {
        // The hook lives only inside this block, so the Remove step fails for this one call and
        // the next call succeeds.
        const StateFile::ScopedFaultHook hook(StateFile::failStep(StateFile::Step::Remove, folder));
        QCOMPARE(StoragePaths::removeFolder(folder), StateFile::Status::WriteFailed);
    }
    QCOMPARE(StoragePaths::removeFolder(folder), StateFile::Status::Ok);
    QVERIFY(!QFileInfo::exists(folder));
    // Removing a folder that is already gone is reported as Ok.
    QCOMPARE(StoragePaths::removeFolder(folder), StateFile::Status::Ok);
    // store must still be there, showing that removing the alias link did not reach through it.
    QVERIFY(QFileInfo(m_root + QStringLiteral("/real/data/root/store")).isDir());
}

// Everything below goes, names that are not UTF-8 included; a link inside goes as itself and what it
// points to stays.
void TestStoragePaths::removeTreeFollowsNoLink()
{
    const QString tree = m_root + QStringLiteral("/real/stage-1");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/K7/deeper")));
    QVERIFY(TestFiles::write(tree + QStringLiteral("/release.json"), "x"));
    QVERIFY(TestFiles::write(tree + QStringLiteral("/K7/deeper/page.png"), "x"));
    // The byte-named file is made directly with open(2), since Qt cannot create it by name.
    const int fd = ::open((QFile::encodeName(tree) + "/K7/ÿþ.png").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    // Links inside the tree point to store and to the plain file. The tree must remove only the
    // links, and their targets are checked afterwards.
    QVERIFY(QFile::link(m_root + QStringLiteral("/real/data/root/store"), tree + QStringLiteral("/K7/folder-link")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/real/data/root/file"), tree + QStringLiteral("/file-link")));
    // K7 gets 600 more files, so the removal must handle a folder with several hundred entries.
    for (int i = 0; i < 600; ++i)
        QVERIFY(TestFiles::write(tree + QStringLiteral("/K7/many-%1").arg(i), "x"));
    QStringList points;
    // Only the removal steps for the tree's top folder are recorded, to check that the top goes
    // last and exactly once.
    const StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &path) {
        if (path == tree && (step == StateFile::Step::BeforeRemoveDirectory || step == StateFile::Step::AfterRemoveDirectory))
            points.append(QString::fromLatin1(QMetaEnum::fromType<StateFile::Step>().valueToKey(int(step))));
        return 0;
    });
    // With the default for a held tree, removeTree is called on a tree no one holds.
    QCOMPARE(StoragePaths::removeTree(tree), StateFile::Status::Ok);
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(points, (QStringList {QStringLiteral("BeforeRemoveDirectory"), QStringLiteral("AfterRemoveDirectory")}));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/real/data/root/store")).isDir());
    QCOMPARE(TestFiles::read(m_root + QStringLiteral("/real/data/root/file")), QByteArray("x"));
}

void TestStoragePaths::removeTreeRefusals_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<StoragePaths::WhenHeld>("whenHeld");
    QTest::addColumn<StateFile::Status>("expected");
    QTest::addColumn<bool>("remains");
    QTest::newRow("missing") << "missing" << StoragePaths::WhenHeld::Keep << StateFile::Status::Ok << false;
    // The rows with a link or a file in the tree's place, or with a failing or too-deep removal,
    // leave the path in place (remains true).
    QTest::newRow("a link in its place") << "link" << StoragePaths::WhenHeld::Remove << StateFile::Status::Link << true;
    QTest::newRow("a file in its place") << "file" << StoragePaths::WhenHeld::Remove << StateFile::Status::NotDirectory << true;
    // While a FolderHold holds the tree, Keep refuses with Busy and Remove removes it anyway.
    QTest::newRow("held by a writer, kept") << "held" << StoragePaths::WhenHeld::Keep << StateFile::Status::Busy << true;
    QTest::newRow("held by a writer, removed") << "held" << StoragePaths::WhenHeld::Remove << StateFile::Status::Ok << false;
    QTest::newRow("no writer holds it") << "released" << StoragePaths::WhenHeld::Keep << StateFile::Status::Ok << false;
    // The deepest folder lies 33 levels below the top. Removal fails with WriteFailed, and the top
    // remains.
    QTest::newRow("33 levels deep") << "deep" << StoragePaths::WhenHeld::Remove << StateFile::Status::WriteFailed << true;
    QTest::newRow("the removal failing") << "fault" << StoragePaths::WhenHeld::Remove << StateFile::Status::WriteFailed << true;
    // Only the user's own entries go: another user's stays, and so does every folder that holds it.
    QTest::newRow("another user's folder in its place") << "foreign folder" << StoragePaths::WhenHeld::Keep
                                                        << StateFile::Status::WriteFailed << true;
    QTest::newRow("another user's file inside") << "foreign file" << StoragePaths::WhenHeld::Keep
                                                << StateFile::Status::WriteFailed << true;
    QTest::newRow("another user's link inside") << "foreign link" << StoragePaths::WhenHeld::Remove
                                                << StateFile::Status::WriteFailed << true;
    QTest::newRow("another user's folder inside") << "foreign subfolder" << StoragePaths::WhenHeld::Remove
                                                  << StateFile::Status::WriteFailed << true;
}

void TestStoragePaths::removeTreeRefusals()
{
    QFETCH(QString, setUp);
    QFETCH(StoragePaths::WhenHeld, whenHeld);
    QFETCH(StateFile::Status, expected);
    QFETCH(bool, remains);
    const QString tree = m_root + QStringLiteral("/real/stage-2");
    // Declared outside the set-up branches so the hold and the hook stay alive until removeTree
    // has run.
    std::unique_ptr<FolderHold> writer;
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (setUp == QLatin1String("link")) {
        QVERIFY(QFile::link(m_root + QStringLiteral("/real/data"), tree));
    } else if (setUp == QLatin1String("file")) {
        QVERIFY(TestFiles::write(tree, "x"));
    } else if (setUp == QLatin1String("deep")) {
        QString deepest = tree;
        for (int level = 0; level < 33; ++level)
            deepest += QStringLiteral("/d");
        QVERIFY(QDir().mkpath(deepest));
    } else if (setUp != QLatin1String("missing")) {
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/K7")));
        QVERIFY(TestFiles::write(tree + QStringLiteral("/K7/page.png"), "x"));
        if (setUp == QLatin1String("held") || setUp == QLatin1String("released")) {
            // A FolderHold on the tree stands for a writer that is using it.
            writer = std::make_unique<FolderHold>(tree);
            QVERIFY(writer->isHeld());
        }
        if (setUp == QLatin1String("released"))
            writer.reset();
        if (setUp == QLatin1String("fault"))
            hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Remove, tree));
    }
    // What another user put there, by path below the tree, and the user's own entries beside it.
    QString theirs;
    const QString ownFile = tree + QStringLiteral("/K7/page.png");
    const QString ownFolder = tree + QStringLiteral("/K8");
    if (setUp.startsWith(QLatin1String("foreign"))) {
        if (::geteuid() != 0)
            QSKIP("Only root can give a file to another user here");
        // K8 and its page are the user's own. Along with K7/page.png, they show which of the
        // user's entries go when another user's entry is present.
        QVERIFY(QDir().mkpath(ownFolder + QStringLiteral("/deeper")));
        QVERIFY(TestFiles::write(ownFolder + QStringLiteral("/deeper/page.png"), "x"));
        if (setUp == QLatin1String("foreign folder")) {
            theirs = tree;
        } else if (setUp == QLatin1String("foreign file")) {
            theirs = tree + QStringLiteral("/K7/theirs.png");
            QVERIFY(TestFiles::write(theirs, "theirs"));
        } else if (setUp == QLatin1String("foreign link")) {
            theirs = tree + QStringLiteral("/K7/theirs");
            QVERIFY(QFile::link(m_root + QStringLiteral("/real/data"), theirs));
        } else {
            theirs = tree + QStringLiteral("/K7/theirs");
            QVERIFY(QDir().mkpath(theirs));
            QVERIFY(TestFiles::write(theirs + QStringLiteral("/release.json"), "theirs"));
        }
        // lchown changes the owner of a link itself and not of its target, so the "foreign link"
        // row gives away only the link.
        QVERIFY(::lchown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
    }
    QCOMPARE(StoragePaths::removeTree(tree, whenHeld), expected);
    // QFileInfo::exists follows links, so isSymLink is checked as well to count a link still
    // sitting in the tree's place.
    QCOMPARE(QFileInfo(tree).isSymLink() || QFileInfo::exists(tree), remains);
    QVERIFY(QFileInfo(m_root + QStringLiteral("/real/data/root/store")).isDir());
    if (!theirs.isEmpty()) {
        // Another user's entry always stays, whether it is a file, a link or a folder.
        QVERIFY(QFileInfo(theirs).isSymLink() || QFileInfo::exists(theirs));
        // Any content of another user's file or folder must be unchanged, showing it was neither
        // removed nor rewritten.
        if (QFileInfo(theirs).isFile())
            QCOMPARE(TestFiles::read(theirs), QByteArray("theirs"));
        if (QFileInfo(theirs + QStringLiteral("/release.json")).exists())
            QCOMPARE(TestFiles::read(theirs + QStringLiteral("/release.json")), QByteArray("theirs"));
        // Another user's folder is not looked into; inside one of ours, the user's own entries go.
        const bool lookedInto = theirs != tree;
        // When the top itself is another user's, nothing in it is touched, so the user's own file
        // and folder remain. When the foreign entry is deeper, the user's own entries beside it
        // are removed.
        QCOMPARE(QFileInfo::exists(ownFile), !lookedInto);
        QCOMPARE(QFileInfo::exists(ownFolder), !lookedInto);
    }
}

// Expands to a main() that creates a QCoreApplication without a GUI and runs every private slot as
// a test.
QTEST_GUILESS_MAIN(TestStoragePaths)
#include "tst_storagepaths.moc"
