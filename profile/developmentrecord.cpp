#include "profile/developmentrecord.h"

#include "profile/fieldcheck.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

#include <stdexcept>

namespace DevelopmentRecord {

namespace {

using FieldCheck::refuse;

const QStringList &requiredMembers()
{
    static const QStringList keys{
        QStringLiteral("schemaVersion"), QStringLiteral("rulesVersion"),     QStringLiteral("expressionVersion"),
        QStringLiteral("vitality"),      QStringLiteral("joy"),              QStringLiteral("fatigue"),
        QStringLiteral("irritation"),    QStringLiteral("interactionCount"), QStringLiteral("expressionsEnabled"),
        QStringLiteral("growthPaused"),  QStringLiteral("lessInitiative"),   QStringLiteral("logicalTime"),
        QStringLiteral("budgetStart"),   QStringLiteral("dailyCounts"),      QStringLiteral("lastEvents"),
        QStringLiteral("seen"),          QStringLiteral("savedWallTime")};
    return keys;
}

const QStringList &optionalMembers()
{
    static const QStringList keys{QStringLiteral("lastTeaseAt"), QStringLiteral("lastCareConcernAt"),
                                  QStringLiteral("careConcern")};
    return keys;
}

// An object whose members are budgeted kinds, each value checked by `value`.
template <typename Check>
void byKind(const QJsonValue &value, const Texts &texts, Check check)
{
    const QJsonObject counts = FieldCheck::object(value, texts.object);
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (dailyBudget(it.key()) == 0)
            refuse(texts.unknown);
    }
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        check(it.key(), it.value());
}

} // namespace

const QStringList &budgetedKinds()
{
    static const QStringList kinds{QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("rest")};
    return kinds;
}

int dailyBudget(QStringView kind)
{
    if (kind == u"touch")
        return 20;
    if (kind == u"play")
        return 8;
    if (kind == u"rest")
        return 6;
    return 0;
}

QJsonObject defaultRecord(double savedWallTime)
{
    return QJsonObject{
        {QStringLiteral("schemaVersion"), kVersion},
        {QStringLiteral("rulesVersion"), kVersion},
        {QStringLiteral("expressionVersion"), kVersion},
        {QStringLiteral("vitality"), 50},
        {QStringLiteral("joy"), 0},
        {QStringLiteral("fatigue"), 0},
        {QStringLiteral("irritation"), 0},
        {QStringLiteral("interactionCount"), 0},
        {QStringLiteral("expressionsEnabled"), true},
        {QStringLiteral("growthPaused"), false},
        {QStringLiteral("lessInitiative"), false},
        {QStringLiteral("logicalTime"), 0},
        {QStringLiteral("budgetStart"), 0},
        {QStringLiteral("dailyCounts"), QJsonObject()},
        {QStringLiteral("lastEvents"), QJsonObject()},
        {QStringLiteral("seen"), QJsonArray()},
        {QStringLiteral("savedWallTime"), savedWallTime},
    };
}

const Texts &backupTexts()
{
    static const Texts texts{
        .missing = "Missing field",
        .unknown = "Unknown field/version; original preserved",
        .version = "Unsupported development version",
        .number = "Invalid number",
        .boolean = "Invalid boolean",
        .object = "Expected object",
        .array = "Invalid array",
        .uuid = "Canonical UUID required",
        .duplicate = "Duplicate development event",
        .enumeration = "Invalid enum",
        .careConcern = "Invalid care concern",
        .size = "Role exceeds runtime size limit",
    };
    return texts;
}

void check(const QJsonObject &record, const Texts &texts, const Reading &reading)
{
    for (const QString &key : requiredMembers()) {
        if (!record.contains(key))
            refuse(texts.missing);
    }
    if (!reading.otherMembers) {
        for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
            if (!requiredMembers().contains(it.key()) && !optionalMembers().contains(it.key()))
                refuse(texts.unknown);
        }
    }
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"}) {
        const QJsonValue version = record.value(QLatin1String(key));
        if (!version.isDouble() || version.toDouble() != kVersion)
            refuse(texts.version);
    }
    for (const char *key : {"vitality", "joy", "fatigue", "irritation"})
        FieldCheck::number(record.value(QLatin1String(key)), 0, 100, false, texts.number);
    for (const char *key : {"expressionsEnabled", "growthPaused", "lessInitiative"})
        FieldCheck::boolean(record.value(QLatin1String(key)), texts.boolean);
    const double logical = FieldCheck::number(record.value(u"logicalTime"), 0, kLongestTime, false, texts.number);
    FieldCheck::number(record.value(u"budgetStart"), 0, logical, false, texts.number);
    FieldCheck::number(record.value(u"savedWallTime"), -kLongestTime, kLongestTime, false, texts.number);
    FieldCheck::number(record.value(u"interactionCount"), 0, kMostInteractions, true, texts.number);
    for (const char *key : {"lastTeaseAt", "lastCareConcernAt"}) {
        if (FieldCheck::given(record, QString::fromLatin1(key)))
            FieldCheck::number(record.value(QLatin1String(key)), 0, logical, false, texts.number);
    }
    if (FieldCheck::given(record, u"careConcern")) {
        FieldCheck::choice(record.value(u"careConcern"), {QStringLiteral("water"), QStringLiteral("movement")},
                           texts.enumeration);
        if (!(record.value(u"irritation").toDouble() > 0))
            refuse(texts.careConcern);
    }
    byKind(record.value(u"dailyCounts"), texts, [&texts](const QString &kind, const QJsonValue &count) {
        FieldCheck::number(count, 0, dailyBudget(kind), true, texts.number);
    });
    byKind(record.value(u"lastEvents"), texts, [&texts, logical](const QString &, const QJsonValue &at) {
        FieldCheck::number(at, 0, logical, false, texts.number);
    });
    QSet<QString> seen;
    for (const QJsonValue &element : FieldCheck::array(record.value(u"seen"), kMostSeen, texts.array)) {
        const QString id = element.toString();
        if (!element.isString() || !Identity::matchesUuid(id, reading.seenForms & ~Identity::UuidNil))
            refuse(texts.uuid);
        const QString key = reading.sameUuidSameId ? Identity::normalizeUuid(id) : id;
        if (seen.contains(key))
            refuse(texts.duplicate);
        seen.insert(key);
    }
    if (QJsonDocument(record).toJson(QJsonDocument::Compact).size() > kLongestText)
        refuse(texts.size);
}

bool accepts(const QJsonObject &record)
{
    try {
        check(record, backupTexts());
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

} // namespace DevelopmentRecord
