#pragma once

#include <QUrl>

class QObject;
class QQmlEngine;

namespace PetApp {

// What the QML shell reads of the object graph, handed to an engine's `Models` singleton (ShellModels).
// A model that does not exist (the UI self-check, a test that leaves it out) stays null; the QML guards
// every use.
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

    // What the engine's QML reads from now on; a later call replaces it.
    void publish(QQmlEngine *engine) const;
};

} // namespace PetApp
