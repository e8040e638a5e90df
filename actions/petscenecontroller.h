#pragma once

#include "storage/clock.h"
#include "social/visit.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

Q_MOC_INCLUDE("playback/petplaybackcontroller.h")

class PreviewApplication;
class VisitSource;

namespace PetPlayback {
class PetPlaybackController;
}

// Shows a visit on the desktop: a friend's pet (or the local demo pet) in the visitor window beside the
// user's pet, the server-timed joint dance of both pets, and the two practice-desk players. Tells the
// source of each visit (the social client's presence or the demo inbox) what became of it, and
// announces the same on its three notice signals. GUI thread only.
class PetSceneController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *visitor READ visitor NOTIFY changed)
    Q_PROPERTY(PetPlayback::PetPlaybackController *simulationPlayer READ simulationPlayer NOTIFY changed)
    Q_PROPERTY(PetPlayback::PetPlaybackController *simulationHands READ simulationHands NOTIFY changed)
    Q_PROPERTY(QVariantMap visit READ visit NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool hasVisitor READ hasVisitor NOTIFY changed)
    Q_PROPERTY(bool jointActive READ jointActive NOTIFY changed)

public:
    // Whether the producer still lets a social event be shown: (eventId, generation).
    using ContinuationCheck = std::function<bool(const QString &eventId, const QString &generation)>;

    static constexpr int TickIntervalMs = 16;

    // Expiry and the dance are timed on the clock's boot-time tick (a suspend counts, as it does for
    // the server); its wall clock gives the server time of an event that carries none.
    explicit PetSceneController(PreviewApplication *application, QObject *parent = nullptr, Clock clock = {});
    ~PetSceneController() override;

    PetPlayback::PetPlaybackController *visitor() const;
    PetPlayback::PetPlaybackController *simulationPlayer() const;
    PetPlayback::PetPlaybackController *simulationHands() const;
    QVariantMap visit() const;
    QString status() const;
    bool hasVisitor() const;
    bool jointActive() const;

    Q_INVOKABLE void close();
    Q_INVOKABLE void framePresented();
    Q_INVOKABLE void simulateMessage(const QString &text);
    Q_INVOKABLE void finishLocalDemo();

    // A desktop event map: a local one belongs to the demo source, any other to the social source.
    void handleDesktopEvent(const QVariantMap &event);
    // A visit offered by its source (a local visit by the demo source).
    void showVisit(const Visit &visit);
    void cancelEvent(const QString &eventId, const QString &message);
    void setDesktopAllowed(bool allowed);
    void setSoundAllowed(bool allowed);
    void setFrameSource(QObject *window);
    // The sources of social and of local visits; each one's offered visits come to showVisit. A
    // continuation check stands in for a social source that hears no reports.
    void setSocialSource(VisitSource *source);
    void setDemoSource(VisitSource *source);
    void setContinuationCheck(ContinuationCheck check);
    void syncSimulationPlayers(const QVariantMap &simulation);
    void shutdown();

    // One step of a shown visit; the 16 ms timer runs it, and so does every accepted event.
    void tick();

signals:
    void changed();
    void receipt(const QString &eventId, const QString &kind);
    void activityFeedback(const QString &sessionId, const QString &kind);
    void simulationReceipt(const QString &eventId, const QString &kind);

private:
    bool beginVisit(const QString &actionId, bool joint);
    bool endVisit(bool notify, Visit::Outcome ending = Visit::Outcome::Closed);
    void failVisit(const QString &message);
    void report(const Visit &visit, VisitSource *source, Visit::Outcome outcome);
    void jointTick();
    void onVisitorActionFinished(const QString &actionId, const QString &eventId, const QString &generation);
    void onOwnerDanceFinished(const QString &actionId, const QString &eventId, const QString &generation);
    void onPlayerReplaced();
    void replaceSource(QPointer<VisitSource> &slot, VisitSource *source);
    void dropSimulationPlayers();
    bool isCurrentVisit(const QString &eventId, const QString &generation) const;

    class Private;
    std::unique_ptr<Private> d;
};
