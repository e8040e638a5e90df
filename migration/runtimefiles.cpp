/*
 * Turns a validated legacy configuration into the runtime files of a migrated profile. Helper
 * functions lower-case ids, give repeated entry ids a fixed replacement, refuse clashing group
 * names, blank machine-bound shortcut targets and fill room and work-plan defaults.
 * buildRuntimeFiles then serializes an optional preferences file, a business file and a tools file
 * into a FileMap keyed by relative path. With an empty ownerId the business file keeps the empty
 * owner while the tools file uses "guest", the pair verifyMigratedRuntime later expects.
 * runtimeSettingsSupported decides beforehand whether these files can carry the configuration
 * without loss.
 */
#include "migration/runtimefiles.h"

#include "storage/profilelayout.h"
#include "profile/petscale.h"
#include "profile/roomsettings.h"
#include "profile/webaddress.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtCore/QUuid>


namespace PetMigration {

namespace {

// QUuid::toString always writes lower-case hex. A string QUuid cannot parse gives the null UUID's
// text here, not an error.
QString lowerUuid(const QJsonValue &value)
{
    return QUuid::fromString(value.toString()).toString(QUuid::WithoutBraces);
}

// The earlier edition allowed upper-case and repeated entry ids that today's stores refuse or
// rewrite at random; ids are written in lower case, and a repeat gets an id derived from the first
// (the same on every run, so a plan made twice from one export stays the same).
QJsonArray withCanonicalIds(const QJsonArray &entries)
{
    // The taken set lives for one call, so ids are unique within each array but may repeat across
    // arrays.
    QJsonArray out;
    QSet<QString> taken;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        QJsonObject entry = entries.at(index).toObject();
        QString id = lowerUuid(entry.value(QStringLiteral("id")));
        // For entries "A…" and "a…" of one UUID, entry 1 lowers to an id already taken and becomes
        // the name-based UUID of it with "repeat-1-0". If that is also taken, round 1 tries
        // "repeat-1-1".
        for (int round = 0; taken.contains(id); ++round)
            id = QUuid::createUuidV5(QUuid::fromString(id), QStringLiteral("repeat-%1-%2").arg(index).arg(round))
                     .toString(QUuid::WithoutBraces);
        taken.insert(id);
        entry.insert(QStringLiteral("id"), id);
        out.append(entry);
    }
    return out;
}

QJsonObject canonicalSchedule(QJsonObject schedule)
{
    // legacyTimes is always written back; when it is absent it becomes an empty array.
    schedule.insert(QStringLiteral("legacyTimes"), withCanonicalIds(schedule.value(QStringLiteral("legacyTimes")).toArray()));
    // Without a work-plan object only legacyTimes is rewritten.
    if (!schedule.value(QStringLiteral("workPlan")).isObject())
        return schedule;
    QJsonObject plan = schedule.value(QStringLiteral("workPlan")).toObject();
    plan.insert(QStringLiteral("periods"), withCanonicalIds(plan.value(QStringLiteral("periods")).toArray()));
    for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
        if (!plan.value(key).isObject())
            continue;
        QJsonObject overrides = plan.value(key).toObject();
        // Every override value is treated as its own array of entries; a value that is not an
        // array becomes an empty one.
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            it.value() = withCanonicalIds(it.value().toArray());
        plan.insert(key, overrides);
    }
    schedule.insert(QStringLiteral("workPlan"), plan);
    return schedule;
}

// Group ids are only lower-cased, not de-duplicated; what must be unique here is the name.
QJsonArray canonicalGroups(const QJsonArray &groups)
{
    QJsonArray out;
    QSet<QString> names;
    for (const QJsonValue &value : groups) {
        QJsonObject group = value.toObject();
        // Names are trimmed and case-folded before comparison, so "Work " and "work" collide.
        const QString folded = group.value(QStringLiteral("name")).toString().trimmed().toCaseFolded();
        // A clash throws instead of renaming, so no files are built and the source stays as it
        // was.
        if (names.contains(folded))
            throw Invalid("Duplicate group names need explicit mapping; source preserved");
        names.insert(folded);
        group.insert(QStringLiteral("id"), lowerUuid(group.value(QStringLiteral("id"))));
        out.append(group);
    }
    return out;
}

// Bookmarks and local paths belong to the old machine's bindings; only web addresses carry over.
QJsonArray runtimeShortcuts(const QJsonArray &shortcuts)
{
    QJsonArray out;
    for (const QJsonValue &value : shortcuts) {
        QJsonObject shortcut = value.toObject();
        shortcut.remove(QStringLiteral("bookmark"));
        // A website is kept in the form its rule writes.
        if (shortcut.value(QStringLiteral("kind")).toString() != QLatin1String("website"))
            shortcut.insert(QStringLiteral("target"), QString());
        else
            shortcut.insert(QStringLiteral("target"), WebAddress::kept(shortcut.value(QStringLiteral("target")).toString()));
        shortcut.insert(QStringLiteral("id"), lowerUuid(shortcut.value(QStringLiteral("id"))));
        // A null or missing groupID stays as it is; only string ids are lower-cased.
        if (shortcut.value(QStringLiteral("groupID")).isString())
            shortcut.insert(QStringLiteral("groupID"), lowerUuid(shortcut.value(QStringLiteral("groupID"))));
        out.append(shortcut);
    }
    return out;
}

QJsonObject runtimeRoom(const QJsonObject &device)
{
    // Starts from RoomSettings defaults, so keys the legacy room lacks keep today's values.
    QJsonObject room = QJsonObject::fromVariantMap(RoomSettings().toMap());
    const QJsonValue legacy = device.value(QStringLiteral("room"));
    if (!legacy.isObject())
        return room;
    const QJsonObject source = legacy.toObject();
    // Only these five keys carry over, each one only when isGiven accepts it in the source.
    for (const char *key : {"mode", "fixedWeather", "fixedPhase", "motion", "location"}) {
        if (isGiven(source, QLatin1String(key)))
            room.insert(QLatin1String(key), source.value(QLatin1String(key)));
    }
    return room;
}

QJsonObject runtimeWorkPlan(const QJsonObject &schedule)
{
    const QJsonValue legacy = schedule.value(QStringLiteral("workPlan"));
    // A schedule without a work-plan object gets an empty period list and a fixed weekday list.
    QJsonObject plan = legacy.isObject()
        ? legacy.toObject()
        : QJsonObject {{QStringLiteral("periods"), QJsonArray()}, {QStringLiteral("weekdays"), QJsonArray {2, 3, 4, 5, 6}}};
    for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
        // Overrides stored as explicit null are dropped; absent ones stay absent and other values
        // are kept.
        if (plan.contains(key) && plan.value(key).isNull())
            plan.remove(key);
    }
    return plan;
}

QJsonArray demoIcons()
{
    // Every demo icon sits at y 170; the three differ only in id, name and x (150, 500, 850).
    const auto icon = [](const char *id, const QString &name, int x) {
        return QJsonObject {{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("name"), name},
                            {QStringLiteral("x"), x}, {QStringLiteral("y"), 170}};
    };
    return QJsonArray {icon("demo-notes", QStringLiteral("工作笔记 · 模拟"), 150),
                       icon("demo-photos", QStringLiteral("旅行照片 · 模拟"), 500),
                       icon("demo-folder", QStringLiteral("项目资料 · 模拟"), 850)};
}

QJsonObject canonicalDevelopment(QJsonObject development)
{
    QJsonArray seen;
    // A missing or non-array "seen" becomes an empty array. Repeated ids are kept, only
    // lower-cased.
    for (const QJsonValue &id : development.value(QStringLiteral("seen")).toArray())
        seen.append(lowerUuid(id));
    development.insert(QStringLiteral("seen"), seen);
    return development;
}

} // namespace

FileMap buildRuntimeFiles(const QJsonObject &configuration, const QJsonObject &development,
                          const QString &profileId, const QString &petId, const QString &ownerId,
                          bool includePreferences)
{
    const QJsonObject preferences = configuration.value(QStringLiteral("preferences")).toObject();
    // The canonical schedule feeds both the business file and the tools file, so their entry ids
    // agree.
    const QJsonObject schedule = canonicalSchedule(configuration.value(QStringLiteral("schedule")).toObject());
    // Built before any file, so a group-name clash throws before anything is produced.
    const QJsonArray groups = canonicalGroups(configuration.value(QStringLiteral("groups")).toArray());
    FileMap files;

    if (includePreferences) {
        QJsonObject file {
            {QStringLiteral("schemaVersion"), 2},
            {QStringLiteral("productID"), QStringLiteral("pet-mipo")},
            {QStringLiteral("flavor"), QStringLiteral("qt-preview")},
            {QStringLiteral("scope"), QStringLiteral("device-local-preview")},
            {ProfileLayout::kPreferencesProfileKey, profileId},
            {ProfileLayout::kPreferencesPetKey, petId},
            {QStringLiteral("scalePercent"), PetScale::percentOf(preferences.value(QStringLiteral("petScale")).toDouble())},
        };
        // Copied as they stand; inserting an undefined QJsonValue removes the key, so a setting
        // the legacy preferences lack is left out of the file.
        for (const char *key : {"soundEnabled", "reduceMotion", "waterEnabled", "movementEnabled", "waterMinutes",
                                "movementMinutes"})
            file.insert(QLatin1String(key), preferences.value(QLatin1String(key)));
        files.insert(ProfileLayout::kPreferences, indentedJson(file));
    }

    // The owner array keeps ownerId as given, including an empty one for a guest.
    const QJsonObject business {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("owner"), QJsonArray {profileId, ownerId, petId}},
        {QStringLiteral("development"), canonicalDevelopment(development)},
        {QStringLiteral("workPlan"), runtimeWorkPlan(schedule)},
        {QStringLiteral("offWorkTimes"), schedule.value(QStringLiteral("legacyTimes"))},
        {QStringLiteral("breathingMinutes"), preferences.value(QStringLiteral("breathingMinutes"))},
        {QStringLiteral("icons"), demoIcons()},
        {QStringLiteral("receipt"), QJsonObject()},
    };
    files.insert(ProfileLayout::businessFile(runtimeFileId(profileId, ownerId, petId)), indentedJson(business));

    // An empty owner means a guest; the tools document and its file id use "guest" for it.
    const QString toolsOwner = ownerId.isEmpty() ? QStringLiteral("guest") : ownerId;
    const QJsonObject tools {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("profile"), profileId},
        {QStringLiteral("owner"), toolsOwner},
        {QStringLiteral("pet"), petId},
        {QStringLiteral("revision"), requireUuid(configuration.value(QStringLiteral("revision")))},
        {QStringLiteral("shortcuts"), runtimeShortcuts(configuration.value(QStringLiteral("shortcuts")).toArray())},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("room"), runtimeRoom(configuration.value(QStringLiteral("device")).toObject())},
        {QStringLiteral("preferences"), preferences},
        {QStringLiteral("schedule"), schedule},
    };
    files.insert(ProfileLayout::toolsFile(runtimeFileId(profileId, toolsOwner, petId)), indentedJson(tools));
    return files;
}

bool runtimeSettingsSupported(const QJsonObject &configuration)
{
    const QJsonObject preferences = configuration.value(QStringLiteral("preferences")).toObject();
    // Measures the two sections copied whole into the tools document, serialized compactly as they
    // would be shared.
    const QJsonObject shared {{QStringLiteral("preferences"), preferences},
                              {QStringLiteral("schedule"), configuration.value(QStringLiteral("schedule"))}};
    // Example: pack "K7" with petScale 1.25 passes the scale test only if PetScale treats it as a
    // whole percent within the legacy tolerance. A different pack fails at once.
    return preferences.value(QStringLiteral("petAssetPack")).toString() == QLatin1String("K7")
        && PetScale::isWholePercent(preferences.value(QStringLiteral("petScale")).toDouble(),
                                    PetScale::kLegacyWholeTolerance)
        && QJsonDocument(shared).toJson(QJsonDocument::Compact).size() <= 262144;
}

} // namespace PetMigration
