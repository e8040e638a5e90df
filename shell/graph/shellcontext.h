#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <utility>

class QObject;
class QQmlContext;

namespace PetApp {

// What the QML shell reads from the engine's root context. A model that does not exist (the UI
// self-check, a test that leaves it out) stays null; the QML guards every use.
struct ShellContext
{
    QObject *previewPreferences = nullptr;
    QObject *previewApp = nullptr;
    QObject *localReminders = nullptr;
    QObject *petWindowController = nullptr;
    QObject *offlineMailbox = nullptr;
    QObject *localBusiness = nullptr;
    QObject *companionJourney = nullptr;
    QObject *localTools = nullptr;
    QObject *socialSession = nullptr;
    QObject *petScene = nullptr;
    QObject *desktopActions = nullptr;
    QObject *profileTransfer = nullptr;
    QObject *resourceUpdates = nullptr;
    QObject *softwareUpdates = nullptr;
    QObject *visitorWindowController = nullptr;
    bool uiCheckMode = false;
    bool trayAvailable = false;
    QUrl dependencyNoticesURL;

    // Every context property with its value, in the order they are published.
    QList<std::pair<QString, QVariant>> properties() const;
    void publish(QQmlContext *context) const;
};

} // namespace PetApp
