// Plays Mipo in the handoff tests, from the installed program's place: the real software update
// controller, driver and launcher against the fake release service, then the real MipoUpdateHelper.
//
//   handoffharness <mode> <release.json> <installer> <handoff id or "-">
//     mode: commit (quit after the commit), cancel (the pet gets busy once the helper runs),
//           linger (commit but keep running), tamper (the staged installer changes before install)
// Prints every status text and "helper <pid>" once the helper runs. Exit 0 after a commit, 1 after
// a failure (once the helper is gone and the staging folder withdrawn).
// Started without arguments it is the old program started again: it notes that and ends.
#include "software/checks/softwareplatform.h"
#include "software/softwaredriver.h"
#include "software/softwareupdatecontroller.h"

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
#include <QtCore/QTimer>

#include <cstdio>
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

// This machine's platform, telling the exit code of the helper when the launcher reads it.
class TellingPlatform final : public DelegatingPlatform
{
public:
    bool exitCode(const PetSoftware::PlatformHandle &process, int *code) const override
    {
        const bool ended = DelegatingPlatform::exitCode(process, code);
        if (ended)
            say(QStringLiteral("helper-exit %1").arg(*code));
        return ended;
    }
};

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
    if (arguments.size() != 5)
        return 2;
    const QString mode = arguments.at(1);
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

    bool launched = false;
    qint64 helper = 0;
    PetSoftware::SoftwareDriverSeams seams = PetSoftware::defaultSoftwareDriverSeams();
    seams.launcher.platform = std::make_shared<TellingPlatform>();
    seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
    if (fixedId != QLatin1String("-"))
        seams.launcher.newHandoffId = [fixedId] { return fixedId; };
    seams.quit = [&] {
        if (mode == QLatin1String("linger"))
            QTimer::singleShot(65000, &app, [] { QCoreApplication::exit(0); });
        else
            QCoreApplication::exit(0);
    };

    PetSoftware::SoftwareDriverOptions options;
    options.releaseKey = ReleaseFixture::publicKey();
    options.cacheRoot = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Ostranel/MipoQt/software-cache");
    options.currentBuild = MipoBuild::buildNumber;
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
            if (mode == QLatin1String("tamper")) {
                const QString root = options.cacheRoot;
                for (const QString &folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    QFile staged(root + QLatin1Char('/') + folder + QLatin1Char('/') + file);
                    if (staged.open(QIODevice::ReadWrite)) {
                        staged.seek(staged.size() - 1);
                        staged.write("#");
                    }
                }
            }
            QTimer::singleShot(0, &controller, &PetSoftware::SoftwareUpdateController::install);
        } else if (shown == QStringLiteral("正在准备安全退出与安装…")) {
            launched = true;
            helper = childProcess();
            say(QStringLiteral("helper %1").arg(helper));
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
