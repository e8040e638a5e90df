// A release store operation killed on its way, leaving on disk what a program killed there leaves:
//   updates_store_cutoff <cache root> <step> <path> [<release folder> [activate]]
// The child dies by SIGKILL when the store reaches <step> (a StateFile::Step name) on a path matching
// <path>, a pattern in which "@" stands for the cache root. It opens the store; with a release folder
// (the signed "release.json" and "assets/<sha256>" files) it also publishes that release from its own
// fake release service, and with "activate" activates it.
#include "updatesrig.h"

#include "storage/statefile.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMetaEnum>

#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4 || arguments.size() > 6)
        return 1;
    const QString root = arguments.at(1);
    bool known = false;
    const auto step = StateFile::Step(QMetaEnum::fromType<StateFile::Step>().keyToValue(arguments.at(2).toLatin1(), &known));
    if (!known)
        return 1;
    const QRegularExpression path(QRegularExpression::anchoredPattern(
        QString(arguments.at(3)).replace(QLatin1Char('@'), QRegularExpression::escape(root))));
    StateFile::setFaultHook([step, path](StateFile::Step reached, const QString &on) {
        if (reached == step && path.match(on).hasMatch())
            ::raise(SIGKILL);
        return 0;
    });

    std::shared_ptr<PetUpdates::ContentUpdateStore> store;
    try {
        store = PetUpdates::ContentUpdateStore::open(testStoreOptions(root, 1));
    } catch (const std::exception &) {
        return 2;
    }
    if (arguments.size() < 5)
        return 3;

    const QString folder = arguments.at(4);
    const bool activate = arguments.size() == 6 && arguments.at(5) == QLatin1String("activate");
    const QUrl origin(QString::fromUtf8(MipoBuild::releaseBaseUrl));
    FakeReleaseService service(origin);
    if (!service.start())
        return 2;
    QHash<QString, QByteArray> assets;
    for (const QString &name : QDir(folder + QStringLiteral("/assets")).entryList(QDir::Files))
        assets.insert(name, readAll(folder + QStringLiteral("/assets/") + name));
    service.offer(readAll(folder + QStringLiteral("/release.json")), assets);
    PetUpdates::ResourceGateway gateway(origin, {[&service] { return static_cast<QNetworkAccessManager *>(service.newNetwork(nullptr)); }});
    const std::shared_ptr<const PetUpdates::ResourceSession> session = gateway.session();

    QThreadPool pool;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &application, &QCoreApplication::quit);
    watcher.setFuture(QtConcurrent::run(&pool, [store, session, activate] {
        try {
            const PetUpdates::UpdateResult result = store->update(*session);
            if (activate)
                store->activate(result.snapshot);
        } catch (const std::exception &) {
        }
    }));
    application.exec();
    // Not killed: the step was never reached.
    return 3;
}
