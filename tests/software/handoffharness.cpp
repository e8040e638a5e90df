// Plays Mipo in the handoff tests, from the installed program's place: the real software update
// controller, driver and launcher against the fake release service, then the real MipoUpdateHelper.
//
//   handoffharness <mode> <release.json> <installer> <handoff id or "-">
//     mode: commit (quit after the commit), cancel (the pet gets busy once the helper runs),
//           linger (commit but keep running), tamper (the staged installer changes before install),
//           late-installer, late-record, late-marker, no-result (after the commit, before quitting:
//           the staged installer changes, the install record changes, the recovery marker appears,
//           a folder takes the result file's name), both (cancel is set together with commit),
//           start-time (the helper is told another start time of this process), parent (the helper
//           is told the process $MIPO_HANDOFF_PARENT is its parent), loose-document, loose-installer
//           (the staged file becomes writable by others before install), expire-install,
//           expire-wait (the release expires before install, or once the helper runs), never-ready
//           (15 s pass once the helper runs), swap-installer (after the commit another program is renamed
//           onto the staged installer's name), early-commit (commit is set before the helper is ready),
//           loose-record (the install record becomes writable by others before install),
//           die:<step>:<staged file>[:named] (killed at that storage step of writing the file, as a crash
//           would; "named": where a file being written cannot stay unnamed), die-launched (killed once
//           the helper runs)
// Prints every status text and "helper <pid>" once the helper runs. Exit 0 after a commit, 1 after
// a failure (once the helper is gone and the staging folder withdrawn).
// Started without arguments it is the old program started again: it notes that and ends; with
// "idle <user id>" it runs as that user until it is killed, a program of another user; with "start" it
// is the program starting again: its software update is made, whether offered or not, and it ends.
#include "software/checks/softwareplatform.h"
#include "software/softwaredriver.h"
#include "software/softwareupdatecontroller.h"

#include "storage/statefile.h"

#include "buildsettings.h"
#include "delegatingplatform.h"
#include "fakereleaseservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaEnum>
#include <QtCore/QTimer>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The one child of this process is the helper.
qint64 childProcess()
{
    const QByteArray children =
        readAll(QStringLiteral("/proc/self/task/%1/children").arg(::getpid())).trimmed();
    return children.isEmpty() ? 0 : children.split(' ').constFirst().toLongLong();
}

bool running(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// This machine's platform, telling the exit code of the helper when the launcher reads it, and
// misleading the helper as the mode asks.
class TellingPlatform final : public DelegatingPlatform
{
public:
    explicit TellingPlatform(const QString &mode) : m_mode(mode) {}

    bool exitCode(const PetSoftware::PlatformHandle &process, int *code) const override
    {
        const bool ended = DelegatingPlatform::exitCode(process, code);
        if (ended)
            say(QStringLiteral("helper-exit %1").arg(*code));
        return ended;
    }

    Handle createEvent(const QString &name) const override
    {
        Handle event = DelegatingPlatform::createEvent(name);
        if (name.endsWith(QLatin1String("-cancel")))
            m_cancel = event.get();
        else if (name.endsWith(QLatin1String("-commit")))
            m_commit = event.get();
        return event;
    }

    bool setEvent(const PlatformHandle &event) const override
    {
        if (m_mode == QLatin1String("both") && &event == m_commit && m_cancel)
            DelegatingPlatform::setEvent(*m_cancel);
        return DelegatingPlatform::setEvent(event);
    }

    Handle startProcess(const PlatformHandle &program, const QString &name, const QStringList &arguments,
                        const PlatformHandle &folder) const override
    {
        if (m_mode == QLatin1String("early-commit") && m_commit)
            DelegatingPlatform::setEvent(*m_commit);
        return DelegatingPlatform::startProcess(program, name, arguments, folder);
    }

    Handle currentProcess() const override
    {
        if (m_mode == QLatin1String("parent"))
            return openProcess(qEnvironmentVariable("MIPO_HANDOFF_PARENT").toULongLong());
        return DelegatingPlatform::currentProcess();
    }

    quint64 processStartTime(const PlatformHandle &process) const override
    {
        const quint64 start = DelegatingPlatform::processStartTime(process);
        const bool own = processId(process) == quint64(::getpid());
        return m_mode == QLatin1String("start-time") && own ? start + 1 : start;
    }

private:
    const QString m_mode;
    mutable const PlatformHandle *m_cancel = nullptr;
    mutable const PlatformHandle *m_commit = nullptr;
};

// The one staging folder below the cache root.
QString stagedFolder(const QString &root)
{
    return root + QLatin1Char('/') + QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
}

// The last byte of the staged installer changes in place.
void changeStagedInstaller(const QString &root, const QString &file)
{
    QFile staged(stagedFolder(root) + QLatin1Char('/') + file);
    if (staged.open(QIODevice::ReadWrite)) {
        staged.seek(staged.size() - 1);
        staged.write("#");
    }
}

// What happens in the staging folder or the installation after the commit, while Mipo quits.
void changeAfterCommit(const QString &mode, const QString &root, const QString &file)
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Programs/Ostranel/MipoQt");
    if (mode == QLatin1String("late-installer")) {
        changeStagedInstaller(root, file);
    } else if (mode == QLatin1String("late-record")) {
        QFile record(base + QStringLiteral("/install-state.ini"));
        if (record.open(QIODevice::Append))
            record.write("\n");
    } else if (mode == QLatin1String("late-marker")) {
        QFile marker(base + QStringLiteral("/install-recovery"));
        if (marker.open(QIODevice::WriteOnly))
            marker.write("unfinished\n");
    } else if (mode == QLatin1String("no-result")) {
        QDir().mkdir(stagedFolder(root) + QStringLiteral("/handoff-result.json"));
    } else if (mode == QLatin1String("swap-installer")) {
        const QString other = stagedFolder(root) + QStringLiteral("/other");
        QFile impostor(other);
        if (impostor.open(QIODevice::WriteOnly)) {
            impostor.write("#!/usr/bin/dash\necho impostor >> \"$MIPO_HANDOFF_MARKERS/started\"\n");
            impostor.close();
            impostor.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            ::rename(QFile::encodeName(other).constData(),
                     QFile::encodeName(stagedFolder(root) + QLatin1Char('/') + file).constData());
        }
    }
}

// "die:<step>:<file>[:named]": the process dies at that step of writing the staged file of that name.
void dieWhileStaging(const QString &mode)
{
    const QStringList parts = mode.split(QLatin1Char(':'));
    bool known = false;
    const auto step = StateFile::Step(
        QMetaEnum::fromType<StateFile::Step>().keyToValue(parts.value(1).toLatin1().constData(), &known));
    if (!known)
        return;
    const QString file = QLatin1Char('/') + parts.value(2);
    const bool named = parts.value(3) == QLatin1String("named");
    StateFile::setFaultHook([step, file, named](StateFile::Step reached, const QString &path) {
        if (!path.endsWith(file))
            return 0;
        if (named && reached == StateFile::Step::OpenSave)
            return EOPNOTSUPP;
        if (reached == step)
            ::raise(SIGKILL);
        return 0;
    });
}

// Runs as the given user until killed.
int idleAs(uid_t user)
{
    if (user != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0
                               || ::setresuid(user, user, user) != 0))
        return 5;
    say(QStringLiteral("idle"));
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 1) {
        QFile marker(qEnvironmentVariable("MIPO_HANDOFF_MARKERS") + QStringLiteral("/started"));
        if (marker.open(QIODevice::Append))
            marker.write("old\n");
        return 0;
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("idle"))
        return idleAs(uid_t(arguments.at(2).toUInt()));
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("start")) {
        PetSoftware::SoftwareDriverOptions options;
        options.releaseKey = ReleaseFixture::publicKey();
        options.cacheRoot = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Ostranel/MipoQt/software-cache");
        options.currentBuild = MipoBuild::buildNumber;
        PetSoftware::SoftwareUpdateController controller(QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)), true,
                                                         options, nullptr, PetSoftware::makeSoftwareDriver);
        controller.stop();
        return 0;
    }
    if (arguments.size() != 5)
        return 2;
    const QString mode = arguments.at(1);
    if (mode.startsWith(QLatin1String("die:")))
        dieWhileStaging(mode);
    const QByteArray document = readAll(arguments.at(2));
    const QByteArray installer = readAll(arguments.at(3));
    const QString fixedId = arguments.at(4);
    const QString file = QStringLiteral("MipoQt-setup-%1.exe")
                             .arg(QJsonDocument::fromJson(QByteArray::fromBase64(
                                      QJsonDocument::fromJson(document).object().value(QLatin1String("payload"))
                                          .toString().toLatin1()))
                                      .object().value(QLatin1String("sequence")).toInteger());

    const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
    auto owned = std::make_unique<FakeReleaseService>(base);
    FakeReleaseService &service = *owned;
    if (!service.start())
        return 3;
    service.offerSoftware(document, file, installer);

    PetSoftware::SoftwareDriverOptions options;
    options.releaseKey = ReleaseFixture::publicKey();
    options.cacheRoot = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Ostranel/MipoQt/software-cache");
    options.currentBuild = MipoBuild::buildNumber;
    bool launched = false;
    qint64 helper = 0;
    PetSoftware::SoftwareDriverSeams seams = PetSoftware::defaultSoftwareDriverSeams();
    seams.launcher.platform = std::make_shared<TellingPlatform>(mode);
    // Shifts of the driver's wall clock (seconds) and tick (milliseconds).
    auto late = std::make_shared<qint64>(0);
    auto later = std::make_shared<qint64>(0);
    options.clock.wallMs = [late] { return Clock::systemWallMs() + *late * 1000; };
    options.clock.tickMs = [later] { return Clock::systemTickMs() + *later; };
    seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
    if (fixedId != QLatin1String("-"))
        seams.launcher.newHandoffId = [fixedId] { return fixedId; };
    seams.quit = [&] {
        changeAfterCommit(mode, options.cacheRoot, file);
        if (mode == QLatin1String("linger"))
            QTimer::singleShot(65000, &app, [] { QCoreApplication::exit(0); });
        else
            QCoreApplication::exit(0);
    };

    PetSoftware::SoftwareUpdateController controller(
        base, true, options, nullptr,
        [&seams](std::function<bool()> permitted, std::function<void(QString)> report,
                 PetSoftware::SoftwareDriverOptions given) {
            return PetSoftware::makeSoftwareDriverWith(std::move(permitted), std::move(report), std::move(given), seams);
        });
    if (!controller.available())
        return 4;
    controller.setHostGate([&] { return !(mode == QLatin1String("cancel") && launched); });

    const QStringList failures = {
        QStringLiteral("当前互动状态已变化，更新已取消。"), QStringLiteral("安装准备未通过，当前应用继续运行。"),
        QStringLiteral("安装准备失败，当前应用继续运行。"), QStringLiteral("未退出应用。"),
        QStringLiteral("无法交接安装，当前应用继续运行。"),
        QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。"),
        QStringLiteral("账号已变化，可重新检查软件更新。"),
    };
    QString shown;
    QTimer withdraw;
    withdraw.setInterval(100);
    QObject::connect(&withdraw, &QTimer::timeout, &app, [&] {
        if (helper && running(helper))
            return;
        // Stopping destroys the driver, whose launcher removes the folder once the helper is gone; what
        // the controller says on stopping is no longer the outcome.
        QObject::disconnect(&controller, nullptr, &app, nullptr);
        controller.stop();
        QCoreApplication::exit(1);
    });
    QObject::connect(&controller, &PetSoftware::SoftwareUpdateController::changed, &app, [&] {
        if (controller.status() == shown)
            return;
        shown = controller.status();
        say(shown);
        if (shown.startsWith(QStringLiteral("新版本"))) {
            const QString staged = stagedFolder(options.cacheRoot);
            const auto othersMayWrite = QFileDevice::WriteGroup | QFileDevice::WriteOther;
            if (mode == QLatin1String("tamper"))
                changeStagedInstaller(options.cacheRoot, file);
            else if (mode == QLatin1String("loose-document"))
                QFile::setPermissions(staged + QStringLiteral("/release.json"),
                                      QFile::permissions(staged + QStringLiteral("/release.json")) | othersMayWrite);
            else if (mode == QLatin1String("loose-installer"))
                QFile::setPermissions(staged + QLatin1Char('/') + file,
                                      QFile::permissions(staged + QLatin1Char('/') + file) | othersMayWrite);
            else if (mode == QLatin1String("expire-install"))
                *late = 10LL * 366 * 86400;
            else if (mode == QLatin1String("loose-record"))
                QFile::setPermissions(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Programs/Ostranel/MipoQt/install-state.ini"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                          | QFileDevice::WriteGroup);
            QTimer::singleShot(0, &controller, &PetSoftware::SoftwareUpdateController::install);
        } else if (shown == QStringLiteral("正在准备安全退出与安装…")) {
            if (mode == QLatin1String("expire-wait"))
                *late = 10LL * 366 * 86400;
            else if (mode == QLatin1String("never-ready"))
                *later = 15001;
            launched = true;
            helper = childProcess();
            say(QStringLiteral("helper %1").arg(helper));
            if (mode == QLatin1String("die-launched"))
                ::raise(SIGKILL);
        } else if (failures.contains(shown)) {
            withdraw.start();
        }
    });
    QTimer::singleShot(0, &controller, &PetSoftware::SoftwareUpdateController::check);
    const int code = app.exec();
    QObject::disconnect(&controller, nullptr, &app, nullptr);
    // The client and the service let go of their connections before the process ends.
    controller.stop();
    owned.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
