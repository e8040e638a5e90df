/*
 * Validates an earlier edition's pet-development record and rewrites it into the version-3 shape
 * that DevelopmentRecord::check accepts. parseLegacyDevelopment first fixes the record's member
 * set and its three version fields. checkOwner then ties the owner block to the export's profile,
 * and either to the guest pet or to a service:user account scope, writing the owner's pet id out.
 * After that the owner block is dropped, irritation and care-concern members are adjusted by
 * version, and the version fields are raised. The lifted copy is checked under legacyTexts, so any
 * failure surfaces as Invalid with this reader's wording.
 */
#include "migration/legacydevelopment.h"

#include "migration/legacyunit.h"
#include "profile/developmentrecord.h"

#include <QtCore/QJsonArray>

#include <stdexcept>

namespace PetMigration {

namespace {

// Member name inside the wrapped id objects under localProfile and petID.
const QString kValue = QStringLiteral("value");

// Returns the owner's pet id.
QString checkOwner(const QJsonValue &value, const QString &legacyProfileId, const QString &legacyPetId,
                   const QString &accountScope, QString *ownerPetId)
{
    const QJsonObject owner = requireObject(value);
    // The owner block must hold petID, localProfile and serviceScope; userID is the only optional
    // member, and any other member is refused.
    requireKeys(owner, {QStringLiteral("petID"), QStringLiteral("localProfile"), QStringLiteral("serviceScope")},
                {QStringLiteral("userID")});
    const QJsonObject localProfile = requireObject(owner.value(QStringLiteral("localProfile")));
    const QJsonObject petId = requireObject(owner.value(QStringLiteral("petID")));
    requireKeys(localProfile, {kValue});
    requireKeys(petId, {kValue});
    // requireUuid lowercases, and legacyProfileId also comes lowercased from requireUuid in
    // parseIdentity, so an upper-case spelling of the same profile still matches.
    if (requireUuid(localProfile.value(kValue)) != legacyProfileId)
        throw Invalid("Development belongs to different profile");
    const QString pet = requireUuid(petId.value(kValue));
    // The pet id is written out before the scope checks, so the caller's variable may already hold
    // it when a later check throws.
    if (ownerPetId)
        *ownerPetId = pet;
    const QJsonValue serviceScope = owner.value(QStringLiteral("serviceScope"));
    if (!isBoundedText(serviceScope, 512, true))
        throw Invalid("Invalid string field");
    // A null userID counts as absent, because isGiven treats null like a missing key.
    const bool hasUser = isGiven(owner, QStringLiteral("userID"));
    if (hasUser && !isBoundedText(owner.value(QStringLiteral("userID")), 128, true))
        throw Invalid("Invalid string field");

    // A guest record must say guest, carry no user and belong to the export's guest pet. Otherwise
    // the account scope must equal serviceScope, a colon and userID: serviceScope "abc" with
    // userID "u1" matches only the scope "abc:u1".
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

// The version-3 record's rules in this reader's words.
const DevelopmentRecord::Texts &legacyTexts()
{
    // Gives each rule of DevelopmentRecord::check the same text this reader's own checks use, so a
    // record refused there reads like one refused by requireKeys or readBoundedNumber; it is built
    // once and shared by reference.
    static const DevelopmentRecord::Texts texts{
        .missing = "Missing required field",
        .unknown = "Unknown field; source preserved",
        .version = "Invalid numeric field",
        .number = "Invalid numeric field",
        .boolean = "Invalid boolean field",
        .object = "Expected object",
        .array = "Invalid or oversized array",
        .uuid = "Invalid UUID",
        .duplicate = "Duplicate development event",
        .enumeration = "Invalid enum value",
        .careConcern = "Invalid care concern",
        .size = "Empty or oversized JSON",
    };
    return texts;
}

} // namespace

QJsonObject parseLegacyDevelopment(const QJsonObject &record, const QString &legacyProfileId,
                                   const QString &legacyPetId, const QString &accountScope, QString *ownerPetId)
{
    // Every member that any of versions 1 to 3 may carry; the four optional ones are judged per
    // version below.
    requireKeys(record,
                {QStringLiteral("schemaVersion"), QStringLiteral("rulesVersion"), QStringLiteral("expressionVersion"),
                 QStringLiteral("owner"), QStringLiteral("vitality"), QStringLiteral("joy"), QStringLiteral("fatigue"),
                 QStringLiteral("interactionCount"), QStringLiteral("expressionsEnabled"),
                 QStringLiteral("growthPaused"), QStringLiteral("lessInitiative"), QStringLiteral("logicalTime"),
                 QStringLiteral("budgetStart"), QStringLiteral("dailyCounts"), QStringLiteral("lastEvents"),
                 QStringLiteral("seen"), QStringLiteral("savedWallTime")},
                {QStringLiteral("irritation"), QStringLiteral("lastTeaseAt"), QStringLiteral("lastCareConcernAt"),
                 QStringLiteral("careConcern")});

    // Only the whole numbers 1, 2 or 3 pass. rulesVersion and expressionVersion must then equal
    // that value exactly, so schema 2 with rules 3 is refused.
    const int version = int(readBoundedNumber(record.value(QStringLiteral("schemaVersion")), 1, 3, true));
    for (const char *key : {"rulesVersion", "expressionVersion"}) {
        const QJsonValue value = record.value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() != version)
            throw Invalid("Unsupported development rules");
    }

    // Runs before lifting, because owner is removed from the copy and DevelopmentRecord::check
    // never sees it.
    checkOwner(record.value(QStringLiteral("owner")), legacyProfileId, legacyPetId, accountScope, ownerPetId);

    // The record as version 3 holds it, checked by that version's rules. What version 1 has no rule
    // for is not looked at: its irritation becomes 0 and its tease time, still checked, goes; versions 1
    // and 2 lose the care concern and its time. Versions 2 and 3 need an irritation of their own.
    QJsonObject lifted = record;
    lifted.remove(QStringLiteral("owner"));
    // Any irritation in a version-1 record is overwritten with 0. For versions 2 and 3, an absent
    // irritation is inserted as null, which leaves the verdict on it to check.
    if (version == 1)
        lifted.insert(QStringLiteral("irritation"), 0);
    else if (!lifted.contains(QStringLiteral("irritation")))
        lifted.insert(QStringLiteral("irritation"), QJsonValue::Null);
    // Below the current version, the care-concern members are dropped and all three version fields
    // are rewritten to the current version, so check sees a current record.
    if (version < DevelopmentRecord::kVersion) {
        lifted.remove(QStringLiteral("lastCareConcernAt"));
        lifted.remove(QStringLiteral("careConcern"));
        for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
            lifted.insert(QLatin1String(key), DevelopmentRecord::kVersion);
    }
    // check throws std::runtime_error; rethrowing as Invalid keeps callers catching one refusal
    // type while keeping the text chosen by legacyTexts.
    try {
        DevelopmentRecord::check(lifted, legacyTexts(),
                                 {.otherMembers = false, .seenForms = Identity::UuidAnyCase, .sameUuidSameId = true});
    } catch (const std::runtime_error &e) {
        throw Invalid(e.what());
    }
    // The tease time stays in through check so that it is validated, and only afterwards is it
    // removed for version 1.
    if (version == 1)
        lifted.remove(QStringLiteral("lastTeaseAt"));
    return lifted;
}

QJsonObject defaultDevelopment()
{
    // Built by DevelopmentRecord alone, with no legacy field involved.
    return DevelopmentRecord::defaultRecord(0);
}

} // namespace PetMigration
