#include "software/checks/softwareplatform.h"

#include "buildsettings.h"
#include "programrun.h"
#include "releasefixture.h"
#include "softwarereleasefixture.h"
#include "testfiles.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kOldPayload = SoftwareReleaseFixture::sha256Hex("payload 7");
const QString kNewProgram = QStringLiteral("#!/usr/bin/dash\necho new >> \"$MIPO_HANDOFF_MARKERS/started\"\n");

bool copyExecutable(const QString &from, const QString &to)
{
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Who plays Mipo (the harness and the helper it starts) and with which file mode mask: this process's
// user and 022, unless $MIPO_TEST_USER names another user and $MIPO_TEST_UMASK another mask (octal).
struct Player
{
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    mode_t mask = 022;
    QString error;
    // Another user was asked for, but only root may become one; this process is not root already.
    bool unavailable = false;

    Player()
    {
        const QByteArray mask = qgetenv("MIPO_TEST_UMASK");
        if (!mask.isEmpty())
            this->mask = mode_t(mask.toUInt(nullptr, 8));
        const QByteArray user = qgetenv("MIPO_TEST_USER");
        if (user.isEmpty())
            return;
        const passwd *entry = ::getpwnam(user.constData());
        if (!entry)
            error = QStringLiteral("no user %1").arg(QString::fromLocal8Bit(user));
        else if (::geteuid() != 0)
            unavailable = true;
        else {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }

    bool other() const { return uid != ::geteuid(); }

    // Makes a started child this player, before it runs its program.
    void become(QProcess &process) const
    {
        ProgramRun::runAs(process, uid, gid, mask);
    }

    // The whole folder becomes the player's.
    bool own(const QString &folder) const { return !other() || ProgramRun::giveTree(folder, uid, gid); }
};

// The installer: takes the switches, logs them, writes the release's program and install record
// (or the given one; owner-only unless it leaves the record open to others), leaves the recovery marker
// when asked, and ends with the chosen code.
QByteArray installerScript(const QString &base, const QByteArray &record, const QString &versionDir, int exitCode,
                           bool marks = false, bool openRecord = false)
{
    QByteArray script = "#!/usr/bin/dash\n"
                        "for a in \"$@\"; do case \"$a\" in /LOG=*) log=\"${a#/LOG=}\";; esac; done\n"
                        "printf '%s\\n' \"$@\" > \"$log\"\n";
    if (!record.isEmpty()) {
        const QByteArray folder = (base + QStringLiteral("/versions/") + versionDir).toUtf8();
        script += "mkdir -p '" + folder + "'\n";
        script += "printf '%s' '" + kNewProgram.toUtf8() + "' > '" + folder + "/Mipo'\n";
        script += "chmod 700 '" + folder + "/Mipo'\n";
        script += "printf '%s' '" + record + "' > '" + base.toUtf8() + "/install-state.ini'\n";
        script += QByteArray(openRecord ? "chmod 664 '" : "chmod 600 '") + base.toUtf8() + "/install-state.ini'\n";
    }
    if (marks)
        script += "printf 'unfinished' > '" + base.toUtf8() + "/install-recovery'\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";
    return script;
}

// The handoff's processes end up here once the program that started them is gone.
int waitForExit(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        siginfo_t info {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid)
            return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        QThread::msleep(20);
    }
    return -1;
}

void reapOrphans()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits until every program the helper started has ended (they come here once the helper is gone),
// so that what they did, or did not do, is on disk. The process `except` is not waited for.
bool waitForOrphans(qint64 except)
{
    QDeadlineTimer deadline(10000);
    for (;;) {
        reapOrphans();
        QList<QByteArray> children;
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            children += TestFiles::read(QStringLiteral("/proc/self/task/%1/children").arg(task)).split(' ');
        children.removeAll(QByteArray());
        children.removeAll(QByteArray::number(except));
        if (children.isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

// An installation of release 7 (build 38) under a private data folder, whose program is the harness. The
// data folder is `dataFolder` below the temporary root; `link`, when given, is a folder on the way that
// create() moves aside and puts a symbolic link in place of.
struct Installation
{
    explicit Installation(const QString &dataFolder = QStringLiteral("data"), const QString &link = QString())
        : data(root.path() + QLatin1Char('/') + dataFolder)
        , linked(link)
    {
    }

    QTemporaryDir root;
    QString data;
    QString linked;
    QString runtime = root.path() + QStringLiteral("/run");
    QString markers = root.path() + QStringLiteral("/markers");
    QString base = data + QStringLiteral("/Programs/Ostranel/MipoQt");
    QString program = base + QStringLiteral("/versions/") + SoftwareReleaseFixture::versionDir(7, kOldPayload)
        + QStringLiteral("/Mipo");
    QString cache = data + QStringLiteral("/Ostranel/MipoQt/software-cache");

    bool create()
    {
        const QString folder = QFileInfo(program).absolutePath();
        return QDir().mkpath(folder) && QDir().mkpath(runtime) && QDir().mkpath(markers)
            && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && copyExecutable(QStringLiteral(MIPO_HANDOFF_HARNESS), program)
            && copyExecutable(QStringLiteral(MIPO_TEST_HELPER), folder + QStringLiteral("/MipoUpdateHelper"))
            && TestFiles::write(base + QStringLiteral("/install-state.ini"),
                                SoftwareReleaseFixture::installState(7, QStringLiteral("0.8.4"), MipoBuild::buildNumber,
                                                                     kOldPayload))
            && linkInPlace() && player.own(root.path());
    }

    bool linkInPlace()
    {
        if (linked.isEmpty())
            return true;
        const QString at = root.path() + QLatin1Char('/') + linked;
        return QDir().mkpath(at) && QDir().rename(at, at + QStringLiteral(".real"))
            && QFile::link(at + QStringLiteral(".real"), at);
    }

    // Runs the harness as the player with the release and installer the service offers (and, for the
    // "parent" mode, the process it names as the helper's parent); its exit code and output.
    QPair<int, QString> play(const QString &mode, const QByteArray &document, const QByteArray &installer,
                             const QString &handoffId = QStringLiteral("-"), qint64 parent = 0)
    {
        TestFiles::write(root.path() + QStringLiteral("/release.json"), document);
        TestFiles::write(root.path() + QStringLiteral("/installer"), installer);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("MIPO_HANDOFF_MARKERS"), markers);
        environment.insert(QStringLiteral("MIPO_HANDOFF_PARENT"), QString::number(parent));
        QProcess harness;
        player.become(harness);
        harness.setProcessEnvironment(environment);
        harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        harness.start(program, {mode, root.path() + QStringLiteral("/release.json"),
                                root.path() + QStringLiteral("/installer"), handoffId});
        if (!harness.waitForFinished(120000))
            return {-1, QString()};
        return {harness.exitCode(), QString::fromUtf8(harness.readAllStandardOutput())};
    }

    QStringList staged() const { return QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    // The program started again, as the player: what its start leaves of the software cache and of the
    // handoffs' events (the player's runtime folder holds nothing else), or "start failed".
    QStringList leftoversAfterTheNextStart()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess harness;
        player.become(harness);
        harness.setProcessEnvironment(environment);
        harness.setProcessChannelMode(QProcess::ForwardedChannels);
        harness.start(program, {QStringLiteral("start")});
        if (!harness.waitForFinished(60000) || harness.exitStatus() != QProcess::NormalExit || harness.exitCode() != 0)
            return {QStringLiteral("start failed")};
        const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        return QDir(cache).entryList(everything) + QDir(runtime).entryList(everything);
    }

    const Player player;
};

// A process that is not this player's Mipo: another program, or the installed program run by
// another user. Ended with the object.
struct ForeignParent
{
    QProcess process;

    ~ForeignParent()
    {
        process.kill();
        process.waitForFinished(10000);
    }

    // Running and settled in its identity; false when it cannot be had here.
    bool start(const QString &kind, const Installation &installed)
    {
        if (kind == QLatin1String("program")) {
            process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            return process.waitForStarted(10000);
        }
        // Another user than the player's: root's, or nobody's for a player that is root.
        uid_t other = 0;
        if (!installed.player.other()) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::geteuid() != 0)
                return false;
            other = nobody->pw_uid;
        }
        process.start(installed.program, {QStringLiteral("idle"), QString::number(other)});
        return process.waitForStarted(10000) && process.waitForReadyRead(10000)
            && process.readAllStandardOutput() == "idle\n";
    }
};

// The event files of a handoff id with these suffixes.
QStringList eventNames(const QString &id, std::initializer_list<const char *> suffixes)
{
    QStringList names;
    for (const char *suffix : suffixes)
        names << QStringLiteral("MipoR52Update-") + id + QLatin1String(suffix);
    return names;
}

// The installer of release 8 (build 39): puts the new program and its record in place and ends with the code.
QByteArray newInstaller(const Installation &installed, int exitCode)
{
    const SoftwareReleaseFixture probe(8, 39, "x");
    const QString payload = probe.payload.value(QLatin1String("payloadSHA256")).toString();
    return installerScript(installed.base,
                           SoftwareReleaseFixture::installState(8, probe.payload.value(QLatin1String("version")).toString(),
                                                                39, payload),
                           SoftwareReleaseFixture::versionDir(8, payload), exitCode);
}

// The signed release 8 of the installer, whose program is the one the installer puts in place.
QByteArray release8(const QByteArray &installer)
{
    SoftwareReleaseFixture release(8, 39, installer);
    release.payload[QLatin1String("executableSHA256")] = SoftwareReleaseFixture::sha256Hex(kNewProgram.toUtf8());
    return release.document();
}

QString lastStatusOf(const QString &output)
{
    QStringList statuses = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    statuses.removeIf([](const QString &line) { return line.startsWith(QLatin1String("helper")); });
    return statuses.value(statuses.size() - 1);
}

} // namespace

class TestHandoff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(ReleaseFixture::publicKey().toBase64(), QByteArray(MIPO_TEST_HELPER_KEY));
        // Orphans of the handoff come to this process, so that the helper's exit code can be read.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void handoff_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("installerExit");
        // The sequence the installer writes into the record; 0 leaves the record alone.
        QTest::addColumn<int>("writtenSequence");
        // The installer leaves the recovery marker behind.
        QTest::addColumn<bool>("installerMarks");
        // "reuse": an earlier handoff left its events under the id; "planted": someone made "-commit".
        QTest::addColumn<QString>("events");
        // The process the helper is told is its parent, when not the harness: "program" or "user".
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("harnessExit");
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<int>("helperExit");
        // The helper's result; "unwritten" when it could not write it.
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("started");

        const QString quitting = QStringLiteral("正在退出并安装，完成后会重新打开。");
        const QString helperFailed = QStringLiteral("安装准备失败，当前应用继续运行。");
        const QString rejected = QStringLiteral("handoff-rejected-or-recovery-required");
        const QString failed = QStringLiteral("installer-failed-old-installation-preserved");
        QTest::newRow("success") << "commit" << 0 << 8 << false << "" << "" << 0 << quitting << 0 << "installed" << "new";
        QTest::newRow("installer failure") << "commit" << 2 << 0 << false << "" << "" << 0 << quitting << 2 << failed << "old";
        QTest::newRow("installer failure leaving the recovery marker") << "commit" << 2 << 0 << true << "" << "" << 0
                                                                       << quitting << 2 << failed << "";
        QTest::newRow("installer failure after changing the record") << "commit" << 2 << 8 << false << "" << "" << 0
                                                                     << quitting << 2 << failed << "";
        QTest::newRow("wrong sequence") << "commit" << 0 << 9 << false << "" << "" << 0 << quitting << 30 << rejected << "";
        QTest::newRow("cancel before commit") << "cancel" << 0 << 8 << false << "" << "" << 1
                                              << QStringLiteral("当前互动状态已变化，更新已取消。|账号已变化，可重新检查软件更新。") << 30 << ""
                                              << "";
        QTest::newRow("cancel set together with commit") << "both" << 0 << 8 << false << "" << "" << 0 << quitting << 30
                                                         << rejected << "";
        QTest::newRow("parent never exits") << "linger" << 0 << 8 << false << "" << "" << 0 << quitting << 30 << rejected
                                            << "";
        QTest::newRow("handoff id reused") << "commit" << 0 << 8 << false << "reuse" << "" << 1
                                           << QStringLiteral("安装准备未通过，当前应用继续运行。") << -1 << "" << "";
        QTest::newRow("staged file changed") << "tamper" << 0 << 8 << false << "" << "" << 1 << helperFailed << 30 << ""
                                             << "";
        QTest::newRow("event planted") << "commit" << 0 << 8 << false << "planted" << "" << 1
                                       << QStringLiteral("安装准备未通过，当前应用继续运行。") << -1 << "" << "";
        // Checked again once Mipo has gone: what changed while it quit stops the installation.
        QTest::newRow("installer changed after the commit") << "late-installer" << 0 << 8 << false << "" << "" << 0
                                                            << quitting << 30 << rejected << "";
        QTest::newRow("install record changed after the commit") << "late-record" << 0 << 8 << false << "" << "" << 0
                                                                 << quitting << 30 << rejected << "";
        QTest::newRow("recovery marker after the commit") << "late-marker" << 0 << 8 << false << "" << "" << 0 << quitting
                                                          << 30 << rejected << "";
        // The parent the helper is told of must be this Mipo: its start time, its program and its user.
        QTest::newRow("parent with another start time") << "start-time" << 0 << 8 << false << "" << "" << 1
                                                        << helperFailed << 30 << "" << "";
        QTest::newRow("parent is another program") << "parent" << 0 << 8 << false << "" << "program" << 1 << helperFailed
                                                   << 30 << "" << "";
        QTest::newRow("parent of another user") << "parent" << 0 << 8 << false << "" << "user" << 1 << helperFailed << 30
                                                << "" << "";
        // A staged file that others may write is not trusted; the launcher cannot vouch for it either
        // and leaves the folder.
        QTest::newRow("release document writable by others") << "loose-document" << 0 << 8 << false << "" << "" << 1
                                                             << helperFailed << 30 << rejected << "";
        QTest::newRow("installer writable by others") << "loose-installer" << 0 << 8 << false << "" << "" << 1
                                                      << helperFailed << 30 << rejected << "";
        QTest::newRow("release expired at install") << "expire-install" << 0 << 8 << false << "" << "" << 1
                                                    << QStringLiteral("安装准备未通过，当前应用继续运行。") << -1 << "" << "";
        QTest::newRow("release expired while the helper waits") << "expire-wait" << 0 << 8 << false << "" << "" << 1
                                                                << QStringLiteral("未退出应用。") << 30 << "" << "";
        QTest::newRow("helper not ready within 15 s") << "never-ready" << 0 << 8 << false << "" << "" << 1
                                                      << helperFailed << 30 << "" << "";
        QTest::newRow("result file cannot be written") << "no-result" << 0 << 8 << false << "" << "" << 0 << quitting
                                                       << 0 << "unwritten" << "new";
        // What was hashed is what runs: another program renamed onto the installer's name once the helper
        // has checked it is never started.
        QTest::newRow("installer renamed into place after the hash") << "swap-installer" << 0 << 8 << false << "" << ""
                                                                     << 0 << quitting << 0 << "installed" << "new";
        // Mipo commits only after ready: a commit already set is someone else's.
        QTest::newRow("commit set before the helper is ready") << "early-commit" << 0 << 8 << false << "" << "" << 1
                                                               << helperFailed << 30 << "" << "";
        // An install record others may write is not the installation's word, before or after installing
        // (the harness plays an ordinary commit for "open-record"; its installer leaves the record open).
        QTest::newRow("install record writable by others at install") << "loose-record" << 0 << 8 << false << "" << ""
                                                                      << 1 << QStringLiteral("安装准备未通过，当前应用继续运行。")
                                                                      << -1 << "" << "";
        QTest::newRow("installer leaves a record others may write") << "open-record" << 0 << 8 << false << "" << "" << 0
                                                                    << quitting << 30 << rejected << "";
    }

    void handoff()
    {
        QFETCH(QString, mode);
        QFETCH(int, installerExit);
        QFETCH(int, writtenSequence);
        QFETCH(bool, installerMarks);
        QFETCH(QString, events);
        QFETCH(QString, parent);
        QFETCH(int, harnessExit);
        QFETCH(QString, lastStatus);
        QFETCH(int, helperExit);
        QFETCH(QString, result);
        QFETCH(QString, started);

        Installation installed;
        QVERIFY2(installed.player.error.isEmpty(), qPrintable(installed.player.error));
        if (installed.player.unavailable)
            QSKIP("Not root: the table runs as this user other than root already");
        QVERIFY(installed.create());
        const QString base = installed.base;

        // The release: build 39, sequence 8, whose installer puts the new program in place.
        SoftwareReleaseFixture probe(8, 39, "x");
        const QString newPayload = probe.payload.value(QLatin1String("payloadSHA256")).toString();
        const QString newDir = SoftwareReleaseFixture::versionDir(8, newPayload);
        const QByteArray newRecord = writtenSequence == 0 ? QByteArray()
            : SoftwareReleaseFixture::installState(writtenSequence, probe.payload.value(QLatin1String("version")).toString(),
                                                   39, newPayload);
        const QByteArray installer =
            installerScript(base, newRecord, newDir, installerExit, installerMarks, mode == QLatin1String("open-record"));
        SoftwareReleaseFixture release(8, 39, installer);
        release.payload[QLatin1String("executableSHA256")] = SoftwareReleaseFixture::sha256Hex(kNewProgram.toUtf8());

        const QString id = QStringLiteral("0b9e4c8a-5f1d-4a2e-9c3b-7d6e5f4a3b21");
        const QString eventBase = installed.runtime + QStringLiteral("/MipoR52Update-") + id;
        if (events == QLatin1String("reuse")) {
            for (const char *suffix : {"-ready", "-cancel", "-commit"})
                QVERIFY(TestFiles::write(eventBase + QLatin1String(suffix), "1"));
        } else if (events == QLatin1String("planted")) {
            QVERIFY(TestFiles::write(eventBase + QStringLiteral("-commit"), "1"));
        }
        ForeignParent foreign;
        if (!parent.isEmpty() && !foreign.start(parent, installed))
            QSKIP("No process of another user can be started here");
        const auto installBefore = TestFiles::tree(base);

        const auto [exitCode, output] = installed.play(mode, release.document(), installer,
                                                       events.isEmpty() ? QStringLiteral("-") : id,
                                                       parent.isEmpty() ? 0 : foreign.process.processId());
        QVERIFY2(exitCode == harnessExit, qPrintable(QStringLiteral("exit %1: %2").arg(exitCode).arg(output)));
        // A pet that gets busy is noticed by the driver's tick or the controller's check, whichever comes first.
        QVERIFY2(lastStatus.split(QLatin1Char('|')).contains(lastStatusOf(output)), qPrintable(output));
        const QRegularExpressionMatch helperLine = QRegularExpression(QStringLiteral("^helper (\\d+)$"),
                                                                      QRegularExpression::MultilineOption).match(output);
        const qint64 helperPid = helperLine.hasMatch() ? helperLine.captured(1).toLongLong() : 0;
        QCOMPARE(helperPid != 0, helperExit != -1);
        // The harness read the code itself where it waited for the helper; otherwise the helper came here.
        const QRegularExpressionMatch exitLine = QRegularExpression(QStringLiteral("^helper-exit (\\d+)$"),
                                                                    QRegularExpression::MultilineOption).match(output);
        if (exitLine.hasMatch())
            QCOMPARE(exitLine.captured(1).toInt(), helperExit);
        else if (helperPid)
            QCOMPARE(waitForExit(helperPid, 60000), helperExit);

        const QString cache = installed.cache;
        const QStringList staged = installed.staged();
        // The installer ran, and logged its switches, exactly when the helper got that far.
        const bool installerRan = (!result.isEmpty() && result != QLatin1String("handoff-rejected-or-recovery-required"))
            || writtenSequence == 9 || mode == QLatin1String("open-record");
        if (result.isEmpty()) {
            // Withdrawn: the staging folder is gone once the helper is.
            QVERIFY2(staged.isEmpty(), qPrintable(staged.join(QLatin1Char(' '))));
        } else {
            QCOMPARE(staged.size(), 1);
            const QString folder = cache + QLatin1Char('/') + staged.constFirst();
            // Staged by the player.
            QCOMPARE(QFileInfo(folder).ownerId(), uint(installed.player.uid));
            const QString written = folder + QStringLiteral("/handoff-result.json");
            if (result == QLatin1String("unwritten")) {
                QVERIFY(QFileInfo(written).isDir());
            } else {
                const QJsonObject outcome = QJsonDocument::fromJson(TestFiles::read(written)).object();
                QCOMPARE(outcome.value(QLatin1String("schema")).toString(), QStringLiteral("mipo-windows-update-handoff/v1"));
                QCOMPARE(outcome.value(QLatin1String("status")).toString(), result);
                QCOMPARE(outcome.value(QLatin1String("installerExit")).toInt(), helperExit);
                QCOMPARE(outcome.value(QLatin1String("installerRemoved")).toBool(), result == QLatin1String("installed"));
            }
            const bool installedNew = started == QLatin1String("new");
            QCOMPARE(QFile::exists(folder + QLatin1Char('/') + release.file()), !installedNew);
            const QByteArray log = TestFiles::read(folder + QStringLiteral("/installer.log"));
            if (installerRan)
                QVERIFY(log.startsWith("/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/NOCLOSEAPPLICATIONS\n"
                                       "/NORESTARTAPPLICATIONS\n/LOG=" + folder.toUtf8() + "/installer.log\n"));
            else
                QCOMPARE(log, QByteArray("<unreadable>"));
        }

        // The program the helper started has written its mark by the time it ends.
        const QString marker = installed.markers + QStringLiteral("/started");
        QVERIFY(waitForOrphans(parent.isEmpty() ? 0 : foreign.process.processId()));
        if (!started.isEmpty())
            QCOMPARE(TestFiles::read(marker), QByteArray(started.toUtf8() + "\n"));
        else
            QVERIFY(!QFile::exists(marker));
        if (!installerRan) {
            QVERIFY(!QFileInfo::exists(base + QStringLiteral("/versions/") + newDir));
            // Only what the harness changed itself while quitting differs.
            if (!mode.startsWith(QLatin1String("late-")) || mode == QLatin1String("late-installer"))
                QCOMPARE(TestFiles::tree(base), installBefore);
        }
        reapOrphans();

        // Once the handoff is over, the next start removes its staging folder and its three events; a
        // folder holding what the program did not put there stays with its events, and events planted
        // under the id before the handoff are not its to remove.
        QStringList left;
        if (mode == QLatin1String("no-result")) {
            const QString folder = staged.value(0);
            left << folder << eventNames(folder.mid(int(qstrlen("update-"))), {"-cancel", "-commit", "-ready"});
        }
        if (events == QLatin1String("reuse"))
            left << eventNames(id, {"-cancel", "-commit", "-ready"});
        else if (events == QLatin1String("planted"))
            left << eventNames(id, {"-commit"});
        QCOMPARE(installed.leftoversAfterTheNextStart(), left);
    }

    // Links above the install base and the data root (a home folder on another volume) are the system's
    // set-up: the update is offered and installs there. A link at the data root is refused.
    void linkedHome_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("installs");
        QTest::newRow("home folder") << "home" << true;
        QTest::newRow("~/.local") << "home/.local" << true;
        QTest::newRow("~/.local/share") << "home/.local/share" << true;
        QTest::newRow("data root") << "home/.local/share/Ostranel/MipoQt" << false;
    }

    void linkedHome()
    {
        QFETCH(QString, link);
        QFETCH(bool, installs);
        Installation installed(QStringLiteral("home/.local/share"), link);
        QVERIFY2(installed.player.error.isEmpty(), qPrintable(installed.player.error));
        if (installed.player.unavailable)
            QSKIP("Not root: the table runs as this user other than root already");
        QVERIFY(installed.create());
        const QByteArray installer = newInstaller(installed, 0);
        const auto [exitCode, output] = installed.play(QStringLiteral("commit"), release8(installer), installer);
        QVERIFY2(exitCode == (installs ? 0 : 1), qPrintable(QStringLiteral("exit %1: %2").arg(exitCode).arg(output)));
        QVERIFY(waitForOrphans(0));
        if (!installs) {
            QCOMPARE(lastStatusOf(output), QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。"));
            QVERIFY(!QFile::exists(installed.markers + QStringLiteral("/started")));
            return;
        }
        QCOMPARE(lastStatusOf(output), QStringLiteral("正在退出并安装，完成后会重新打开。"));
        QCOMPARE(TestFiles::read(installed.markers + QStringLiteral("/started")), QByteArray("new\n"));
        QCOMPARE(installed.leftoversAfterTheNextStart(), QStringList());
    }

    // A handoff cut off at a step, by a crash of Mipo or of the helper: once nothing runs any more, the
    // next start removes what it left (on a file system that cannot keep a file unnamed as well).
    void cutOff_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("helperKilled");
        const QString installer = QStringLiteral("MipoQt-setup-8.exe");
        QTest::newRow("Mipo killed copying the helper") << "die:OpenSave:MipoUpdateHelper" << false;
        QTest::newRow("Mipo killed once the helper is copied") << "die:AfterRename:MipoUpdateHelper" << false;
        QTest::newRow("Mipo killed once the release document is written") << "die:AfterRename:release.json" << false;
        QTest::newRow("Mipo killed downloading the installer") << "die:Write:" + installer << false;
        QTest::newRow("Mipo killed downloading the installer, named") << "die:Write:" + installer + ":named" << false;
        QTest::newRow("Mipo killed once the installer is written") << "die:AfterRename:" + installer << false;
        QTest::newRow("Mipo killed while the helper waits") << "die-launched" << false;
        QTest::newRow("helper killed while the installer runs") << "commit" << true;
    }

    void cutOff()
    {
        QFETCH(QString, mode);
        QFETCH(bool, helperKilled);
        Installation installed;
        QVERIFY2(installed.player.error.isEmpty(), qPrintable(installed.player.error));
        if (installed.player.unavailable)
            QSKIP("Not root: the table runs as this user other than root already");
        QVERIFY(installed.create());
        QByteArray installer = newInstaller(installed, 0);
        if (helperKilled)
            installer.replace("exit 0\n", "kill -9 $PPID\nexit 0\n");
        installed.play(mode, release8(installer), installer);
        QVERIFY(waitForOrphans(0));
        const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        // Something was left to remove.
        QVERIFY(!QDir(installed.cache).entryList(everything).isEmpty());
        QCOMPARE(installed.leftoversAfterTheNextStart(), QStringList());
        QVERIFY(!QFile::exists(installed.markers + QStringLiteral("/started")));
    }

    // Refused while downloading: nothing stays staged, no helper starts, the installation is untouched.
    void refusedDownload_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("release document with one flipped byte") << "document";
        QTest::newRow("installer with one flipped byte") << "installer";
        QTest::newRow("installer for another platform") << "platform";
    }

    void refusedDownload()
    {
        QFETCH(QString, what);
        Installation installed;
        QVERIFY(installed.create());
        QByteArray installer = "#!/usr/bin/dash\nexit 0\n";
        if (what == QLatin1String("platform"))
            installer = "MZ\x90\x00 a program for another system";
        SoftwareReleaseFixture release(8, 39, installer);
        QByteArray document = release.document();
        if (what == QLatin1String("document"))
            document[40] = document.at(40) ^ 0x04;
        if (what == QLatin1String("installer"))
            installer[5] = installer.at(5) ^ 0x01;
        const auto installBefore = TestFiles::tree(installed.base);

        const auto [exitCode, output] = installed.play(QStringLiteral("commit"), document, installer);
        QCOMPARE(exitCode, 1);
        QCOMPARE(lastStatusOf(output), QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。"));
        QVERIFY(!output.contains(QLatin1String("helper ")));
        QCOMPARE(output.contains(QStringLiteral("正在下载已验证的 Windows 更新…")), what != QLatin1String("document"));
        QCOMPARE(installed.staged(), QStringList());
        QCOMPARE(TestFiles::tree(installed.base), installBefore);
    }

    // Started by hand: code 30 and nothing written.
    void wrongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("three values") << QStringList({"--handoff", "12", "34"});
        QTest::newRow("leading zero") << QStringList({"--handoff", "012", "34", "0b9e4c8a-5f1d-4a2e-9c3b-7d6e5f4a3b21"});
        QTest::newRow("zero start time") << QStringList({"--handoff", "12", "0", "0b9e4c8a-5f1d-4a2e-9c3b-7d6e5f4a3b21"});
        QTest::newRow("upper-case id") << QStringList({"--handoff", "12", "34", "0B9E4C8A-5F1D-4A2E-9C3B-7D6E5F4A3B21"});
        QTest::newRow("other switch") << QStringList({"--Handoff", "12", "34", "0b9e4c8a-5f1d-4a2e-9c3b-7d6e5f4a3b21"});
    }

    void wrongArguments()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir folder;
        const QString helper = folder.path() + QStringLiteral("/MipoUpdateHelper");
        QVERIFY(copyExecutable(QStringLiteral(MIPO_UPDATE_HELPER), helper));
        const auto before = TestFiles::tree(folder.path());
        QProcess process;
        process.start(helper, arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 30);
        QCOMPARE(TestFiles::tree(folder.path()), before);
    }
};

QTEST_GUILESS_MAIN(TestHandoff)
#include "tst_handoff.moc"
