#include "shell/graph/petidlegate.h"

#include "business/localbusiness.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"

PetIdleGate::PetIdleGate(PreviewApplication *application, LocalBusiness *business, QObject *scene,
                         PetWindowController *petWindow, PetWindowController *visitorWindow)
    : m_application(application), m_business(business), m_scene(scene), m_petWindow(petWindow),
      m_visitorWindow(visitorWindow)
{
}

bool PetIdleGate::operator()() const
{
    if (m_application) {
        if (const PetPlayback::PetPlaybackController *player = m_application->player();
            player && player->action() != QLatin1String("idle"))
            return false;
    }
    if (m_business) {
        if (m_business->breathingQuiet())
            return false;
        if (m_business->simulation().value(QStringLiteral("busy")).toBool())
            return false;
    }
    if (m_scene) {
        if (m_scene->property("visitor").value<QObject *>() || m_scene->property("simulationPlayer").value<QObject *>()
            || m_scene->property("jointActive").toBool())
            return false;
    }
    for (const PetWindowController *window : {m_petWindow.data(), m_visitorWindow.data()}) {
        if (window && window->dragging())
            return false;
    }
    return true;
}
