#pragma once

#include <QObject>
#include <QPointer>

class LocalBusiness;
class PetSceneController;
class PetWindowController;
class PreviewApplication;

// Whether the pet may be interrupted now: content updates, the software update and the profile
// transfer ask before they take the pet away. The pet's availability (actions/petavailability.h) over
// the models it names; any reference not (yet) in the graph counts as idle.
class PetIdleGate
{
public:
    PetIdleGate() = default;
    PetIdleGate(PreviewApplication *application, LocalBusiness *business, PetSceneController *scene,
                PetWindowController *petWindow, PetWindowController *visitorWindow);

    bool operator()() const;

private:
    QPointer<PreviewApplication> m_application;
    QPointer<LocalBusiness> m_business;
    QPointer<PetSceneController> m_scene;
    QPointer<PetWindowController> m_petWindow;
    QPointer<PetWindowController> m_visitorWindow;
};
