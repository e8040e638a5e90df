/*
 * Validates and normalizes a tools document: a schema-1 map tied to given profile, owner and pet
 * ids, with a revision UUID, shortcut and group lists, room settings, and optional preferences and
 * schedule sections. normalized() returns a copy with ids in canonical UUID form, names cleaned of
 * control characters, empty group links dropped and a missing shortcut target filled in, leaving
 * values of the wrong type as they are. check() runs checkOnce on the document as given and, when
 * normalizing changes it, again on the normalized copy, so both must pass. Failures report through
 * an optional error text and an optional Fault.
 */
#include "profile/toolsdocument.h"

#include "profile/roomsettings.h"
#include "profile/variantvalues.h"
#include "profile/webaddress.h"
#include "storage/identity.h"

#include <algorithm>

using namespace VariantValues;
using PortableRules::Fault;

namespace ToolsDocument {

namespace {

// Records the fault when a pointer is given and returns false, so callers can return its result
// directly.
bool refuse(Fault what, Fault *fault)
{
    if (fault)
        *fault = what;
    return false;
}

// Trimmed, with every control character (category Cc) turned into a space first.
QString cleanName(const QString &name)
{
    QString cleaned = name;
    for (QChar &c : cleaned) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return cleaned.trimmed();
}

// A name is read as text: a number or a switch written where a name belongs is kept as its text.
QVariant cleanedName(const QVariant &name)
{
    // Lists, maps, null and absent values come back unchanged; a number 42 becomes the name 42.
    if (isText(name) || (!isList(name) && !isMap(name) && !isAbsentOrNull(name)))
        return cleanName(name.toString());
    return name;
}

QVariant canonicalId(const QVariant &value)
{
    const QString normalized = Identity::normalizeUuid(value.toString());
    // Only a text value for which normalizeUuid returns non-empty text is replaced; anything else
    // is kept so the later check sees the original.
    return isText(value) && !normalized.isEmpty() ? QVariant(normalized) : value;
}

QVariantList canonicalIds(const QVariantList &entries)
{
    QVariantList out;
    for (const QVariant &entry : entries) {
        // Non-map entries, and maps without an id, pass through unchanged.
        if (!isMap(entry)) {
            out.append(entry);
            continue;
        }
        QVariantMap map = entry.toMap();
        if (map.contains(QStringLiteral("id")))
            map.insert(QStringLiteral("id"), canonicalId(map.value(QStringLiteral("id"))));
        out.append(map);
    }
    return out;
}

QVariant canonicalPeriodMap(const QVariant &value)
{
    if (!isMap(value))
        return value;
    QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Each list value has its entries' ids canonicalized; other values stay as they are.
        if (isList(it.value()))
            it.value() = canonicalIds(it.value().toList());
    }
    return map;
}

bool checkOnce(const QVariantMap &candidate, const QString &profileId, const QString &ownerId, const QString &petId,
               Reading reading, QString *error, Fault *fault)
{
    // Ten allowed top-level keys; the first eight are required, while preferences and schedule are
    // optional.
    static const QStringList keys {QStringLiteral("schemaVersion"), QStringLiteral("profile"),
                                   QStringLiteral("owner"),         QStringLiteral("pet"),
                                   QStringLiteral("revision"),      QStringLiteral("shortcuts"),
                                   QStringLiteral("groups"),        QStringLiteral("room"),
                                   QStringLiteral("preferences"),   QStringLiteral("schedule")};
    static const QStringList required = keys.mid(0, 8);
    const auto equalText = [&candidate](const QString &key, const QString &expected) {
        const QVariant value = candidate.value(key);
        return isText(value) && value.toString() == expected;
    };
    // Head faults are tried in order and only the first is kept: unknown key, missing key,
    // identity mismatch, revision not a UUID, shortcuts or groups not lists, room not a map, then
    // room content, where acceptsRoom writes its fault into head and leaves it None on success.
    Fault head = Fault::None;
    if (!hasOnlyKeys(candidate, keys))
        head = Fault::UnknownMember;
    else if (std::any_of(required.cbegin(), required.cend(), [&candidate](const QString &key) { return !candidate.contains(key); }))
        head = Fault::MissingMember;
    else if (!isIntegerInRange(candidate.value(QStringLiteral("schemaVersion")), 1, 1)
             || !equalText(QStringLiteral("profile"), profileId) || !equalText(QStringLiteral("owner"), ownerId)
             || !equalText(QStringLiteral("pet"), petId))
        head = Fault::Identity;
    else if (!Identity::isUuid(candidate.value(QStringLiteral("revision")).toString()))
        head = Fault::NotUuid;
    else if (!isList(candidate.value(QStringLiteral("shortcuts"))) || !isList(candidate.value(QStringLiteral("groups"))))
        head = Fault::NotList;
    else if (!isMap(candidate.value(QStringLiteral("room"))))
        head = Fault::NotObject;
    else
        acceptsRoom(candidate.value(QStringLiteral("room")).toMap(), &head);
    // Every head fault shares one error text; only fault tells them apart.
    if (head != Fault::None) {
        if (error)
            *error = QStringLiteral("配置版本或所属档案不匹配。");
        return refuse(head, fault);
    }

    // A local reading checks shortcuts in the local form; any other reading uses the backup form.
    const PortableRules::Form form = reading == Reading::Local ? PortableRules::Form::Local : PortableRules::Form::Backup;
    if (!PortableRules::shortcutLists(candidate.value(QStringLiteral("shortcuts")).toList(),
                                      candidate.value(QStringLiteral("groups")).toList(), form, error, nullptr, fault))
        return false;

    // Only the optional sections present are passed on, checked in the shared form; with neither
    // present that check is skipped.
    QVariantMap sections;
    for (const QString &key : {QStringLiteral("preferences"), QStringLiteral("schedule")}) {
        if (candidate.contains(key))
            sections.insert(key, candidate.value(key));
    }
    return sections.isEmpty() || PortableRules::sections(sections, PortableRules::Form::Shared, error, fault);
}

} // namespace

bool acceptsRoom(const QVariantMap &room, Fault *fault)
{
    static const QStringList keys {QStringLiteral("mode"), QStringLiteral("fixedWeather"), QStringLiteral("fixedPhase"),
                                   QStringLiteral("motion"), QStringLiteral("location")};
    if (!hasOnlyKeys(room, keys))
        return refuse(Fault::UnknownMember, fault);
    // The range stops before location, so the first four keys are required and location is
    // optional.
    if (std::any_of(keys.cbegin(), keys.cend() - 1, [&room](const QString &key) { return !room.contains(key); }))
        return refuse(Fault::MissingMember, fault);
    // Each value is read through toString; a result of fromNames that tests false is reported as
    // NotChoice.
    if (!RoomSettings::fromNames(room.value(QStringLiteral("mode")).toString(),
                                 room.value(QStringLiteral("fixedWeather")).toString(),
                                 room.value(QStringLiteral("fixedPhase")).toString(),
                                 room.value(QStringLiteral("motion")).toString()))
        return refuse(Fault::NotChoice, fault);
    if (!room.contains(QStringLiteral("location")))
        return true;
    if (!isMap(room.value(QStringLiteral("location"))))
        return refuse(Fault::NotObject, fault);
    const QVariantMap location = room.value(QStringLiteral("location")).toMap();
    // Keys are limited here but not required: a missing name reads as empty text and fails the
    // name check below.
    if (!hasOnlyKeys(location, {QStringLiteral("name"), QStringLiteral("latitude"), QStringLiteral("longitude")}))
        return refuse(Fault::UnknownMember, fault);
    const QString name = location.value(QStringLiteral("name")).toString();
    // The length limit applies before trimming, while a name of only whitespace is refused.
    if (name.trimmed().isEmpty() || name.size() > kLongestLocationName)
        return refuse(Fault::NotText, fault);
    if (!isNumberInRange(location.value(QStringLiteral("latitude")), -90, 90)
        || !isNumberInRange(location.value(QStringLiteral("longitude")), -180, 180))
        return refuse(Fault::NotNumber, fault);
    return true;
}

bool check(const QVariantMap &document, const QString &profileId, const QString &ownerId, const QString &petId,
           Reading reading, QString *error, Fault *fault)
{
    // The document as written must pass on its own.
    if (!checkOnce(document, profileId, ownerId, petId, reading, error, fault))
        return false;
    const QVariantMap normalizedForm = normalized(document);
    // The second pass runs only when normalizing changed something, so a value that passed as
    // written but changes under cleaning, such as a name that cleaning reduces to empty text, is
    // judged again; its error and fault are the ones reported.
    return normalizedForm == document || checkOnce(normalizedForm, profileId, ownerId, petId, reading, error, fault);
}

QVariant keptAddress(const QVariant &address)
{
    return isText(address) ? QVariant(WebAddress::kept(address.toString())) : address;
}

QVariantMap normalized(const QVariantMap &source)
{
    QVariantMap document = source;
    // The revision is canonicalized only when present.
    if (document.contains(QStringLiteral("revision")))
        document.insert(QStringLiteral("revision"), canonicalId(document.value(QStringLiteral("revision"))));

    if (isList(document.value(QStringLiteral("groups")))) {
        QVariantList groups;
        for (const QVariant &entry : document.value(QStringLiteral("groups")).toList()) {
            // Non-map entries stay in place, unchanged, for the check to judge.
            if (!isMap(entry)) {
                groups.append(entry);
                continue;
            }
            QVariantMap group = entry.toMap();
            group.insert(QStringLiteral("id"), canonicalId(group.value(QStringLiteral("id"))));
            if (group.contains(QStringLiteral("name")))
                group.insert(QStringLiteral("name"), cleanedName(group.value(QStringLiteral("name"))));
            groups.append(group);
        }
        document.insert(QStringLiteral("groups"), groups);
    }

    if (isList(document.value(QStringLiteral("shortcuts")))) {
        QVariantList shortcuts;
        for (const QVariant &entry : document.value(QStringLiteral("shortcuts")).toList()) {
            if (!isMap(entry)) {
                shortcuts.append(entry);
                continue;
            }
            QVariantMap shortcut = entry.toMap();
            shortcut.insert(QStringLiteral("id"), canonicalId(shortcut.value(QStringLiteral("id"))));
            // No group is no member, as the shortcut editor writes it; the cloud copy refuses an empty id.
            if (shortcut.value(QStringLiteral("groupID")) == QString())
                shortcut.remove(QStringLiteral("groupID"));
            else if (isText(shortcut.value(QStringLiteral("groupID"))))
                shortcut.insert(QStringLiteral("groupID"), canonicalId(shortcut.value(QStringLiteral("groupID"))));
            if (shortcut.contains(QStringLiteral("name")))
                shortcut.insert(QStringLiteral("name"), cleanedName(shortcut.value(QStringLiteral("name"))));
            // A missing target is filled with empty text, so every map entry carries the key.
            if (!shortcut.contains(QStringLiteral("target")))
                shortcut.insert(QStringLiteral("target"), QString());
            shortcuts.append(shortcut);
        }
        document.insert(QStringLiteral("shortcuts"), shortcuts);
    }

    if (isMap(document.value(QStringLiteral("room")))) {
        QVariantMap room = document.value(QStringLiteral("room")).toMap();
        // Only a text location name is cleaned; the room map is written back even when unchanged.
        if (isMap(room.value(QStringLiteral("location")))) {
            QVariantMap location = room.value(QStringLiteral("location")).toMap();
            if (isText(location.value(QStringLiteral("name"))))
                location.insert(QStringLiteral("name"), cleanName(location.value(QStringLiteral("name")).toString()));
            room.insert(QStringLiteral("location"), location);
        }
        document.insert(QStringLiteral("room"), room);
    }

    if (isMap(document.value(QStringLiteral("schedule")))) {
        QVariantMap schedule = document.value(QStringLiteral("schedule")).toMap();
        // Within schedule, the legacy times, the work-plan periods and each list in the weekly and
        // date overrides get canonical ids; parts of other types are left as they are.
        if (isList(schedule.value(QStringLiteral("legacyTimes"))))
            schedule.insert(QStringLiteral("legacyTimes"), canonicalIds(schedule.value(QStringLiteral("legacyTimes")).toList()));
        if (isMap(schedule.value(QStringLiteral("workPlan")))) {
            QVariantMap plan = schedule.value(QStringLiteral("workPlan")).toMap();
            if (isList(plan.value(QStringLiteral("periods"))))
                plan.insert(QStringLiteral("periods"), canonicalIds(plan.value(QStringLiteral("periods")).toList()));
            for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
                if (plan.contains(key))
                    plan.insert(key, canonicalPeriodMap(plan.value(key)));
            }
            schedule.insert(QStringLiteral("workPlan"), plan);
        }
        document.insert(QStringLiteral("schedule"), schedule);
    }
    return document;
}

} // namespace ToolsDocument
