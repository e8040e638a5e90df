#include "shell/graph/shellmodels.h"

#include "shell/graph/shellcontext.h"

#include <QQmlEngine>

namespace PetApp {

namespace {

QVariant object(QObject *value)
{
    return QVariant::fromValue(value);
}

} // namespace

ShellModels::ShellModels(QQmlEngine *engine)
    : QObject(engine)
    , m_applicationPetWindowTitle(QStringLiteral("咪珀桌宠"))
{
    // The engine's child: QML must not take it over as it does a singleton it is handed.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ShellModels *ShellModels::of(QQmlEngine *engine)
{
    if (auto *models = engine->findChild<ShellModels *>(QString(), Qt::FindDirectChildrenOnly))
        return models;
    return new ShellModels(engine);
}

void ShellModels::assign(const ShellContext &context)
{
    m_previewPreferences = object(context.previewPreferences);
    m_previewApp = object(context.previewApp);
    m_localReminders = object(context.localReminders);
    m_petWindowController = object(context.petWindowController);
    m_offlineMailbox = object(context.offlineMailbox);
    m_localBusiness = object(context.localBusiness);
    m_companionJourney = object(context.companionJourney);
    m_localTools = object(context.localTools);
    m_socialSession = object(context.socialSession);
    m_petScene = object(context.petScene);
    m_desktopActions = object(context.desktopActions);
    m_profileTransfer = object(context.profileTransfer);
    m_resourceUpdates = object(context.resourceUpdates);
    m_softwareUpdates = object(context.softwareUpdates);
    m_visitorWindowController = object(context.visitorWindowController);
    m_uiCheckMode = context.uiCheckMode;
    m_dependencyNoticesURL = context.dependencyNoticesURL;
    emit changed();
    setTrayAvailable(context.trayAvailable);
}

void ShellModels::setTrayAvailable(bool available)
{
    if (m_trayAvailable == available)
        return;
    m_trayAvailable = available;
    emit trayAvailableChanged();
}

} // namespace PetApp
