/*
 * Builds one availability reading by asking each model that is present whether it holds the pet,
 * and setting the matching reason bit. A null source adds nothing. For example, with every source
 * null and petVisible false the reasons are exactly Hidden, and with petVisible true the pet is
 * free.
 */
#include "actions/petavailability.h"

#include "actions/petscenecontroller.h"
#include "app/previewapplication.h"
#include "business/localbusiness.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "social/socialclient.h"

PetAvailability PetAvailability::of(const Sources &sources)
{
    PetAvailability availability;
    Reasons &reasons = availability.reasons;
    if (!sources.petVisible)
        reasons |= Reason::Hidden;
    if (sources.social && sources.social->doNotDisturb())
        reasons |= Reason::DoNotDisturb;
    if (sources.business) {
        if (sources.business->breathingQuiet())
            reasons |= Reason::Breathing;
        if (sources.business->deskBusy())
            reasons |= Reason::DeskBusy;
    }
    if (sources.petWindow && sources.petWindow->dragging())
        reasons |= Reason::Dragged;
    if (sources.visitorWindow && sources.visitorWindow->dragging())
        reasons |= Reason::VisitorDragged;
    if (sources.application) {
        // Without a player there is nothing to play and nothing to wait for.
        if (const PetPlayback::PetPlaybackController *player = sources.application->player();
            player && player->action() != QLatin1String("idle"))
            reasons |= Reason::Acting;
    }
    // The scene can add several bits at once. A joint dance with its visitor on the desktop gives
    // both Visitor and JointDance, because beginVisit sets the visitor player and jointActive
    // together.
    if (sources.scene) {
        if (sources.scene->hasVisitor())
            reasons |= Reason::Visitor;
        if (sources.scene->simulationPlayer())
            reasons |= Reason::DeskPlayer;
        if (sources.scene->jointActive())
            reasons |= Reason::JointDance;
    }
    return availability;
}
