#pragma once

#include "journey/growthtypes.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DesktopActions;
class InputIdleSource;
class LocalBusiness;
class PetSceneController;
class PetWindowController;
class PreviewApplication;
class PreviewPreferences;
namespace PetSocial {
class SocialClient;
}

// The companion journey as QML sees it (context property companionJourney). Owns the growth engine
// of the current profile and is the only code that feeds it: once a second and on every change of
// the models it watches it builds the journey's context and activity flags, turns touches, completed
// runs, breathing sessions and confirmed reminders into interaction records, proposes invitations
// and starts the chosen activity. GUI thread only; never throws to QML.
class JourneyController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap journey READ journey NOTIFY changed)
    // The journey's memories as a list model: a memory deleted or added changes its one row.
    Q_PROPERTY(QAbstractItemModel *memoryModel READ memoryModel CONSTANT)
    Q_PROPERTY(QVariantMap invitation READ invitation NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY changed)
    Q_PROPERTY(bool desktopSurfaceAvailable READ desktopSurfaceAvailable WRITE setDesktopSurfaceAvailable
                   NOTIFY changed)

public:
    using IdleClock = std::function<bool()>;

    static constexpr int TimerIntervalMs = 1000;
    static constexpr int InvitationTimeoutMs = 30000;
    // A completion is trusted only while the state it relies on was refreshed this recently.
    static constexpr qint64 FreshRefreshMs = 3000;
    static constexpr qint64 TypingWindowMs = 10000;

    // The collaborators are not owned and must outlive this object. An empty idle clock means the
    // desktop's own idle time (idleClockFor a new source).
    JourneyController(const QString &journeyDirectory, const QString &profileId, PreviewApplication *application,
                      LocalBusiness *business, DesktopActions *actions, PetSocial::SocialClient *social,
                      PetSceneController *scene, PetWindowController *petWindow, PreviewPreferences *preferences,
                      const mipo::growth::Clocks &clocks = {}, bool startTimer = true, QObject *parent = nullptr,
                      IdleClock idleClock = {});
    ~JourneyController() override;

    // The user counts as briefly idle after at least a minute without input, but not once away for
    // five minutes or more; an unreadable idle time is not idle.
    static bool isBrieflyIdle(std::optional<quint64> idleMilliseconds);
    static IdleClock idleClockFor(std::shared_ptr<InputIdleSource> source);

    QVariantMap journey() const;
    QAbstractItemModel *memoryModel() const;
    QVariantMap invitation() const;
    QString feedback() const;
    bool desktopSurfaceAvailable() const;
    void setDesktopSurfaceAvailable(bool available);

    Q_INVOKABLE void setPanelActive(bool active);
    Q_INVOKABLE bool setPreferences(const QString &company, const QString &activity);
    Q_INVOKABLE bool setMemoryEnabled(bool enabled);
    Q_INVOKABLE bool forgetMemories(bool confirmed);
    Q_INVOKABLE bool deleteMemory(const QString &id, const QString &generation);
    Q_INVOKABLE bool setDesktopInvitationsEnabled(bool enabled);
    Q_INVOKABLE bool setInvitationsEnabled(bool enabled);
    Q_INVOKABLE bool resetJourney(bool confirmed);
    Q_INVOKABLE void acceptInvitation(const QString &id, const QString &choice, const QString &generation);
    Q_INVOKABLE void invitationDisplayed(const QString &id, const QString &generation, const QString &surface);
    Q_INVOKABLE void dismissInvitation();
    Q_INVOKABLE void startCalm();

    // Before the profile files are replaced: nothing is recorded until a rebind succeeds.
    void suspend();
    // After the profile directory changed; false when the journey there cannot be used.
    bool rebindProfile(const QString &journeyDirectory, const QString &profileId);
    // At application quit; final.
    void shutdown();

    // The refresh and the timer tick, also for tests that leave the timer stopped.
    void refresh();
    void onTimer();

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void changed();

private:
    class Private;
    std::unique_ptr<Private> d;
};
