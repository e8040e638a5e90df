#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class QQmlEngine;

namespace PetApp {

struct ShellContext;

// What the QML shell reads of the object graph, one instance per engine: the QML singleton `Models`
// (module Mipo.Models) is this object of the engine it is created for. The graph keeps owning the
// models; a model that does not exist (the UI self-check, a test that leaves it out) stays null and the
// QML guards every use. The models are handed over as variants: their own types are not yet declared to
// the QML modules, and qmllint would otherwise check their members against QObject.
class ShellModels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant previewPreferences MEMBER m_previewPreferences NOTIFY changed)
    Q_PROPERTY(QVariant previewApp MEMBER m_previewApp NOTIFY changed)
    Q_PROPERTY(QVariant localReminders MEMBER m_localReminders NOTIFY changed)
    Q_PROPERTY(QVariant petWindowController MEMBER m_petWindowController NOTIFY changed)
    Q_PROPERTY(QVariant offlineMailbox MEMBER m_offlineMailbox NOTIFY changed)
    Q_PROPERTY(QVariant localBusiness MEMBER m_localBusiness NOTIFY changed)
    Q_PROPERTY(QVariant companionJourney MEMBER m_companionJourney NOTIFY changed)
    Q_PROPERTY(QVariant localTools MEMBER m_localTools NOTIFY changed)
    Q_PROPERTY(QVariant socialSession MEMBER m_socialSession NOTIFY changed)
    Q_PROPERTY(QVariant petScene MEMBER m_petScene NOTIFY changed)
    Q_PROPERTY(QVariant desktopActions MEMBER m_desktopActions NOTIFY changed)
    Q_PROPERTY(QVariant profileTransfer MEMBER m_profileTransfer NOTIFY changed)
    Q_PROPERTY(QVariant resourceUpdates MEMBER m_resourceUpdates NOTIFY changed)
    Q_PROPERTY(QVariant softwareUpdates MEMBER m_softwareUpdates NOTIFY changed)
    Q_PROPERTY(QVariant visitorWindowController MEMBER m_visitorWindowController NOTIFY changed)
    Q_PROPERTY(bool uiCheckMode MEMBER m_uiCheckMode NOTIFY changed)
    Q_PROPERTY(bool trayAvailable MEMBER m_trayAvailable NOTIFY trayAvailableChanged)
    Q_PROPERTY(QUrl dependencyNoticesURL MEMBER m_dependencyNoticesURL NOTIFY changed)
    Q_PROPERTY(QString applicationPetWindowTitle MEMBER m_applicationPetWindowTitle CONSTANT)

public:
    // The engine's instance, made (as the engine's child) the first time it is asked for.
    static ShellModels *of(QQmlEngine *engine);

    void assign(const ShellContext &context);
    // A tray may come or go while the program runs.
    void setTrayAvailable(bool available);

signals:
    void changed();
    void trayAvailableChanged();

private:
    explicit ShellModels(QQmlEngine *engine);

    QVariant m_previewPreferences;
    QVariant m_previewApp;
    QVariant m_localReminders;
    QVariant m_petWindowController;
    QVariant m_offlineMailbox;
    QVariant m_localBusiness;
    QVariant m_companionJourney;
    QVariant m_localTools;
    QVariant m_socialSession;
    QVariant m_petScene;
    QVariant m_desktopActions;
    QVariant m_profileTransfer;
    QVariant m_resourceUpdates;
    QVariant m_softwareUpdates;
    QVariant m_visitorWindowController;
    bool m_uiCheckMode = false;
    bool m_trayAvailable = false;
    QUrl m_dependencyNoticesURL;
    QString m_applicationPetWindowTitle;
};

} // namespace PetApp
