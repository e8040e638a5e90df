/*
 * Turns an earlier edition's export folder into the file tree of a migrated profile.
 * readLegacyExportDirectory lists the folder and demands identity.json plus exactly one of
 * configuration.json or backup.json, with development.json optional; it reads each file under its
 * own size bound into a FileMap. readLegacyExport then parses the identity, the configuration
 * (directly or from inside a backup envelope) and the development record, and decides whether the
 * result is quarantined. The output holds every input copied under the legacy-originals folder,
 * runtime files only when not quarantined, and a migration-info document describing the owner,
 * limitations and source hashes. Any refusal is caught at the top and reported as error text with
 * a null result.
 */
#include "migration/legacyexport.h"

#include "migration/legacyconfiguration.h"
#include "migration/legacydevelopment.h"
#include "migration/runtimefiles.h"
#include "profile/pathoccupied.h"
#include "storage/profilelayout.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include <algorithm>

namespace PetMigration {

namespace {

// Export file names; each is also a key in the inputs FileMap and in the bounds map of
// readLegacyExportDirectory.
const QString kIdentity = QStringLiteral("identity.json");
const QString kConfiguration = QStringLiteral("configuration.json");
const QString kBackup = QStringLiteral("backup.json");
const QString kDevelopment = QStringLiteral("development.json");

// The three ids that identity.json holds, each lowercased by requireUuid.
struct LegacyIdentity
{
    QString profileId;
    QString petId;
    QString installationId;
};

LegacyIdentity parseIdentity(const QByteArray &bytes)
{
    // identity.json must be at most 4096 bytes, version 1 only, with exactly these four members.
    // profile and pet are objects that wrap a value, while device is a bare UUID.
    const QJsonObject identity = parseBoundedJsonObject(bytes, kBound4K);
    requireKeys(identity, {QStringLiteral("schemaVersion"), QStringLiteral("profile"), QStringLiteral("pet"),
                           QStringLiteral("device")});
    const QJsonValue version = identity.value(QStringLiteral("schemaVersion"));
    if (!version.isDouble() || version.toDouble() != 1)
        throw Invalid("Unsupported identity version");
    const QJsonObject profile = requireObject(identity.value(QStringLiteral("profile")));
    const QJsonObject pet = requireObject(identity.value(QStringLiteral("pet")));
    requireKeys(profile, {QStringLiteral("value")});
    requireKeys(pet, {QStringLiteral("value")});
    LegacyIdentity result;
    result.profileId = requireUuid(profile.value(QStringLiteral("value")));
    result.petId = requireUuid(pet.value(QStringLiteral("value")));
    result.installationId = requireUuid(identity.value(QStringLiteral("device")));
    return result;
}

QJsonObject parseConfigurationInput(const FileMap &inputs)
{
    // Without a backup, the configuration file is parsed directly; readLegacyExportDirectory has
    // already ensured that exactly one of the two is present.
    if (!inputs.contains(kBackup))
        return parseLegacyConfiguration(parseBoundedJsonObject(inputs.value(kConfiguration), kBound8M));
    const QJsonObject envelope = parseBoundedJsonObject(inputs.value(kBackup), kBound8M);
    requireKeys(envelope, {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("id"),
                           QStringLiteral("createdAt"), QStringLiteral("purpose"), QStringLiteral("backup")});
    const QJsonValue version = envelope.value(QStringLiteral("version"));
    // The envelope must name the configuration format, be version 1 and be a full backup. id and
    // createdAt are only checked, as a UUID and as a finite number within ±1e12, and their values
    // are then discarded.
    if (envelope.value(QStringLiteral("format")) != QJsonValue(QStringLiteral("pet-mipo.configuration"))
        || !version.isDouble() || version.toDouble() != 1
        || envelope.value(QStringLiteral("purpose")) != QJsonValue(QStringLiteral("backup")))
        throw Invalid("Only full private configuration backups accepted");
    requireUuid(envelope.value(QStringLiteral("id")));
    readBoundedNumber(envelope.value(QStringLiteral("createdAt")), -1e12, 1e12, false);
    return parseLegacyConfiguration(requireObject(envelope.value(QStringLiteral("backup"))));
}

} // namespace

FileMap readLegacyExportDirectory(const QString &directory)
{
    checkSafePath(directory, false);
    if (!QFileInfo(directory).isDir())
        throw Invalid("Source is not directory");
    // Raw names, so one that is not UTF-8 is seen too; a folder holds at most three of the known files,
    // so the listing stops at a fourth entry, however many there are.
    constexpr int kMostEntries = 3;
    // A status other than Ok is reported with the same text as a missing required file.
    const StoragePaths::Listing listing = StoragePaths::list(directory, kMostEntries);
    if (listing.status != StateFile::Status::Ok)
        throw Invalid("Identity plus exactly one configuration/backup required");
    QList<QByteArray> names;
    for (const StoragePaths::Entry &entry : listing.entries)
        names.append(entry.name);
    // Sorting makes the read order, and so which bad name is refused first, independent of the
    // directory's listing order.
    std::sort(names.begin(), names.end());
    const auto present = [&](const QString &name) {
        // Past the bound not every name was read: the known ones are looked up instead.
        return listing.overLimit ? pathOccupied(directory + QLatin1Char('/') + name) : names.contains(name.toUtf8());
    };
    // Identity must be present along with exactly one of backup and configuration; equal answers
    // mean both or neither. This runs before the over-limit refusal, so a folder that lacks
    // required files gets that message first.
    if (!present(kIdentity) || present(kBackup) == present(kConfiguration))
        throw Invalid("Identity plus exactly one configuration/backup required");
    // More than three entries means at least one entry is outside the known set, because backup
    // and configuration cannot both be present at this point.
    if (listing.overLimit)
        throw Invalid("Unexpected export file; no tokens or permissions accepted");
    // Per-name size caps: 4 KiB for identity, 64 KiB for development and 8 MiB for either
    // configuration form. Any name outside this map is refused, including one that is not UTF-8.
    const QMap<QByteArray, qint64> bounds {{kIdentity.toUtf8(), kBound4K}, {kConfiguration.toUtf8(), kBound8M},
                                           {kBackup.toUtf8(), kBound8M}, {kDevelopment.toUtf8(), kBound64K}};
    FileMap files;
    for (const QByteArray &name : std::as_const(names)) {
        if (!bounds.contains(name))
            throw Invalid("Unexpected export file; no tokens or permissions accepted");
        const QString text = QString::fromUtf8(name);
        // Keys are the decoded names. readStableFile rechecks each path and refuses links,
        // non-regular files, empty files and files over the cap.
        files.insert(text, readStableFile(directory + QLatin1Char('/') + text, bounds.value(name)));
    }
    return files;
}

std::unique_ptr<LegacyExport> readLegacyExport(const QString &directory, QString *error)
{
    // Cleared first, so a success leaves no stale text.
    if (error)
        error->clear();
    try {
        // The path as given must already be clean, so dot segments or doubled slashes are refused
        // rather than resolved.
        if (directory != QDir::cleanPath(directory))
            throw Invalid("Clean source path required");
        checkSafePath(directory, false);
        auto result = std::make_unique<LegacyExport>();
        // All later reads go through the canonical path, which is also recorded as the source.
        result->source = QFileInfo(directory).canonicalFilePath();
        result->inputs = readLegacyExportDirectory(result->source);

        const LegacyIdentity identity = parseIdentity(result->inputs.value(kIdentity));
        const QJsonObject configuration = parseConfigurationInput(result->inputs);

        const QJsonValue scopeValue = configuration.value(QStringLiteral("localAccountScope"));
        // A missing or non-string localAccountScope means guest. Any other scope must be 64
        // lowercase hex digits, a colon, and a non-empty tail without colons.
        const QString scope = scopeValue.isString() ? scopeValue.toString() : QStringLiteral("guest");
        const bool guest = scope == QLatin1String("guest");
        static const QRegularExpression accountScope(QStringLiteral("^[a-f0-9]{64}:[^:]+$"));
        if (!guest && !accountScope.match(scope).hasMatch())
            throw Invalid("Invalid service-qualified account owner");
        // Account-owned exports are always quarantined; the runtime-settings check below can
        // quarantine a guest export too.
        bool quarantined = !guest;

        // A guest owns the identity's pet. For an account export, the owner pet id stays empty
        // unless a development record supplies one through parseLegacyDevelopment.
        QString ownerPetId = guest ? identity.petId : QString();
        const bool hasDevelopment = result->inputs.contains(kDevelopment);
        // development.json is parsed under the same 64 KiB bound it was read under; without it,
        // the default record is used.
        const QJsonObject development = hasDevelopment
            ? parseLegacyDevelopment(parseBoundedJsonObject(result->inputs.value(kDevelopment), kBound64K),
                                     identity.profileId, identity.petId, scope, &ownerPetId)
            : defaultDevelopment();

        // User-facing limitation notes for the migration info; each condition below that applies
        // appends one more.
        QJsonArray limitations {
            QStringLiteral("旧安装的设备 UUID 仅原样归档，不授予任何本机权限。"),
            QStringLiteral("旧桌面坐标、配件布局、天气联动偏好只归档；已保存城市仍仅本机，定位权限不继承。"),
            QStringLiteral("路径和书签原字节保留，快捷方式运行绑定需重新选择；不打开或探测目标。"),
            QStringLiteral("这份完整配置备份不含账号快照集合、离线收件箱、桌面事务或令牌。"),
        };
        if (!hasDevelopment)
            limitations.append(QStringLiteral("未提供养成原档；游客采用默认养成，绝不声称旧成长已迁移。"));
        // A configuration the runtime writer cannot reproduce without loss is only archived, by
        // quarantining the whole export.
        if (!runtimeSettingsSupported(configuration)) {
            quarantined = true;
            limitations.append(
                QStringLiteral("角色包、小数缩放或超过 Qt 256 KB 的偏好/作息当前不能无损写入，整份仅隔离归档。"));
        }
        if (!guest)
            limitations.append(QStringLiteral("账号私有配置隔离归档，待同一服务/用户/宠物认证后接入；未写成游客设置。"));

        // targetOwner prefixes social: to an account scope. The revision is checked as a UUID
        // here, so an invalid one refuses the whole export. No permissions or tokens are ever
        // reported as migrated.
        result->info = QJsonObject {
            {QStringLiteral("schema"), QStringLiteral("mipo-legacy-profile/v1")},
            {QStringLiteral("sourceFormat"), result->inputs.contains(kBackup)
                                                  ? QStringLiteral("swift-configuration-backup-v1")
                                                  : QStringLiteral("swift-configuration-v1")},
            {QStringLiteral("legacyProfileID"), identity.profileId},
            {QStringLiteral("legacyGuestPetID"), identity.petId},
            {QStringLiteral("legacyOwnerPetID"), ownerPetId},
            {QStringLiteral("legacyInstallationID"), identity.installationId},
            {QStringLiteral("legacyRevision"), requireUuid(configuration.value(QStringLiteral("revision")))},
            {QStringLiteral("legacyAccountScope"), scope},
            {QStringLiteral("targetOwner"), guest ? QStringLiteral("guest") : QStringLiteral("social:") + scope},
            {QStringLiteral("quarantined"), quarantined},
            {QStringLiteral("requiresAuthenticatedOwner"), !guest},
            {QStringLiteral("limitations"), limitations},
            {QStringLiteral("sourceHashes"), fileMapHashes(result->inputs)},
            {QStringLiteral("migratedPermissions"), QJsonArray()},
            {QStringLiteral("migratedTokens"), false},
        };

        // Every input is kept byte for byte under the legacy-originals folder, whether or not the
        // export is quarantined.
        for (auto it = result->inputs.begin(); it != result->inputs.end(); ++it)
            result->files.insert(ProfileLayout::kLegacyOriginalsFolder + QLatin1Char('/') + it.key(), it.value());
        // Runtime files are only built for an unquarantined export, which is always a guest one,
        // since account exports are quarantined.
        if (!quarantined) {
            const FileMap runtime
                = buildRuntimeFiles(configuration, development, identity.profileId, identity.petId, QString(), true);
            for (auto it = runtime.begin(); it != runtime.end(); ++it)
                result->files.insert(it.key(), it.value());
        }
        // The info document is added last, in the indented form that indentedJson writes.
        result->files.insert(ProfileLayout::kMigrationInfo, indentedJson(result->info));
        return result;
    } catch (const std::exception &failure) {
        // Any exception, whether Invalid or not, becomes the error text and a null result; this
        // function writes no file.
        storeError(error, failure);
        return nullptr;
    }
}

} // namespace PetMigration
