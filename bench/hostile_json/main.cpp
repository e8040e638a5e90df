// The worst document each JSON reader of the program can meet within its bounds, run through the reader
// that meets it, beside a plain read of the same bytes (the floor). Where a format's bounds are known
// here, its row is built from them: arrays nested as deep as they allow, as many as their values allow,
// then strings as long as they allow until the size is full; a format bounded by its size alone is
// filled with 63-deep arrays. Three rows keep documents past the bounds:
//   package  a 32 MiB core backup package of 64-deep empty arrays, chosen for a restore (inspectPackage);
//   tools    an 8 MiB tools document of 1,000-deep arrays (LocalTools loading its document);
//   cloud    a 4 MiB cloud configuration reply of 1,000-deep nesting (the reply's reading, then the
//            whitelist its configuration meets).
// The package's business role, the pet-life state, the journey file, the private memories and the
// preferences each have two rows: their format's cap of 63-deep arrays, and (`<row>-bounds`) the worst
// document within their bounds.
// Every run happens in a child process of its own, so the rise of its peak resident memory over what the
// child started with is that run's alone. Prints the median wall time (and processor time, which a busy
// machine does not inflate) and the largest memory rise of the reader and of the floor, side by side, and
// how the reader ended.
//
//   bench_hostile_json [rounds] [row]

#include "actions/offlinemailbox.h"
#include "bench/corebackupentry.h"
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "device/devicetasksrecord.h"
#include "device/organizer.h"
#include "device/shutdownexecutor.h"
#include "journey/companionjourney.h"
#include "journey/relationshipmemorystore.h"
#include "migration/legacyjsonscanner.h"
#include "migration/legacyunit.h"
#include "playback/pack/actioncatalog.h"
#include "profile/businessfile.h"
#include "profile/corebackuppackage.h"
#include "profile/journeyfile.h"
#include "profile/preferencesrole.h"
#include "profile/profileselection.h"
#include "profile/restoredscope.h"
#include "social/socialclient.h"
#include "software/checks/releasemanifest.h"
#include "storage/contentlimits.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "storage/sha256hex.h"
#include "storage/strictjson.h"
#include "tools/cloudwhitelist.h"
#include "tools/feedingbackend.h"
#include "tools/filefeeding.h"
#include "tools/linuxtools.h"
#include "tools/localtools.h"
#include "tools/weatherclient.h"
#include "updates/cachestate.h"
#include "updates/verify/contentupdateoptions.h"
#include "updates/verify/releasedocument.h"
#include "updates/verify/releaseformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <openssl/evp.h>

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
constexpr qint64 kNow = 1767225600; // 2026-01-01, seconds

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

// The worst document within `bounds` that `head` opens and `tail` closes. `head` holds `headValues`
// values and leaves the next ones at `level`. Arrays nested as deep as the bounds let them (63 below
// that level at most, as the default bound has it) until the values run out, then strings as long as
// the bounds let them until the size is full; when the values would run out first, enough of them are
// kept for those strings.
QByteArray worstWithin(const JsonBounds &bounds, const QByteArray &head, qint64 headValues, int level,
                       const QByteArray &tail)
{
    const int nesting = int(std::clamp<qint64>(bounds.depth - level + 1, 1, 64));
    const QByteArray element = nestedArrays(nesting);
    const qint64 longest = std::min<qint64>(bounds.stringLength, bounds.size);
    const qint64 space = bounds.size - head.size() - tail.size();
    const qint64 free = bounds.values - headValues;
    const qint64 reserved =
        free < space / (element.size() + 1) * nesting ? std::min(space / (longest + 3) + 1, free / 2) : 0;
    QByteArray bytes = head;
    bytes.reserve(bounds.size);
    qint64 values = headValues;
    const auto room = [&] { return bounds.size - bytes.size() - tail.size() - (values > headValues ? 1 : 0); };
    while (values + nesting <= bounds.values - reserved && room() >= element.size()) {
        if (values > headValues)
            bytes += ',';
        bytes += element;
        values += nesting;
    }
    while (values < bounds.values && room() > 2) {
        const qsizetype length = qsizetype(std::min<qint64>(room() - 2, longest));
        if (values > headValues)
            bytes += ',';
        bytes += '"' + QByteArray(length, 'a') + '"';
        ++values;
    }
    return bytes + tail;
}

// A format of one level: members holding strings as long as the bounds let them.
QByteArray worstMembersWithin(const JsonBounds &bounds)
{
    QByteArray bytes = "{";
    qint64 values = 1;
    const qint64 longest = std::min<qint64>(bounds.stringLength, bounds.size);
    for (int i = 0; values < bounds.values; ++i, ++values) {
        const QByteArray key = (i ? ",\"" : "\"") + QByteArray::number(i) + "\":\"";
        const qint64 room = bounds.size - bytes.size() - key.size() - 2;
        if (room <= 0)
            break;
        bytes += key + QByteArray(qsizetype(std::min(room, longest)), 'a') + '"';
    }
    return bytes + '}';
}

// The worst object within the bounds: one list whose elements lie at depth 2, or members of one level.
QByteArray worstObjectWithin(const JsonBounds &bounds)
{
    return bounds.depth < 2 ? worstMembersWithin(bounds) : worstWithin(bounds, "{\"x\":[", 2, 2, "]}");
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

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The least any reader does: read the bytes and look at each once. The first look at freshly read
// memory can cost more than the read itself on some systems, so leaving it out would flatter the floor.
QString plainRead(const QString &path)
{
    const QByteArray bytes = readAll(path);
    return QStringLiteral("%1 bytes, %2 brackets").arg(bytes.size()).arg(bytes.count('['));
}

// What a reader said: "accepted", or its refusal.
QString verdict(bool accepted, const QString &refusal)
{
    return accepted ? QStringLiteral("accepted") : refusal.isEmpty() ? QStringLiteral("refused") : refusal;
}

template <typename Read>
QString thrownBy(Read read)
{
    try {
        read();
        return QStringLiteral("accepted");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

// The strict reading of a document within a format's bounds, as its reader takes it.
QString strictReading(const QString &path, const JsonBounds &bounds)
{
    QJsonObject object;
    return verdict(tryParseStrictJsonObject(readAll(path), &object, bounds), QStringLiteral("refused"));
}

// An Ed25519 key of the bench's own (a fixed seed, so every child signs and checks with it), and
// signatures by it.
struct SigningKey
{
    EVP_PKEY *key = nullptr;

    SigningKey()
    {
        const QByteArray seed(32, '\x5a');
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char *>(seed.constData()), size_t(seed.size()));
    }
    ~SigningKey() { EVP_PKEY_free(key); }

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t length = size_t(raw.size());
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length);
        return raw;
    }
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(64, '\0');
        size_t length = size_t(signature.size());
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
    QByteArray envelope(const QByteArray &payload) const
    {
        return "{\"payload\":\"" + payload.toBase64() + "\",\"signature\":\"" + sign(payload).toBase64() + "\"}";
    }
};

const SigningKey &signingKey()
{
    static const SigningKey key;
    return key;
}

// A signed document whose payload is the worst within the payload's bounds, as large as a document of
// `limit` bytes carries in base64.
QByteArray signedWorst(JsonBounds payload, qint64 limit)
{
    payload.size = std::min<qint64>(payload.size, limit / 4 * 3 - 256);
    return signingKey().envelope(worstObjectWithin(payload));
}

PetUpdates::ContentUpdateOptions contentOptions()
{
    PetUpdates::ContentUpdateOptions options;
    options.publicKey = signingKey().publicKey();
    options.clientBuild = 11;
    options.sequenceFloor = 1;
    options.validators.insert(QStringLiteral("pet.actions"), {});
    return options;
}

// A core backup package of the given roles (name to the role's bytes), the others missing.
QByteArray packageOf(const QMap<QString, QByteArray> &roles)
{
    QJsonObject entries;
    QJsonArray missing;
    for (const QString &role : CoreBackup::roles()) {
        if (!roles.contains(role)) {
            missing.append(role);
            continue;
        }
        entries.insert(role, coreBackupEntry(roles.value(role)));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("pet-mipo.local-core-backup")},
                                     {QStringLiteral("version"), 1},
                                     {QStringLiteral("scopeProfileID"), kProfile},
                                     {QStringLiteral("journeyProfileID"), kProfile},
                                     {QStringLiteral("ownerID"), QString()},
                                     {QStringLiteral("petID"), kPet},
                                     {QStringLiteral("entries"), entries},
                                     {QStringLiteral("missing"), missing}})
        .toJson(QJsonDocument::Compact);
}

// The legacy reader's worst: one object of as many members as its values allow, each key spelt with an
// escape and each value an empty object, within the 8 MiB of a configuration.
QByteArray legacyWorst()
{
    QByteArray bytes = "{";
    bytes.reserve(PetMigration::kBound8M);
    for (qint32 i = 1; i < PetMigration::LegacyJsonScanner::kMaxValues; ++i)
        bytes += (i > 1 ? ",\"\\u0061" : "\"\\u0061") + QByteArray::number(i) + "\":{}";
    return bytes + '}';
}

class NoBackend final : public FeedingBackend
{
public:
    bool restoreItem(const QVariantMap &, const QVariantMap &, const std::function<bool()> &, QString *,
                     QString *error) override
    {
        *error = QStringLiteral("none");
        return false;
    }
};

class NoOrganizer final : public PetDevice::Organizer
{
public:
    bool supported() const override { return false; }
    std::unique_ptr<PetDevice::MovePlan> planOrganize(const QStringList &, const QString &, QString &) override
    {
        return nullptr;
    }
    std::unique_ptr<PetDevice::MovePlan> planRestore(const QVariantMap &, QString &) override { return nullptr; }
};

class NoShutdown final : public PetDevice::ShutdownExecutor
{
public:
    PetDevice::SessionIdentity sessionIdentity() override { return {}; }
    QString actionText() const override { return QStringLiteral("none"); }
    bool available() override { return false; }
    bool submit(const PetDevice::SessionIdentity &, QString &) override { return false; }
};

// The file a reader keeps in an empty folder once it has run and gone.
QString fileKeptBy(const QString &folder, const std::function<void()> &run)
{
    run();
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
    return names.size() == 1 ? folder + QLatin1Char('/') + names.first() : QString();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Built and written in a child, so the parent's heap holds nothing the runs could reuse unseen.
bool writeFile(const QString &path, const std::function<QByteArray()> &make)
{
    const Sample written = inChild([path, make] {
        const QByteArray bytes = make();
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? QStringLiteral("written")
                                                                                   : QString();
    });
    return std::strcmp(written.outcome, "written") == 0;
}

struct Row
{
    QByteArray name;
    QString file;                  // the document's bytes, for the floor
    std::function<QString()> read; // the reader
};

// Every row: its document written below `dir`, its reader ready to run. False when a document could not
// be written.
bool makeRows(const QTemporaryDir &dir, const QString &only, QList<Row> &rows)
{
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    const auto folder = [&dir](const QString &name) {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    };
    const auto add = [&](const QByteArray &name, const QString &path, const std::function<QByteArray()> &make,
                         std::function<QString()> read) {
        if (!writeFile(path, make))
            return false;
        rows.append({name, path, std::move(read)});
        return true;
    };
    const auto toolsFile = [](const QString &tools) {
        return tools + QLatin1Char('/')
            + ProfileLayout::toolsFileName(Identity::perPetFileStem(kProfile, QStringLiteral("guest"), kPet));
    };
    const auto loadTools = [](const QString &tools) {
        return [tools] {
            LocalTools local(tools, kProfile, kPet, std::make_shared<PetTools::LinuxTools>());
            return verdict(local.healthy(), local.status());
        };
    };

    // The core backup package and the roles inside it.
    if (wanted("package")) {
        const QString path = dir.filePath(QStringLiteral("package.json"));
        if (!add("package", path, [] { return filled("{\"missing\":[", nestedArrays(63), "]}", CoreBackup::kPackageLimit); },
                 [path] { QString error; return verdict(bool(inspectPackage(path, &error)), error); }))
            return false;
    }
    if (wanted("role")) {
        // The shape, and the worst business role within the bounds of its format, which the
        // package reads it by.
        const QList<std::pair<const char *, QByteArray>> roles{
            {"role", filled("{\"missing\":[", nestedArrays(63), "]}", 8388608)},
            {"role-bounds", worstObjectWithin(BusinessFile::kBounds)}};
        for (const auto &[name, business] : roles) {
            const QString path = dir.filePath(QLatin1String(name) + QStringLiteral(".json"));
            const auto make = [business] {
                return packageOf({{QStringLiteral("preferences"), QByteArray("{}")}, {QStringLiteral("business"), business}});
            };
            if (!add(name, path, make, [path] { QString error; return verdict(bool(inspectPackage(path, &error)), error); }))
                return false;
        }
    }

    // The files of the pet's life, the journey and the preferences, at their caps: nesting past the
    // bounds, and the worst document within them.
    const auto hostileAndWorst = [](qsizetype size, const JsonBounds &bounds) {
        return QList<std::pair<QString, std::function<QByteArray()>>>{
            {QString(), [size] { return filled("{\"x\":[", nestedArrays(63), "]}", size); }},
            {QStringLiteral("-bounds"), [bounds] { return worstObjectWithin(bounds); }}};
    };
    if (wanted("business")) {
        for (const auto &[suffix, make] : hostileAndWorst(BusinessFile::kLimit, BusinessFile::kBounds)) {
            const QString business = folder(QStringLiteral("business") + suffix);
            const QString path = fileKeptBy(business, [&business] { LocalBusiness life(business, kProfile, kPet); });
            const auto read = [business] {
                LocalBusiness life(business, kProfile, kPet);
                return verdict(life.writable(), life.error());
            };
            if (path.isEmpty() || !add("business" + suffix.toLatin1(), path, make, read))
                return false;
        }
    }
    if (wanted("journey")) {
        for (const auto &[suffix, make] : hostileAndWorst(JourneyFile::kLimit, JourneyFile::kBounds)) {
            const QString journey = folder(QStringLiteral("journey") + suffix);
            const mipo::growth::Scope scope{kProfile, QString(), kPet};
            const QString path = journey + QLatin1Char('/')
                + ProfileLayout::journeyFileName(Identity::perPetFileStem(scope.profileId, scope.ownerId, scope.petId));
            const auto read = [journey, scope] {
                mipo::growth::CompanionJourney companion(journey, scope);
                return verdict(companion.load(), companion.error());
            };
            if (!add("journey" + suffix.toLatin1(), path, make, read))
                return false;
        }
    }
    if (wanted("memories")) {
        for (const auto &[suffix, make] : hostileAndWorst(mipo::growth::RelationshipMemoryStore::kMaximumFileBytes,
                                                          mipo::growth::RelationshipMemoryStore::kBounds)) {
            const QString journey = folder(QStringLiteral("memories") + suffix);
            const mipo::growth::Scope scope{kProfile, QString(), kPet};
            const QString path = journey + QStringLiteral("/private-memory/")
                + Identity::perPetFileStem(scope.profileId, scope.ownerId, scope.petId) + QStringLiteral(".json");
            QDir().mkpath(QFileInfo(path).path());
            const auto read = [journey, scope] {
                const mipo::growth::RelationshipMemoryStore store(journey, scope);
                return verdict(store.usable(), store.error());
            };
            if (!add("memories" + suffix.toLatin1(), path, make, read))
                return false;
        }
    }
    if (wanted("preferences")) {
        for (const auto &[suffix, make] : hostileAndWorst(PreviewPreferences::maxFileBytes, PreferencesRole::kBounds)) {
            const QString preferences = folder(QStringLiteral("preferences") + suffix);
            const QString path = preferences + QLatin1Char('/') + PreviewPreferences::fileName();
            const auto read = [preferences] {
                const PreviewPreferences loaded(preferences);
                return verdict(loaded.errorText().isEmpty(), loaded.errorText());
            };
            if (!add("preferences" + suffix.toLatin1(), path, make, read))
                return false;
        }
    }

    // The tools: their document, a shared file chosen for an import, the import record, file feeding.
    if (wanted("tools")) {
        const QString tools = folder(QStringLiteral("tools"));
        if (!add("tools", toolsFile(tools), [] { return filled("{\"shortcuts\":[", nestedArrays(999), "]}", LocalTools::maxDocumentBytes); },
                 loadTools(tools)))
            return false;
    }
    if (wanted("tools-bounds")) {
        const QString tools = folder(QStringLiteral("tools-bounds"));
        if (!add("tools-bounds", toolsFile(tools), [] { return worstObjectWithin(LocalTools::documentBounds); }, loadTools(tools)))
            return false;
    }
    if (wanted("shared")) {
        const QString tools = folder(QStringLiteral("shared"));
        const QString path = dir.filePath(QStringLiteral("mipo-settings.json"));
        const auto read = [tools, path] {
            LocalTools local(tools, kProfile, kPet, std::make_shared<PetTools::LinuxTools>());
            return verdict(local.prepareImportFile(readAll(path)), local.status());
        };
        if (!add("shared", path, [] { return worstObjectWithin(LocalTools::sharedFileBounds); }, read))
            return false;
    }
    if (wanted("import")) {
        const QString tools = folder(QStringLiteral("import"));
        if (!add("import", toolsFile(tools) + QStringLiteral(".pending-import"),
                 [] { return worstObjectWithin(LocalTools::importRecordBounds); }, loadTools(tools)))
            return false;
    }
    if (wanted("feeding")) {
        const QString path = folder(QStringLiteral("feeding")) + QStringLiteral("/tools.json.feeding");
        const auto read = [path] {
            FileFeeding feeding(path, kProfile, QStringLiteral("guest"), kPet, std::make_shared<NoBackend>());
            return verdict(feeding.healthy(), feeding.message());
        };
        if (!add("feeding", path, [] { return worstObjectWithin(FileFeeding::receiptsBounds); }, read))
            return false;
    }
    if (wanted("weather")) {
        const QString path = dir.filePath(QStringLiteral("weather.json"));
        if (!add("weather", path, [] { return worstObjectWithin(WeatherClient::recordBounds); },
                 [path] { return strictReading(path, WeatherClient::recordBounds); }))
            return false;
    }

    // The social service's replies and what the client keeps of them.
    if (wanted("cloud")) {
        const QString path = dir.filePath(QStringLiteral("cloud.json"));
        const auto read = [path] {
            QJsonObject body;
            if (!tryParseStrictJsonObject(readAll(path), &body, PetSocial::SocialClient::cloudReplyBounds) || body.isEmpty())
                return QStringLiteral("protocol");
            const QJsonObject record = body.value(u"record").toObject();
            return verdict(validateCloudPortableSections(record.value(u"configuration").toObject()), QString());
        };
        const auto make = [] {
            return filled("{\"version\":1,\"record\":{\"schemaVersion\":1,"
                          "\"revision\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"configuration\":{\"shortcuts\":[",
                          nestedArrays(1000), "]}}}", 4194304);
        };
        if (!add("cloud", path, make, read))
            return false;
    }
    const QList<std::pair<const char *, JsonBounds>> social{
        {"cloud-bounds", PetSocial::SocialClient::cloudReplyBounds},
        {"reply", PetSocial::SocialClient::replyBounds},
        {"cache", PetSocial::SocialClient::accountCacheBounds},
        {"credentials", PetSocial::SocialClient::credentialRecordBounds},
    };
    for (const auto &[name, bounds] : social) {
        if (!wanted(name))
            continue;
        const QString path = dir.filePath(QLatin1String(name) + QStringLiteral(".json"));
        const JsonBounds within = bounds;
        if (!add(name, path, [within] { return worstObjectWithin(within); }, [path, within] { return strictReading(path, within); }))
            return false;
    }

    // Content and software releases.
    if (wanted("release")) {
        const QString path = dir.filePath(QStringLiteral("release.json"));
        const auto make = [] { return worstObjectWithin(PetUpdates::kReleaseEnvelopeBounds); };
        const auto read = [path] { return thrownBy([&] { PetUpdates::verifyReleaseDocument(readAll(path), contentOptions()); }); };
        if (!add("release", path, make, read))
            return false;
    }
    if (wanted("payload")) {
        const QString path = dir.filePath(QStringLiteral("payload.json"));
        const auto make = [] { return signedWorst(PetUpdates::kReleasePayloadBounds, PetUpdates::kReleaseDocumentLimit); };
        const auto read = [path] { return thrownBy([&] { PetUpdates::verifyReleaseDocument(readAll(path), contentOptions()); }); };
        if (!add("payload", path, make, read))
            return false;
    }
    if (wanted("manifest")) {
        const QString path = dir.filePath(QStringLiteral("manifest.json"));
        const auto read = [path] {
            QString error;
            return verdict(bool(PetPlayback::parseActionCatalog(readAll(path), &error)), error);
        };
        if (!add("manifest", path, [] { return worstObjectWithin(ContentLimits::kManifestBounds); }, read))
            return false;
    }
    if (wanted("scene")) {
        const QString path = dir.filePath(QStringLiteral("scene.json"));
        const auto read = [path] {
            return thrownBy([&] { PetUpdates::readStrictJsonObject(readAll(path), ContentLimits::kSceneBounds); });
        };
        if (!add("scene", path, [] { return worstObjectWithin(ContentLimits::kSceneBounds); }, read))
            return false;
    }
    if (wanted("store-state")) {
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const auto read = [path] {
            return thrownBy([&] { PetUpdates::readCacheState(readAll(path), signingKey().publicKey()); });
        };
        if (!add("store-state", path, [] { return worstObjectWithin(PetUpdates::kCacheStateBounds); }, read))
            return false;
    }
    if (wanted("software")) {
        const QString path = dir.filePath(QStringLiteral("software.json"));
        const auto make = [] { return signedWorst(PetSoftware::kReleaseDocumentBounds, PetSoftware::kReleaseDocumentLimit); };
        const auto read = [path] {
            return thrownBy([&] { PetSoftware::verifyReleaseManifest(readAll(path), signingKey().publicKey(), 38, kNow); });
        };
        if (!add("software", path, make, read))
            return false;
    }

    // The demo inbox, the device task record, the profile selector, the restore journal.
    if (wanted("inbox")) {
        const QString inbox = folder(QStringLiteral("inbox"));
        const auto read = [inbox] {
            OfflineMailbox mailbox(inbox, kProfile);
            return verdict(mailbox.available(), mailbox.status());
        };
        if (!add("inbox", inbox + QStringLiteral("/guest-") + kProfile + QStringLiteral(".json"),
                 [] { return worstObjectWithin(OfflineMailbox::FileBounds); }, read))
            return false;
    }
    if (wanted("device-tasks")) {
        const QString tasks = folder(QStringLiteral("device-tasks"));
        const QString scope = sha256Hex("scope");
        const auto read = [tasks, scope] {
            PetDevice::Tasks loaded(tasks, scope, std::make_shared<NoOrganizer>(), std::make_shared<NoShutdown>(), {});
            return verdict(loaded.snapshot().value(QStringLiteral("available")).toBool(),
                           loaded.snapshot().value(QStringLiteral("message")).toString());
        };
        if (!add("device-tasks", tasks + QStringLiteral("/device-tasks-") + sha256Hex(scope.toUtf8()) + QStringLiteral(".json"),
                 [] { return worstObjectWithin(PetDevice::kDeviceTasksRecordBounds); }, read))
            return false;
    }
    if (wanted("selector")) {
        const QString root = folder(QStringLiteral("selector"));
        const auto read = [root] {
            PetMigration::ProfileSelection selection(root);
            QString error;
            return verdict(selection.openHost(&error), error);
        };
        if (!add("selector", root + QLatin1Char('/') + PetMigration::ProfileSelection::selectorFileName(),
                 [] { return worstObjectWithin(PetMigration::ProfileSelection::selectorBounds); }, read))
            return false;
    }
    if (wanted("journal")) {
        const QString path = dir.filePath(QStringLiteral("journal.json"));
        const auto read = [path] { return thrownBy([&] { parseRestoreReceipt(readAll(path), QStringLiteral("/nowhere")); }); };
        if (!add("journal", path, [] { return worstObjectWithin(kRestoreRecordBounds); }, read))
            return false;
    }

    // The earlier edition's export.
    if (wanted("legacy")) {
        const QString path = dir.filePath(QStringLiteral("legacy.json"));
        const auto read = [path] {
            return thrownBy([&] { PetMigration::parseBoundedJsonObject(readAll(path), PetMigration::kBound8M); });
        };
        if (!add("legacy", path, &legacyWorst, read))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int rounds = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 5;
    const QString only = arguments.value(2);
    QTemporaryDir dir;
    QList<Row> rows;
    if (!dir.isValid() || !makeRows(dir, only, rows))
        return 1;

    std::printf("median of %d rounds; time: wall (processor); memory: the largest rise of the peak resident set in a "
                "round\n",
                rounds);
    for (const Row &row : rows) {
        QList<double> readerMs, floorMs, readerCpu, floorCpu;
        double readerMiB = 0, floorMiB = 0;
        QByteArray outcome;
        for (int i = 0; i < rounds; ++i) {
            const Sample reader = inChild(row.read);
            const Sample floor = inChild([&row] { return plainRead(row.file); });
            readerMs << reader.ms;
            floorMs << floor.ms;
            readerCpu << reader.cpuMs;
            floorCpu << floor.cpuMs;
            readerMiB = std::max(readerMiB, reader.riseMiB);
            floorMiB = std::max(floorMiB, floor.riseMiB);
            outcome = reader.outcome;
        }
        std::printf("%-13s %9lld bytes  reader %8.1f ms (%8.1f) %7.1f MiB   plain read %6.1f ms (%6.1f) %5.1f MiB   (%s)\n",
                    row.name.constData(), static_cast<long long>(QFile(row.file).size()), median(readerMs), median(readerCpu),
                    readerMiB, median(floorMs), median(floorCpu), floorMiB, outcome.constData());
    }
    return 0;
}
