/*
 * Fits the shared role checks to the core backup. The business, journey and work-plan checks throw
 * their backup texts directly; the tools check reports a PortableRules::Fault, which toolsText
 * turns into the backup's text before throwing. The business and tools validators also return what
 * the backup carries: the business document with an empty receipt, the tools document with its
 * shortcuts stripped of this computer's data.
 */
#include "profile/corebackupchecks.h"

#include "profile/businessfile.h"
#include "profile/journeyfile.h"
#include "profile/toolsdocument.h"

#include <QtCore/QJsonValue>

#include <stdexcept>

namespace {

// The backup's words for what a tools document breaks.
const char *toolsText(PortableRules::Fault fault)
{
    using Fault = PortableRules::Fault;
    // Several faults share a text, such as NotList and TooLong; None, and any value the switch
    // does not name, fall through to the generic text.
    switch (fault) {
    case Fault::None:
        break;
    case Fault::MissingMember:
        return "Missing field";
    case Fault::UnknownMember:
        return "Unknown field/version; original preserved";
    case Fault::NotObject:
        return "Expected object";
    case Fault::NotList:
    case Fault::TooLong:
        return "Invalid array";
    case Fault::NotText:
    case Fault::LocalBinding:
        return "Invalid string";
    case Fault::NotNumber:
        return "Invalid number";
    case Fault::NotSwitch:
        return "Invalid boolean";
    case Fault::NotChoice:
        return "Invalid enum";
    case Fault::NotUuid:
    case Fault::RepeatedId:
        return "Canonical UUID required";
    case Fault::Identity:
        return "Tools scope/version mismatch";
    case Fault::BlankGroupName:
    case Fault::RepeatedGroup:
        return "Duplicate group";
    case Fault::RepeatedShortcut:
        return "Duplicate shortcut";
    case Fault::TooManyPinned:
        return "Too many pins";
    case Fault::UnknownGroup:
        return "Unknown group";
    case Fault::WebAddress:
        return "Invalid website";
    case Fault::SectionsTooLarge:
        return "Role exceeds runtime size limit";
    case Fault::UnknownPack:
        return "Unknown asset pack";
    case Fault::BreathingLength:
        return "Invalid duration";
    case Fault::RepeatedDay:
        return "Duplicate day";
    case Fault::TooManyOverrides:
        return "Too many overrides";
    case Fault::OverrideKey:
        return "Invalid override key";
    case Fault::TooManyPeriods:
        return "Too many periods";
    case Fault::EmptyPeriod:
        return "Empty period";
    }
    return "Invalid tools document";
}

} // namespace

QJsonObject validateBusinessRole(QJsonObject document, const QJsonArray &scope)
{
    // The check runs on the document as given, so a receipt that is not an object is refused
    // before it is replaced; unknown top-level members are refused.
    BusinessFile::check(document, scope, BusinessFile::backupTexts(), BusinessFile::Reading{.otherTopLevelMembers = false});
    document.insert(QStringLiteral("receipt"), QJsonObject());
    return document;
}

void validateScheduleOverrides(const QJsonObject &schedule)
{
    BusinessFile::checkWorkPlan(schedule, BusinessFile::backupTexts());
}

void validateJourneyRole(const QJsonObject &document, const QJsonArray &scope)
{
    JourneyFile::check(document, scope, JourneyFile::backupTexts());
}

QJsonObject validateToolsRole(QJsonObject document, const QJsonArray &scope)
{
    // The tools name a guest by the word the business and journey files leave empty.
    const QString owner = scope.at(1).toString();
    // scope is read as [profile, owner, pet]; the guest word is used only for the check and is not
    // written into the returned document.
    PortableRules::Fault fault = PortableRules::Fault::None;
    if (!ToolsDocument::check(document.toVariantMap(), scope.at(0).toString(),
                              owner.isEmpty() ? QStringLiteral("guest") : owner, scope.at(2).toString(),
                              ToolsDocument::Reading::Backup, nullptr, &fault))
        throw std::runtime_error(toolsText(fault));

    // Local targets, bookmarks and identities belong to this computer and never travel.
    QJsonArray reduced;
    // A shortcut of any kind but website keeps its kind with an empty target, while a website
    // keeps its address; bookmark and identity are removed from all of them.
    for (const QJsonValue &element : document.value(u"shortcuts").toArray()) {
        QJsonObject shortcut = element.toObject();
        if (shortcut.value(u"kind").toString() != u"website")
            shortcut.insert(QStringLiteral("target"), QString());
        shortcut.remove(QStringLiteral("bookmark"));
        shortcut.remove(QStringLiteral("identity"));
        reduced.append(shortcut);
    }
    document.insert(QStringLiteral("shortcuts"), reduced);
    return document;
}
