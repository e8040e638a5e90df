// An activation and the pruning after it, as the content controller's activation task runs them,
// stopped at a chosen point on their way to the disk:
//   updates_maintenance_cutoff <cache root> <release id or "-"> <point> [kill | rewrite]
// With a release id the stored release is activated first; "-" prunes only. The points, counted from
// 0, are the rename onto state.json (before and after it) and every removal below releases/ (before
// it). "kill" (the default) dies there by SIGKILL, leaving what a program killed there leaves;
// "rewrite" writes state.json there as a program that ignores the store's lock would, naming as the
// previous release a historical one that is not being removed ("named <id>" on standard output), and
// goes on. A negative point passes every point, printing "point <label>" for each.
#include "updatesrig.h"

#include "storage/statefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <csignal>
#include <cstdio>

namespace {

QByteArray g_statePath;
QByteArray g_releasesPath;
int g_stopAt = -1;
int g_reached = 0;
bool g_rewrite = false;

// A historical release other than the one whose entry is being removed becomes "previous".
void rewriteState(const char *removing)
{
    QFile file(QString::fromLocal8Bit(g_statePath));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString below = QString::fromLocal8Bit(removing).mid(g_releasesPath.size() + 1);
    const QString release = below.section(QLatin1Char('/'), 0, 0);
    const QString releases = QString::fromLocal8Bit(g_releasesPath);
    for (const QString &name : QDir(releases).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name == release || name.startsWith(QLatin1String("stage-"))
            || name == state.value(QLatin1String("current")).toString()
            || name == state.value(QLatin1String("previous")).toString())
            continue;
        state.insert(QStringLiteral("previous"), name);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
        std::printf("named %s\n", qPrintable(name));
        std::fflush(stdout);
        return;
    }
}

void reach(const char *label, const char *path)
{
    const int index = g_reached++;
    if (g_stopAt < 0) {
        std::printf("point %s\n", label);
        std::fflush(stdout);
    } else if (index == g_stopAt) {
        if (!g_rewrite)
            ::raise(SIGKILL);
        rewriteState(path);
    }
}

bool isState(const char *path)
{
    return !g_statePath.isEmpty() && g_statePath == path;
}

bool isBelowReleases(const char *path)
{
    return !g_releasesPath.isEmpty() && QByteArray(path).startsWith(g_releasesPath + '/');
}

} // namespace

// The store tells the one fault hook of each step on its way to the disk.
int atStep(StateFile::Step step, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (step == StateFile::Step::Commit && isState(native.constData()))
        reach("before the rename of state.json", native.constData());
    else if (step == StateFile::Step::AfterRename && isState(native.constData()))
        reach("after the rename of state.json", native.constData());
    else if (step == StateFile::Step::Remove && isBelowReleases(native.constData()))
        reach("before a removal below releases", native.constData());
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 4 || argc > 5)
        return 1;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString releaseId = QString::fromLocal8Bit(argv[2]);
    g_stopAt = QByteArray(argv[3]).toInt();
    g_rewrite = argc == 5 && QByteArray(argv[4]) == "rewrite";
    g_statePath = QFile::encodeName(root + QStringLiteral("/state.json"));
    g_releasesPath = QFile::encodeName(root + QStringLiteral("/releases"));
    StateFile::setFaultHook(atStep);
    try {
        const std::unique_ptr<PetUpdates::ContentUpdateStore> store =
            PetUpdates::ContentUpdateStore::open(testStoreOptions(root, 1));
        if (releaseId != QLatin1String("-"))
            store->activate(store->openRelease(releaseId));
        const PetUpdates::MaintenanceReport report = store->maintain();
        std::printf("removed %s\n", qPrintable(report.removed.join(QLatin1Char(' '))));
    } catch (const std::exception &error) {
        std::printf("failed %s\n", error.what());
        return 2;
    }
    return 0;
}
