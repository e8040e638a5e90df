/*
 * Adapts each cloud whitelist check from JSON values to the shared rules by turning the value or
 * object into its QVariant form and passing it to LocalTools or PortableRules in the cloud form;
 * none of these functions adds a rule of its own.
 */
#include "tools/cloudwhitelist.h"

#include "tools/localtools.h"
#include "profile/portablesectionsrules.h"

bool isWholeNumberInRange(const QJsonValue &value, int minimum, int maximum)
{
    // The isDouble test shuts out non-number JSON values first.
    return value.isDouble() && LocalTools::isIntegerInRange(value.toVariant(), minimum, maximum);
}

bool hasOnlyAllowedKeys(const QJsonObject &object, const QSet<QString> &keys)
{
    return LocalTools::hasOnlyKeys(object.toVariantMap(), QStringList(keys.cbegin(), keys.cend()));
}

bool isValidPortableName(const QJsonValue &value)
{
    return PortableRules::isCloudName(value.toVariant());
}

bool isCanonicalUuid(const QJsonValue &value)
{
    return PortableRules::isCloudId(value.toVariant());
}

bool isValidSchedulePeriod(const QJsonValue &periods, int &total)
{
    return PortableRules::periodList(periods.toVariant(), PortableRules::Form::Cloud, &total);
}

bool validateCloudPortableSections(const QJsonObject &sections)
{
    return PortableRules::sections(sections.toVariantMap(), PortableRules::Form::Cloud);
}
