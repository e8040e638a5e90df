// Three hostile documents, each run through the reader that meets it in the program, beside a plain
// read of the same bytes (the floor):
//   package  a 32 MiB core backup package of 64-deep empty arrays, chosen for a restore (inspectPackage);
//   tools    an 8 MiB tools document of 1,000-deep arrays, met at start-up or an account switch (LocalTools
//            loading its document);
//   cloud    a 4 MiB cloud configuration reply of deep nesting (the social request layer's reading of a
//            reply, then the whitelist its configuration meets).
// Every run happens in a child process of its own, so the rise of its peak resident memory over what the
// child started with is that run's alone. Prints the median wall time (and processor time, which a busy
// machine does not inflate) and the largest memory rise of the reader and of the floor, side by side, and
// how the reader ended.
//
//   bench_hostile_json [rounds] [package|tools|cloud]

#include "profile/corebackuppackage.h"
#include "social/socialclient.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "storage/strictjson.h"
#include "tools/cloudwhitelist.h"
#include "tools/linuxtools.h"
#include "tools/localtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Arrays nested `depth` deep, each holding the next and the innermost empty.
QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// head + copies of `element`, comma-separated, + tail, as long as the whole stays within `size` bytes.
QByteArray filled(const QByteArray &head, const QByteArray &element, const QByteArray &tail, qsizetype size)
{
    QByteArray bytes = head + element;
    bytes.reserve(size);
    while (bytes.size() + 1 + element.size() + tail.size() <= size)
        bytes += ',' + element;
    return bytes + tail;
}

// The top-level object, its array, and 63 arrays below that: the innermost lie at depth 64.
QByteArray hostilePackage()
{
    return filled("{\"missing\":[", nestedArrays(63), "]}", CoreBackup::kPackageLimit);
}

// The top-level object, its shortcut list, and 999 arrays below: the innermost lie at depth 1000.
QByteArray hostileTools()
{
    return filled("{\"shortcuts\":[", nestedArrays(999), "]}", LocalTools::maxDocumentBytes);
}

// A reply whose record's configuration nests 1,000 arrays deep below its shortcut list: within the
// 1,024 levels Qt's parser takes.
QByteArray hostileCloud()
{
    return filled("{\"version\":1,\"record\":{\"schemaVersion\":1,"
                  "\"revision\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"configuration\":{\"shortcuts\":[",
                  nestedArrays(1000), "]}}}", 4194304);
}

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The processor time this process has used, in user and system mode: on a busy machine the wall time
// also holds the time spent waiting for a processor.
double cpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample
{
    double ms = 0;
    double cpuMs = 0;
    double riseMiB = 0;
    char outcome[200] = {};
};

// Runs `run` in a child process; its wall time, the rise of its peak resident memory and what it said.
Sample inChild(const std::function<QString()> &run)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Sample sample;
        // The peak starts from here, whatever the parent's was.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const long before = statusKiB("VmRSS");
        QElapsedTimer timer;
        const double cpuBefore = cpuMilliseconds();
        timer.start();
        const QByteArray outcome = run().toUtf8();
        sample.ms = timer.nsecsElapsed() / 1e6;
        sample.cpuMs = cpuMilliseconds() - cpuBefore;
        sample.riseMiB = double(statusKiB("VmHWM") - before) / 1024.0;
        std::strncpy(sample.outcome, outcome.constData(), sizeof sample.outcome - 1);
        const ssize_t written = write(channel[1], &sample, sizeof sample);
        _exit(written == sizeof sample ? 0 : 1);
    }
    close(channel[1]);
    Sample sample;
    const ssize_t got = read(channel[0], &sample, sizeof sample);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof sample)
        std::strcpy(sample.outcome, "(the child ended without a result)");
    return sample;
}

// The least any reader does: read the bytes and look at each once. The first look at freshly read
// memory can cost more than the read itself on some systems, so leaving it out would flatter the floor.
QString plainRead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    const QByteArray bytes = file.readAll();
    return QStringLiteral("%1 bytes, %2 brackets").arg(bytes.size()).arg(bytes.count('['));
}

QString readPackage(const QString &path)
{
    QString error;
    return inspectPackage(path, &error) ? QStringLiteral("accepted") : error;
}

QString readTools(const QString &directory)
{
    LocalTools tools(directory, kProfile, kPet, std::make_shared<PetTools::LinuxTools>());
    return tools.healthy() ? QStringLiteral("accepted") : tools.status();
}

// What the request layer does with the bytes of a cloud configuration reply, then the whitelist.
QString readCloud(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QJsonObject body;
    if (!tryParseStrictJsonObject(file.readAll(), &body, PetSocial::SocialClient::cloudReplyBounds) || body.isEmpty())
        return QStringLiteral("protocol");
    const QJsonObject record = body.value(u"record").toObject();
    return validateCloudPortableSections(record.value(u"configuration").toObject()) ? QStringLiteral("accepted")
                                                                                    : QStringLiteral("refused");
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Built and written in a child, so the parent's heap holds nothing the runs could reuse unseen.
bool writeFile(const QString &path, QByteArray (*make)())
{
    const Sample written = inChild([path, make] {
        const QByteArray bytes = make();
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? QStringLiteral("written")
                                                                                   : QString();
    });
    return std::strcmp(written.outcome, "written") == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int rounds = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 5;
    const QString only = arguments.value(2);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    struct Case
    {
        const char *name;
        QString file;                              // the document's bytes, for the floor
        std::function<QString()> read;             // the reader
    };
    QList<Case> cases;
    if (only.isEmpty() || only == u"package") {
        const QString path = dir.filePath(QStringLiteral("package.json"));
        if (!writeFile(path, &hostilePackage))
            return 1;
        cases.append({"package", path, [path] { return readPackage(path); }});
    }
    if (only.isEmpty() || only == u"tools") {
        const QString folder = dir.filePath(QStringLiteral("tools"));
        const QString path = folder + QLatin1Char('/')
            + ProfileLayout::toolsFileName(Identity::perPetFileStem(kProfile, QStringLiteral("guest"), kPet));
        if (!QDir().mkpath(folder) || !writeFile(path, &hostileTools))
            return 1;
        cases.append({"tools", path, [folder] { return readTools(folder); }});
    }
    if (only.isEmpty() || only == u"cloud") {
        const QString path = dir.filePath(QStringLiteral("cloud.json"));
        if (!writeFile(path, &hostileCloud))
            return 1;
        cases.append({"cloud", path, [path] { return readCloud(path); }});
    }

    std::printf("median of %d rounds; time: wall (processor); memory: the largest rise of the peak resident set in a "
                "round\n",
                rounds);
    for (const Case &each : cases) {
        QList<double> readerMs, floorMs, readerCpu, floorCpu;
        double readerMiB = 0, floorMiB = 0;
        QByteArray outcome;
        for (int i = 0; i < rounds; ++i) {
            const Sample reader = inChild(each.read);
            const Sample floor = inChild([&each] { return plainRead(each.file); });
            readerMs << reader.ms;
            floorMs << floor.ms;
            readerCpu << reader.cpuMs;
            floorCpu << floor.cpuMs;
            readerMiB = std::max(readerMiB, reader.riseMiB);
            floorMiB = std::max(floorMiB, floor.riseMiB);
            outcome = reader.outcome;
        }
        std::printf("%-8s %9lld bytes  reader %8.1f ms (%8.1f) %7.1f MiB   plain read %6.1f ms (%6.1f) %5.1f MiB   (%s)\n",
                    each.name, static_cast<long long>(QFile(each.file).size()), median(readerMs), median(readerCpu),
                    readerMiB, median(floorMs), median(floorCpu), floorMiB, outcome.constData());
    }
    return 0;
}
