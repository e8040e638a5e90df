#pragma once

#include <QObject>
#include <QPointer>

class LocalBusiness;
class PetWindowController;
class PreviewApplication;

// Whether the pet may be interrupted now: content updates, the software update and the profile
// transfer ask before they take the pet away. Any reference not (yet) in the graph counts as idle.
class PetIdleGate
{
public:
    PetIdleGate() = default;
    PetIdleGate(PreviewApplication *application, LocalBusiness *business, QObject *scene,
                PetWindowController *petWindow, PetWindowController *visitorWindow);

    // The scene is read through its properties "visitor", "simulationPlayer" and "jointActive".
    void setScene(QObject *scene) { m_scene = scene; }

    bool operator()() const;

private:
    QPointer<PreviewApplication> m_application;
    QPointer<LocalBusiness> m_business;
    QPointer<QObject> m_scene;
    QPointer<PetWindowController> m_petWindow;
    QPointer<PetWindowController> m_visitorWindow;
};
