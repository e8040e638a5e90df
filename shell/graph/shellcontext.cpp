#include "shell/graph/shellcontext.h"

#include <QQmlContext>

namespace PetApp {

namespace {

QVariant object(QObject *value)
{
    return QVariant::fromValue(value);
}

} // namespace

QList<std::pair<QString, QVariant>> ShellContext::properties() const
{
    return {
        {QStringLiteral("applicationPetWindowTitle"), QStringLiteral("咪珀桌宠")},
        {QStringLiteral("previewPreferences"), object(previewPreferences)},
        {QStringLiteral("previewApp"), object(previewApp)},
        {QStringLiteral("localReminders"), object(localReminders)},
        {QStringLiteral("petWindowController"), object(petWindowController)},
        {QStringLiteral("offlineMailbox"), object(offlineMailbox)},
        {QStringLiteral("localBusiness"), object(localBusiness)},
        {QStringLiteral("companionJourney"), object(companionJourney)},
        {QStringLiteral("localTools"), object(localTools)},
        {QStringLiteral("socialSession"), object(socialSession)},
        {QStringLiteral("petScene"), object(petScene)},
        {QStringLiteral("desktopActions"), object(desktopActions)},
        {QStringLiteral("profileTransfer"), object(profileTransfer)},
        {QStringLiteral("resourceUpdates"), object(resourceUpdates)},
        {QStringLiteral("softwareUpdates"), object(softwareUpdates)},
        {QStringLiteral("visitorWindowController"), object(visitorWindowController)},
        {QStringLiteral("uiCheckMode"), uiCheckMode},
        {QStringLiteral("trayAvailable"), trayAvailable},
        {QStringLiteral("dependencyNoticesURL"), dependencyNoticesURL},
    };
}

void ShellContext::publish(QQmlContext *context) const
{
    for (const auto &[name, value] : properties())
        context->setContextProperty(name, value);
}

} // namespace PetApp
