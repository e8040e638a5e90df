/*
 * Forwards LocalTools's static checks and normalisers to Identity, VariantValues, WebAddress,
 * ToolsDocument and PortableRules, and fixes for each caller which form or reading mode the rules
 * use. Nothing here keeps state; each result is whatever the forwarded call returns.
 */
#include "tools/localtools.h"

#include "profile/portablesectionsrules.h"
#include "profile/toolsdocument.h"
#include "profile/variantvalues.h"
#include "profile/webaddress.h"
#include "storage/identity.h"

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
    return VariantValues::hasOnlyKeys(map, keys);
}

bool LocalTools::isNumberInRange(const QVariant &value, double minimum, double maximum)
{
    return VariantValues::isNumberInRange(value, minimum, maximum);
}

bool LocalTools::isIntegerInRange(const QVariant &value, int minimum, int maximum)
{
    return VariantValues::isIntegerInRange(value, minimum, maximum);
}

QByteArray LocalTools::compactJson(const QVariantMap &map)
{
    return VariantValues::compactJson(map);
}

QString LocalTools::normalizedWebAddress(const QString &text, QString *error)
{
    // The fault text is written only when normalising fails, so on success the caller's error
    // string stays as it was. The returned address comes straight from WebAddress::normalized in
    // either case.
    WebAddress::Fault fault = WebAddress::Fault::None;
    const QString address = WebAddress::normalized(text, &fault);
    if (error && fault != WebAddress::Fault::None)
        *error = WebAddress::faultText(fault);
    return address;
}

bool LocalTools::normalizeRoom(const QVariantMap &room)
{
    return ToolsDocument::acceptsRoom(room);
}

bool LocalTools::validateShortcuts(const QVariantList &shortcuts, const QVariantList &groups, bool shared,
                                   QString *error, QString *rule)
{
    // The flag picks the Shared form over Local; the Cloud form cannot be reached from here.
    return PortableRules::shortcutLists(shortcuts, groups, shared ? PortableRules::Form::Shared
                                                                  : PortableRules::Form::Local,
                                        error, rule);
}

bool LocalTools::validateSchedule(const QVariant &periods)
{
    // Schedules read through this entry are always held to the Local form, and no running period
    // total is kept across calls.
    return PortableRules::periodList(periods, PortableRules::Form::Local);
}

bool LocalTools::validatePortableSections(const QVariantMap &sections, QString *error)
{
    // Always checked in the Shared form, wherever the sections came from.
    return PortableRules::sections(sections, PortableRules::Form::Shared, error);
}

bool LocalTools::validateDocument(const QVariantMap &document, const QString &profileId, const QString &ownerId,
                                  const QString &petId, QString *error)
{
    return ToolsDocument::check(document, profileId, ownerId, petId, ToolsDocument::Reading::Local, error);
}

QVariantMap LocalTools::normalizedDocument(const QVariantMap &source)
{
    return ToolsDocument::normalized(source);
}
