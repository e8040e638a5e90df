/*
 * Checks the device preferences file in two steps. preferencesIdentity bounds the byte count,
 * parses within PreferencesRole::kBounds and passes the object to validatePreferencesRole. That
 * function fixes the version from schemaVersion, then requires the fixed product, flavor and scope
 * texts, the key list of that version, and each member's type and range. Every refusal is a
 * std::runtime_error, whose text preferencesIdentity turns into errorText and an empty result.
 */
#include "profile/preferencesrole.h"

#include "profile/petscale.h"
#include "profile/reminderminutes.h"
#include "storage/profilelayout.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <exception>
#include <stdexcept>

namespace {

void requireBoolean(const QJsonValue &value)
{
    if (!value.isBool())
        throw std::runtime_error("Invalid boolean");
}

// Version and identity-text mismatches share this one text, so the message does not tell which
// member was wrong.
[[noreturn]] void unsupported()
{
    throw std::runtime_error("Unsupported preferences version");
}

} // namespace

QJsonObject validatePreferencesRole(const QJsonObject &object)
{
    const QJsonValue schemaVersion = object.value(QLatin1String("schemaVersion"));
    // A missing or non-numeric schemaVersion is not a double and ends in unsupported(), as does
    // any number other than 1 or 2.
    int version = 0;
    // Compared as numbers, so 1.0 is version 1.
    if (schemaVersion.isDouble() && schemaVersion.toDouble() == 1)
        version = 1;
    else if (schemaVersion.isDouble() && schemaVersion.toDouble() == 2)
        version = 2;
    else
        unsupported();

    // Each version has its own flavor text, so a version 1 file carrying the version 2 flavor is
    // refused.
    const QString flavor = version == 1 ? QStringLiteral("qt-m1-preview") : QStringLiteral("qt-preview");
    if (object.value(QLatin1String("productID")) != QJsonValue(QStringLiteral("pet-mipo"))
        || object.value(QLatin1String("flavor")) != QJsonValue(flavor)
        || object.value(QLatin1String("scope")) != QJsonValue(QStringLiteral("device-local-preview")))
        unsupported();

    QStringList required{
        QStringLiteral("schemaVersion"), QStringLiteral("productID"), QStringLiteral("flavor"),
        QStringLiteral("scope"), ProfileLayout::kPreferencesProfileKey, ProfileLayout::kPreferencesPetKey,
        QStringLiteral("scalePercent"), QStringLiteral("soundEnabled"), QStringLiteral("reduceMotion")};
    // Only version 2 adds the four reminder members to the key list and to the checks below.
    if (version == 2)
        required << QStringLiteral("waterEnabled") << QStringLiteral("movementEnabled")
                 << QStringLiteral("waterMinutes") << QStringLiteral("movementMinutes");
    requireExactKeySet(object, required, {});

    requireCanonicalUuid(object.value(ProfileLayout::kPreferencesProfileKey));
    requireCanonicalUuid(object.value(ProfileLayout::kPreferencesPetKey));
    readNumber(object.value(QLatin1String("scalePercent")), PetScale::kSmallestPercent, PetScale::kLargestPercent, true);
    requireBoolean(object.value(QLatin1String("soundEnabled")));
    requireBoolean(object.value(QLatin1String("reduceMotion")));
    if (version == 2) {
        requireBoolean(object.value(QLatin1String("waterEnabled")));
        requireBoolean(object.value(QLatin1String("movementEnabled")));
        readNumber(object.value(QLatin1String("waterMinutes")), ReminderMinutes::kShortest, ReminderMinutes::kLongest, true);
        readNumber(object.value(QLatin1String("movementMinutes")), ReminderMinutes::kShortest, ReminderMinutes::kLongest, true);
    }
    return object;
}

QJsonObject preferencesIdentity(const QByteArray &bytes, QString *errorText)
{
    // Cleared first, so a non-empty errorText afterwards comes from this call.
    if (errorText)
        errorText->clear();
    try {
        // Checked before parsing, so oversized bytes are never parsed.
        if (bytes.size() > PreferencesRole::kLimit)
            throw std::runtime_error("Preferences exceed runtime size limit");
        const QJsonObject object = validatePreferencesRole(parseStrictJsonObject(bytes, PreferencesRole::kBounds));
        // Only the two ids come back, renamed profile and pet; ProfileSelection compares this pair
        // with the selector's baseline.
        return QJsonObject{{QStringLiteral("profile"), object.value(ProfileLayout::kPreferencesProfileKey)},
                           {QStringLiteral("pet"), object.value(ProfileLayout::kPreferencesPetKey)}};
    } catch (const std::exception &e) {
        if (errorText)
            *errorText = QString::fromUtf8(e.what());
        return {};
    }
}
