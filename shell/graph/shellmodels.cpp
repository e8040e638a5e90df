#include "shell/graph/shellmodels.h"

#include <QQmlEngine>

namespace PetApp {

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
    // The tray has its own signal, sent below when it changed.
    const bool tray = m_context.trayAvailable;
    m_context = context;
    m_context.trayAvailable = tray;
    emit changed();
    setTrayAvailable(context.trayAvailable);
}

void ShellModels::setTrayAvailable(bool available)
{
    if (m_context.trayAvailable == available)
        return;
    m_context.trayAvailable = available;
    emit trayAvailableChanged();
}

} // namespace PetApp
