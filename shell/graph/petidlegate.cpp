/*
 * Answers whether the pet may be interrupted by putting the five models given at construction into
 * a PetAvailability source set and asking whether that availability is free.
 */
#include "shell/graph/petidlegate.h"

#include "actions/petavailability.h"
#include "actions/petscenecontroller.h"
#include "app/previewapplication.h"
#include "business/localbusiness.h"
#include "playback/petwindow/petwindowcontroller.h"

PetIdleGate::PetIdleGate(PreviewApplication *application, LocalBusiness *business, PetSceneController *scene,
                         PetWindowController *petWindow, PetWindowController *visitorWindow)
    : m_application(application), m_business(business), m_scene(scene), m_petWindow(petWindow),
      m_visitorWindow(visitorWindow)
{
}

// Neither the pet window's visibility nor the account's do-not-disturb holds an update or a restart.
bool PetIdleGate::operator()() const
{
    // The sources are rebuilt on every call, so a model destroyed since construction is passed on
    // as null through its QPointer.
    PetAvailability::Sources sources;
    sources.application = m_application;
    sources.business = m_business;
    sources.scene = m_scene;
    sources.petWindow = m_petWindow;
    sources.visitorWindow = m_visitorWindow;
    return PetAvailability::of(sources).isFree();
}
