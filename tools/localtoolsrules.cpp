#include "tools/localtools.h"

#include "storage/identity.h"
#include "profile/reminderminutes.h"
#include "profile/roomsettings.h"
#include "tools/portablesectionsrules.h"
#include "tools/variantvalues.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>

#include <cmath>

using namespace VariantValues;

namespace {

bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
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

QVariant canonicalId(const QVariant &value)
{
    const QString normalized = Identity::normalizeUuid(value.toString());
    return isText(value) && !normalized.isEmpty() ? QVariant(normalized) : value;
}

QVariantList canonicalIds(const QVariantList &entries)
{
    QVariantList out;
    for (const QVariant &entry : entries) {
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
        if (isList(it.value()))
            it.value() = canonicalIds(it.value().toList());
    }
    return map;
}

} // namespace

bool LocalTools::isUuid(const QString &text)
{
    return Identity::isUuid(text);
}

QString LocalTools::normalizeUuid(const QString &text)
{
    return Identity::normalizeUuid(text);
}

bool LocalTools::hasOnlyKeys(const QVariantMap &map, const QStringList &keys)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    return true;
}

bool LocalTools::isNumberInRange(const QVariant &value, double minimum, double maximum)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::QByteArray
        || type == QMetaType::QChar || isList(value) || isMap(value))
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) && number >= minimum && number <= maximum;
}

bool LocalTools::isIntegerInRange(const QVariant &value, int minimum, int maximum)
{
    return isNumberInRange(value, minimum, maximum) && std::floor(value.toDouble()) == value.toDouble();
}

QByteArray LocalTools::compactJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

QString LocalTools::normalizedWebAddress(const QString &text, QString *error)
{
    QString address = text.trimmed();
    static const QString asciiSpace = QStringLiteral(" \t\n\v\f\r");
    bool hasSpace = false;
    for (const QChar c : address)
        hasSpace = hasSpace || asciiSpace.contains(c);
    if (address.isEmpty() || address.contains(u'\\') || hasSpace
        || address.startsWith(QLatin1String("http//"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https//"), Qt::CaseInsensitive)) {
        setError(error, QStringLiteral("请输入有效的网址。"));
        return QString();
    }
    if (!address.contains(QLatin1String("://"))) {
        if (address.contains(u':') || address.startsWith(u'/')) {
            setError(error, QStringLiteral("仅支持 http 或 https 网页地址。"));
            return QString();
        }
        address.prepend(QLatin1String("https://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty()) {
        setError(error, QStringLiteral("请输入没有账号密码的 http 或 https 网页地址。"));
        return QString();
    }
    return url.toString(QUrl::FullyEncoded);
}

bool LocalTools::normalizeRoom(const QVariantMap &room)
{
    static const QStringList keys {QStringLiteral("mode"), QStringLiteral("fixedWeather"), QStringLiteral("fixedPhase"),
                                   QStringLiteral("motion"), QStringLiteral("location")};
    if (!hasOnlyKeys(room, keys)
        || !RoomSettings::fromNames(room.value(QStringLiteral("mode")).toString(),
                                    room.value(QStringLiteral("fixedWeather")).toString(),
                                    room.value(QStringLiteral("fixedPhase")).toString(),
                                    room.value(QStringLiteral("motion")).toString()))
        return false;
    if (!room.contains(QStringLiteral("location")))
        return true;
    const QVariantMap location = asMap(room.value(QStringLiteral("location")));
    const QString name = location.value(QStringLiteral("name")).toString();
    return hasOnlyKeys(location, {QStringLiteral("name"), QStringLiteral("latitude"), QStringLiteral("longitude")})
        && !name.trimmed().isEmpty() && name.size() <= 60
        && isNumberInRange(location.value(QStringLiteral("latitude")), -90, 90)
        && isNumberInRange(location.value(QStringLiteral("longitude")), -180, 180);
}

bool LocalTools::validateShortcuts(const QVariantList &shortcuts, const QVariantList &groups, bool shared,
                                   QString *error, QString *rule)
{
    return PortableRules::shortcutLists(shortcuts, groups, shared ? PortableRules::Form::Shared
                                                                  : PortableRules::Form::Local,
                                        error, rule);
}

bool LocalTools::validateSchedule(const QVariant &periods)
{
    return PortableRules::periodList(periods, PortableRules::Form::Local);
}

bool LocalTools::validatePortableSections(const QVariantMap &sections, QString *error)
{
    return PortableRules::sections(sections, PortableRules::Form::Shared, error);
}

bool LocalTools::validateDocument(const QVariantMap &document, const QString &profileId, const QString &ownerId,
                                  const QString &petId, QString *error)
{
    static const QStringList keys {QStringLiteral("schemaVersion"), QStringLiteral("profile"),
                                   QStringLiteral("owner"),         QStringLiteral("pet"),
                                   QStringLiteral("revision"),      QStringLiteral("shortcuts"),
                                   QStringLiteral("groups"),        QStringLiteral("room"),
                                   QStringLiteral("preferences"),   QStringLiteral("schedule")};
    const auto check = [&](const QVariantMap &candidate) {
        const auto equalText = [&candidate](const QString &key, const QString &expected) {
            const QVariant value = candidate.value(key);
            return isText(value) && value.toString() == expected;
        };
        if (!hasOnlyKeys(candidate, keys) || !isIntegerInRange(candidate.value(QStringLiteral("schemaVersion")), 1, 1)
            || !equalText(QStringLiteral("profile"), profileId) || !equalText(QStringLiteral("owner"), ownerId)
            || !equalText(QStringLiteral("pet"), petId) || !isUuid(candidate.value(QStringLiteral("revision")).toString())
            || !isList(candidate.value(QStringLiteral("shortcuts"))) || !isList(candidate.value(QStringLiteral("groups")))
            || !normalizeRoom(asMap(candidate.value(QStringLiteral("room")))))
            return setError(error, QStringLiteral("配置版本或所属档案不匹配。"));

        if (!validateShortcuts(candidate.value(QStringLiteral("shortcuts")).toList(),
                               candidate.value(QStringLiteral("groups")).toList(), false, error))
            return false;

        QVariantMap sections;
        for (const QString &key : {QStringLiteral("preferences"), QStringLiteral("schedule")}) {
            if (candidate.contains(key))
                sections.insert(key, candidate.value(key));
        }
        return sections.isEmpty() || validatePortableSections(sections, error);
    };
    if (!check(document))
        return false;
    // Every save writes the normalised form (ids in lower case, names cleaned): a document whose
    // normalised form breaks a rule, such as two ids that differ only in letter case, could be read
    // but never saved again.
    const QVariantMap normalized = normalizedDocument(document);
    return normalized == document || check(normalized);
}

QVariantMap LocalTools::normalizedDocument(const QVariantMap &source)
{
    QVariantMap document = source;
    if (document.contains(QStringLiteral("revision")))
        document.insert(QStringLiteral("revision"), canonicalId(document.value(QStringLiteral("revision"))));

    if (isList(document.value(QStringLiteral("groups")))) {
        QVariantList groups;
        for (const QVariant &entry : document.value(QStringLiteral("groups")).toList()) {
            QVariantMap group = asMap(entry);
            if (!isMap(entry)) {
                groups.append(entry);
                continue;
            }
            group.insert(QStringLiteral("id"), canonicalId(group.value(QStringLiteral("id"))));
            if (isText(group.value(QStringLiteral("name"))))
                group.insert(QStringLiteral("name"), cleanName(group.value(QStringLiteral("name")).toString()));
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
            if (isText(shortcut.value(QStringLiteral("groupID"))))
                shortcut.insert(QStringLiteral("groupID"), canonicalId(shortcut.value(QStringLiteral("groupID"))));
            if (isText(shortcut.value(QStringLiteral("name"))))
                shortcut.insert(QStringLiteral("name"), cleanName(shortcut.value(QStringLiteral("name")).toString()));
            if (!shortcut.contains(QStringLiteral("target")))
                shortcut.insert(QStringLiteral("target"), QString());
            shortcuts.append(shortcut);
        }
        document.insert(QStringLiteral("shortcuts"), shortcuts);
    }

    if (isMap(document.value(QStringLiteral("room")))) {
        QVariantMap room = document.value(QStringLiteral("room")).toMap();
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
