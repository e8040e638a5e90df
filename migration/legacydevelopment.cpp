#include "migration/legacydevelopment.h"

#include "migration/legacyunit.h"
#include "profile/developmentrecord.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

namespace PetMigration {

namespace {

const QString kValue = QStringLiteral("value");

// Returns the owner's pet id.
QString checkOwner(const QJsonValue &value, const QString &legacyProfileId, const QString &legacyPetId,
                   const QString &accountScope, QString *ownerPetId)
{
    const QJsonObject owner = requireObject(value);
    requireKeys(owner, {QStringLiteral("petID"), QStringLiteral("localProfile"), QStringLiteral("serviceScope")},
                {QStringLiteral("userID")});
    const QJsonObject localProfile = requireObject(owner.value(QStringLiteral("localProfile")));
    const QJsonObject petId = requireObject(owner.value(QStringLiteral("petID")));
    requireKeys(localProfile, {kValue});
    requireKeys(petId, {kValue});
    if (requireUuid(localProfile.value(kValue)) != legacyProfileId)
        throw Invalid("Development belongs to different profile");
    const QString pet = requireUuid(petId.value(kValue));
    if (ownerPetId)
        *ownerPetId = pet;
    const QJsonValue serviceScope = owner.value(QStringLiteral("serviceScope"));
    if (!isBoundedText(serviceScope, 512, true))
        throw Invalid("Invalid string field");
    const bool hasUser = isGiven(owner, QStringLiteral("userID"));
    if (hasUser && !isBoundedText(owner.value(QStringLiteral("userID")), 128, true))
        throw Invalid("Invalid string field");

    if (accountScope == QLatin1String("guest")) {
        if (serviceScope.toString() != QLatin1String("guest") || hasUser || pet != legacyPetId)
            throw Invalid("Guest development ownership mismatch");
    } else if (!hasUser
               || serviceScope.toString() + QLatin1Char(':') + owner.value(QStringLiteral("userID")).toString()
                   != accountScope) {
        throw Invalid("Account development ownership mismatch");
    }
    return pet;
}

void checkOptionalWithin(const QJsonObject &record, const QString &key, double logicalTime)
{
    if (isGiven(record, key))
        readBoundedNumber(record.value(key), 0, logicalTime, false);
}

} // namespace

QJsonObject parseLegacyDevelopment(const QJsonObject &record, const QString &legacyProfileId,
                                   const QString &legacyPetId, const QString &accountScope, QString *ownerPetId)
{
    requireKeys(record,
                {QStringLiteral("schemaVersion"), QStringLiteral("rulesVersion"), QStringLiteral("expressionVersion"),
                 QStringLiteral("owner"), QStringLiteral("vitality"), QStringLiteral("joy"), QStringLiteral("fatigue"),
                 QStringLiteral("interactionCount"), QStringLiteral("expressionsEnabled"),
                 QStringLiteral("growthPaused"), QStringLiteral("lessInitiative"), QStringLiteral("logicalTime"),
                 QStringLiteral("budgetStart"), QStringLiteral("dailyCounts"), QStringLiteral("lastEvents"),
                 QStringLiteral("seen"), QStringLiteral("savedWallTime")},
                {QStringLiteral("irritation"), QStringLiteral("lastTeaseAt"), QStringLiteral("lastCareConcernAt"),
                 QStringLiteral("careConcern")});

    const int version = int(readBoundedNumber(record.value(QStringLiteral("schemaVersion")), 1, 3, true));
    for (const char *key : {"rulesVersion", "expressionVersion"}) {
        const QJsonValue value = record.value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() != version)
            throw Invalid("Unsupported development rules");
    }

    checkOwner(record.value(QStringLiteral("owner")), legacyProfileId, legacyPetId, accountScope, ownerPetId);

    for (const char *key : {"vitality", "joy", "fatigue"})
        readBoundedNumber(record.value(QLatin1String(key)), 0, 100, false);
    for (const char *key : {"expressionsEnabled", "growthPaused", "lessInitiative"}) {
        if (!record.value(QLatin1String(key)).isBool())
            throw Invalid("Invalid boolean field");
    }
    readBoundedNumber(record.value(QStringLiteral("interactionCount")), 0, 1000000, true);
    const double logicalTime = readBoundedNumber(record.value(QStringLiteral("logicalTime")), 0, 1e12, false);
    readBoundedNumber(record.value(QStringLiteral("budgetStart")), 0, logicalTime, false);
    readBoundedNumber(record.value(QStringLiteral("savedWallTime")), -1e12, 1e12, false);

    const QStringList budgetKeys {QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("rest")};
    const QJsonObject dailyCounts = requireObject(record.value(QStringLiteral("dailyCounts")));
    const QJsonObject lastEvents = requireObject(record.value(QStringLiteral("lastEvents")));
    requireKeys(dailyCounts, {}, budgetKeys);
    requireKeys(lastEvents, {}, budgetKeys);
    const QMap<QString, int> caps {{QStringLiteral("touch"), 20}, {QStringLiteral("play"), 8}, {QStringLiteral("rest"), 6}};
    for (auto it = dailyCounts.begin(); it != dailyCounts.end(); ++it)
        readBoundedNumber(it.value(), 0, caps.value(it.key()), true);
    for (auto it = lastEvents.begin(); it != lastEvents.end(); ++it)
        readBoundedNumber(it.value(), 0, logicalTime, false);

    const QJsonValue seen = record.value(QStringLiteral("seen"));
    if (!seen.isArray() || seen.toArray().size() > 256)
        throw Invalid("Invalid or oversized array");
    QSet<QString> events;
    for (const QJsonValue &entry : seen.toArray()) {
        const QString id = requireUuid(entry);
        if (events.contains(id))
            throw Invalid("Duplicate development event");
        events.insert(id);
    }

    if (version >= 2)
        readBoundedNumber(record.value(QStringLiteral("irritation")), 0, 100, false);
    checkOptionalWithin(record, QStringLiteral("lastTeaseAt"), logicalTime);
    if (version == 3) {
        checkOptionalWithin(record, QStringLiteral("lastCareConcernAt"), logicalTime);
        if (isGiven(record, QStringLiteral("careConcern"))) {
            const QJsonValue concern = record.value(QStringLiteral("careConcern"));
            if (!concern.isString()
                || (concern.toString() != QLatin1String("water") && concern.toString() != QLatin1String("movement")))
                throw Invalid("Invalid enum value");
            if (!(record.value(QStringLiteral("irritation")).toDouble() > 0))
                throw Invalid("Invalid care concern");
        }
    }

    QJsonObject lifted = record;
    if (version == 1) {
        lifted.insert(QStringLiteral("irritation"), 0);
        lifted.remove(QStringLiteral("lastTeaseAt"));
    }
    if (version < 3) {
        lifted.remove(QStringLiteral("lastCareConcernAt"));
        lifted.remove(QStringLiteral("careConcern"));
        for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
            lifted.insert(QLatin1String(key), 3);
    }
    lifted.remove(QStringLiteral("owner"));
    return lifted;
}

QJsonObject defaultDevelopment()
{
    return defaultDevelopmentRecord(0);
}

} // namespace PetMigration
