// Inspects the largest core backup package the format allows (every role at its size limit) and a
// 32 MiB file of many keys, each beside a plain QJsonDocument parse of the same bytes; prints the
// median times and their ratio, in wall time and in the CPU time (user and system) of the thread,
// which a busy machine disturbs less, then the CPU time of the steps every inspection must take.
//
//   bench_core_backup [rounds] [largest|keys]

#include "bench/corebackupentry.h"
#include "profile/corebackuppackage.h"
#include "storage/strictjson.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(MIPO_CORE_BACKUP_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The role's bytes padded with white space to exactly its limit; business and tools in the
// indented form their check projects, so the padded file parses to the same document.
QByteArray atLimit(const QString &role, const QByteArray &bytes)
{
    CoreBackupSource source;
    source.scopeProfileID = source.journeyProfileID = QStringLiteral("11111111-1111-4111-8111-111111111111");
    source.petID = QStringLiteral("22222222-2222-4222-8222-222222222222");
    QByteArray packaged = validateRole(role, bytes, source);
    packaged.append(QByteArray(roleSizeLimit(role) - packaged.size(), ' '));
    return packaged;
}

QByteArray largestPackage()
{
    QJsonObject entries;
    for (const QString &role : CoreBackup::roles()) {
        entries.insert(role, coreBackupEntry(atLimit(role, fixture(qPrintable(role + QStringLiteral(".json"))))));
    }
    const QJsonObject top{{QStringLiteral("format"), QStringLiteral("pet-mipo.local-core-backup")},
                          {QStringLiteral("version"), 1},
                          {QStringLiteral("scopeProfileID"), QStringLiteral("11111111-1111-4111-8111-111111111111")},
                          {QStringLiteral("journeyProfileID"), QStringLiteral("11111111-1111-4111-8111-111111111111")},
                          {QStringLiteral("ownerID"), QString()},
                          {QStringLiteral("petID"), QStringLiteral("22222222-2222-4222-8222-222222222222")},
                          {QStringLiteral("entries"), entries},
                          {QStringLiteral("missing"), QJsonArray()}};
    QByteArray bytes = QJsonDocument(top).toJson(QJsonDocument::Indented);
    // Up to the package limit with trailing white space, which the strict reader also walks.
    bytes.append(QByteArray(CoreBackup::kPackageLimit - bytes.size(), ' '));
    return bytes;
}

QByteArray manyKeys()
{
    QByteArray bytes = "{";
    for (int i = 0; bytes.size() < CoreBackup::kPackageLimit - 64; ++i)
        bytes += (i ? "," : "") + QByteArray("\"key") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    bytes += '}';
    return bytes;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall and CPU time of one run, in ms.
struct Timing
{
    QList<double> wall;
    QList<double> cpu;

    void time(const std::function<void()> &run)
    {
        QElapsedTimer timer;
        const double cpuBefore = threadCpuMs();
        timer.start();
        run();
        wall << timer.nsecsElapsed() / 1e6;
        cpu << threadCpuMs() - cpuBefore;
    }
};

// The steps no inspection can leave out, each timed alone through the same public calls: the bounded
// read, the strict reading of the package, and for each packaged file its SHA-256 and its strict
// reading. What the inspection spends beyond their sum is decoding and the field checks, and the
// first touch of the memory it keeps (the package, Qt's copy of it, the decoded files) where the
// repeated plain parse is handed back the same memory each round.
void breakdown(const QString &path, double inspectCpu, int rounds)
{
    const auto inspected = inspectPackage(path);
    const QByteArray bytes = readFileBounded(path, CoreBackup::kPackageLimit);
    Timing read, parse, hash, roles;
    for (int i = 0; i < rounds; ++i) {
        read.time([&] { readFileBounded(path, CoreBackup::kPackageLimit); });
        parse.time([&] { parseStrictJsonObject(bytes); });
        if (!inspected)
            continue;
        hash.time([&] {
            for (const QByteArray &file : inspected->files)
                sha256(file);
        });
        roles.time([&] {
            for (const QByteArray &file : inspected->files)
                parseStrictJsonObject(file);
        });
    }
    const auto cpu = [](const Timing &timing) { return timing.cpu.isEmpty() ? 0.0 : median(timing.cpu); };
    const double steps = cpu(read) + cpu(parse) + cpu(hash) + cpu(roles);
    std::printf("%-16s cpu ms: read %.1f  strict package parse %.1f  role hashes %.1f  strict role parses %.1f  "
                "decoding and checks %.1f\n",
                "", cpu(read), cpu(parse), cpu(hash), cpu(roles), std::max(0.0, inspectCpu - steps));
}

void compare(const char *name, const QString &path, const QByteArray &bytes, int rounds, bool accepted)
{
    Timing inspect;
    Timing parse;
    QString error;
    for (int i = 0; i < rounds; ++i) {
        inspect.time([&] {
            const bool ok = bool(inspectPackage(path, &error));
            if (ok != accepted)
                std::fprintf(stderr, "%s: unexpected outcome '%s'\n", name, qPrintable(error));
        });
        parse.time([&] {
            if (QJsonDocument::fromJson(bytes).isNull())
                std::fprintf(stderr, "%s: plain parse failed\n", name);
        });
    }
    const QByteArray outcome = error.isEmpty() ? QByteArray() : "  (refused: " + error.toUtf8() + ')';
    std::printf("%-16s %9lld bytes  inspectPackage %8.1f ms (cpu %8.1f)  QJsonDocument %8.1f ms (cpu %8.1f)  "
                "ratio %.2f (cpu %.2f)%s\n",
                name, static_cast<long long>(bytes.size()), median(inspect.wall), median(inspect.cpu),
                median(parse.wall), median(parse.cpu), median(inspect.wall) / median(parse.wall),
                median(inspect.cpu) / median(parse.cpu), outcome.constData());
    breakdown(path, median(inspect.cpu), rounds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const char *only = argc > 2 ? argv[2] : "";
    QTemporaryDir dir;
    struct Case
    {
        const char *option;
        const char *name;
        QByteArray (*make)();
        bool accepted;
    };
    std::printf("median of %d rounds\n", rounds);
    for (const Case &each : {Case{"largest", "largest package", &largestPackage, true},
                             Case{"keys", "many keys", &manyKeys, false}}) {
        if (*only && std::strcmp(only, each.option) != 0)
            continue;
        const QByteArray bytes = each.make();
        const QString path = dir.filePath(QLatin1String(each.option) + QStringLiteral(".json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        compare(each.name, path, bytes, rounds, each.accepted);
    }
    return 0;
}
