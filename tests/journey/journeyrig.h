#pragma once

#include "actionsrig.h"
#include "journey/controller/journeycontroller.h"
#include "journeytestsupport.h"

#include <QSignalSpy>

// The journey controller of the desktop actions' rig: the program's graph on one throw-away profile,
// the journey on the rig's stepped clock, its timer left to the test and the idle time the rig's fake sets.
class JourneyRig : public ActionsRig
{
public:
    JourneyRig()
    {
        preferences->setReduceMotion(false);
        controller = graph.journey();
    }

    ~JourneyRig() { controller->shutdown(); }

    QString journeyDirectory() const { return root.filePath(QStringLiteral("journey")); }
    mipo::growth::Scope scope() const { return {ProfileId, business->ownerId(), business->petInstanceId()}; }
    QString journeyFile() const { return journeytest::journeyPath(journeyDirectory(), scope()); }
    QString memoryFile() const { return journeytest::memoryPath(journeyDirectory(), scope()); }
    QVariantMap journey() const { return controller->journey(); }
    int moments() const { return journey().value(QStringLiteral("moments")).toInt(); }
    QVariantMap invitation() const { return controller->invitation(); }
    QString invitationId() const { return invitation().value(QStringLiteral("id")).toString(); }
    QString invitationGeneration() const { return invitation().value(QStringLiteral("generation")).toString(); }
    QStringList choices() const
    {
        QStringList ids;
        for (const QVariant &choice : invitation().value(QStringLiteral("choices")).toList())
            ids.append(choice.toMap().value(QStringLiteral("id")).toString());
        return ids;
    }

    void advance(qint64 seconds) { clock.advance(seconds * 1000); }

    // A proposal on the panel, once the pet is idle and the panel on screen.
    bool proposeOnPanel()
    {
        controller->setPanelActive(true);
        controller->onTimer();
        return !invitationId().isEmpty();
    }

    // Lets the run that holds the pet now play to its end on the real player (a whole run plays out;
    // the built-in stretch takes 2 s, the dance 4 s).
    // The controller's own 1 s timer runs meanwhile, as in the program: a completion is trusted only
    // after a recent refresh.
    bool finishRun()
    {
        QSignalSpy completed(player(), &PetPlayback::PetPlaybackController::playbackCompleted);
        QTimer *timer = controller->findChild<QTimer *>(QStringLiteral("journeyTimer"));
        timer->start();
        const bool done = completed.wait(30000);
        timer->stop();
        return done;
    }

    JourneyController *controller = nullptr;
};
