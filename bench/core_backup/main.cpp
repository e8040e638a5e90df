// Inspects the largest core backup package the format allows (every role at its size limit) and a
// 32 MiB file of many keys, each beside a plain QJsonDocument parse of the same bytes; prints the
// median times and their ratio.
//
//   bench_core_backup [rounds]

#include "profile/corebackuppackage.h"
#include "profile/sha256hex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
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
        const QByteArray bytes = atLimit(role, fixture(qPrintable(role + QStringLiteral(".json"))));
        entries.insert(role, QJsonObject{{QStringLiteral("sourceSha256"), sha256Hex(bytes)},
                                         {QStringLiteral("sha256"), sha256Hex(bytes)},
                                         {QStringLiteral("bytes"), bytes.size()},
                                         {QStringLiteral("encoding"), QStringLiteral("base64")},
                                         {QStringLiteral("originalBytes"), true},
                                         {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}});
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

double timedMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e6;
}

void compare(const char *name, const QString &path, const QByteArray &bytes, int rounds, bool accepted)
{
    QList<double> inspect;
    QList<double> parse;
    QString error;
    for (int i = 0; i < rounds; ++i) {
        inspect << timedMs([&] {
            const bool ok = bool(inspectPackage(path, &error));
            if (ok != accepted)
                std::fprintf(stderr, "%s: unexpected outcome '%s'\n", name, qPrintable(error));
        });
        parse << timedMs([&] {
            if (QJsonDocument::fromJson(bytes).isNull())
                std::fprintf(stderr, "%s: plain parse failed\n", name);
        });
    }
    const double a = median(inspect);
    const double b = median(parse);
    const QByteArray outcome = error.isEmpty() ? QByteArray() : "  (refused: " + error.toUtf8() + ')';
    std::printf("%-16s %9lld bytes  inspectPackage %8.1f ms  QJsonDocument %8.1f ms  ratio %.2f%s\n", name,
                static_cast<long long>(bytes.size()), a, b, a / b, outcome.constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const QString largest = dir.filePath(QStringLiteral("largest.json"));
    const QString keys = dir.filePath(QStringLiteral("keys.json"));
    const QByteArray largestBytes = largestPackage();
    const QByteArray keyBytes = manyKeys();
    for (const auto &[path, bytes] : {std::pair{largest, largestBytes}, std::pair{keys, keyBytes}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    std::printf("median of %d rounds\n", rounds);
    compare("largest package", largest, largestBytes, rounds, true);
    compare("many keys", keys, keyBytes, rounds, false);
    return 0;
}
