// A publish that dies by SIGKILL between staging a release and renaming it into place, leaving on
// disk what a program killed there leaves:
//   updates_publish_cutoff <cache root> <release folder>
// The release folder holds the signed "release.json" and "assets/<sha256>" files; the child serves
// them from its own fake release service and publishes them into the store at the cache root.
#include "updatesrig.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFutureWatcher>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The staged release directory itself: ".../releases/stage-<uuid>".
bool isStage(const char *path)
{
    const char *name = std::strrchr(path, '/');
    return name && std::strncmp(name, "/stage-", 7) == 0 && name - path >= 9 && std::strncmp(name - 9, "/releases", 9) == 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// These take the place of the C library's renames in this process only.
extern "C" int renameat2(int olddirfd, const char *from, int newdirfd, const char *to, unsigned int flags)
{
    if (isStage(from))
        ::raise(SIGKILL);
    return int(::syscall(SYS_renameat2, olddirfd, from, newdirfd, to, flags));
}

extern "C" int renameat(int olddirfd, const char *from, int newdirfd, const char *to)
{
    return renameat2(olddirfd, from, newdirfd, to, 0);
}

extern "C" int rename(const char *from, const char *to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 1;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);

    const QUrl origin(QString::fromUtf8(MipoBuild::releaseBaseUrl));
    FakeReleaseService service(origin);
    if (!service.start())
        return 2;
    QHash<QString, QByteArray> assets;
    for (const QString &name : QDir(folder + QStringLiteral("/assets")).entryList(QDir::Files))
        assets.insert(name, readAll(folder + QStringLiteral("/assets/") + name));
    service.offer(readAll(folder + QStringLiteral("/release.json")), assets);

    const std::shared_ptr<PetUpdates::ContentUpdateStore> store = PetUpdates::ContentUpdateStore::open(testStoreOptions(root, 1));
    PetUpdates::ResourceGateway gateway(origin, {[&service] { return static_cast<QNetworkAccessManager *>(service.newNetwork(nullptr)); }});
    const std::shared_ptr<const PetUpdates::ResourceSession> session = gateway.session();

    QThreadPool pool;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &application, &QCoreApplication::quit);
    watcher.setFuture(QtConcurrent::run(&pool, [store, session] {
        try {
            store->update(*session);
        } catch (const std::exception &) {
        }
    }));
    application.exec();
    // Not killed: the rename was never reached.
    return 3;
}
