#pragma once

#include "profile/breathingminutes.h"
#include "storage/clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

class QDate;
class QDateTime;
class QJsonArray;
class QJsonObject;
class QJsonValue;

// The pet's local life: development and mood, care verbs, breathing, work routine, reminder
// hooks and the practice desk, kept in one state file per profile, owner and pet.
// Lives on the GUI thread; reports failures through `writable`, `error` and bool results.
class LocalBusiness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap development READ development NOTIFY changed)
    Q_PROPERTY(QVariantMap breathing READ breathing NOTIFY changed)
    Q_PROPERTY(QVariantMap routine READ routine NOTIFY changed)
    Q_PROPERTY(QVariantMap simulation READ simulation NOTIFY changed)
    Q_PROPERTY(QVariantMap deskGeometry READ deskGeometry CONSTANT)
    Q_PROPERTY(QString mood READ mood NOTIFY changed)
    Q_PROPERTY(QString moodText READ moodText NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString generation READ generation NOTIFY changed)
    Q_PROPERTY(QString ownerId READ ownerId NOTIFY changed)
    Q_PROPERTY(QString petInstanceId READ petInstanceId NOTIFY changed)
    Q_PROPERTY(bool writable READ writable NOTIFY changed)
    Q_PROPERTY(bool breathingQuiet READ breathingQuiet NOTIFY changed)
    // The lengths a breathing exercise may have, in minutes, for the breathing window's buttons.
    Q_PROPERTY(QVariantList breathingChoices READ breathingChoices CONSTANT)

public:
    // Seconds as double; an empty callable means the system clock (uptime, Unix time).
    struct Clocks
    {
        std::function<double()> monotonic;
        std::function<double()> wall;
        bool autoStart = true;

        // Both readings, in seconds, from the program's one clock.
        static Clocks from(const Clock &clock, bool autoStart = true);
    };

    // Throws std::invalid_argument for an empty directory or an empty, over-long or NUL-bearing
    // profile or pet id. An unreadable record does not throw: `writable` and `error` tell.
    LocalBusiness(const QString &directory, const QString &profileId, const QString &petId, Clocks clocks,
                  QObject *parent = nullptr);
    LocalBusiness(const QString &directory, const QString &profileId, const QString &petId,
                  QObject *parent = nullptr);
    // Saves the record once more; emits nothing.
    ~LocalBusiness() override;

    bool flush();
    bool rebind(const QString &directory, const QString &profileId, const QString &ownerId, const QString &petId);
    void setOwnerUnavailable(const QString &ownerId, const QString &petId, const QString &errorText);

    // Event envelopes of the pet's life; applyEvent is true when accepted and saved.
    QVariantMap makeEvent(const QString &kind, const QString &origin) const;
    bool applyEvent(const QVariantMap &event);

    QVariantMap development() const;
    QVariantMap breathing() const;
    QVariantMap routine() const;
    QVariantMap simulation() const;
    // The "busy" of simulation, without building the map.
    bool deskBusy() const;
    // The practice desk's geometry for the window that draws it (PracticeDeskGeometry as a map).
    static QVariantMap deskGeometry();
    QString mood() const;
    QString moodText() const;
    QString feedback() const;
    QString error() const;
    QString generation() const;
    QString ownerId() const;
    QString petInstanceId() const;
    bool writable() const;
    bool breathingQuiet() const;
    static QVariantList breathingChoices();
    // What the desktop actions last allowed through setPolicyAllows, setAttentionEligible and
    // setReduceMotion.
    bool policyAllows() const;
    bool attentionEligible() const;
    bool reduceMotion() const;

    // sha256Hex of the compact JSON array [profileId, ownerId, petId]: the state file's base name.
    static QString fileIdFor(const QString &profileId, const QString &ownerId, const QString &petId);

    static bool checkNumber(const QJsonValue &value, double minimum, double maximum, bool integral);
    static bool validateDevelopment(const QJsonObject &development);
    static QJsonObject defaultDevelopment(double wallTime);
    static void decayDevelopment(QJsonObject &record, double seconds);
    static QString moodOf(const QJsonObject &development);
    static int dailyBudget(const QString &kind);

    static bool validateWorkPlan(const QJsonObject &plan);
    static bool validatePeriods(const QJsonValue &value);
    static bool validateOffWorkTimes(const QJsonArray &times);
    static bool checkPortableSchedule(const QVariantMap &schedule, QString *error = nullptr);
    static QJsonArray scheduleOverrides(const QJsonObject &plan, const QDate &date);
    static QString daypartLines(const QString &restKind, const QDateTime &now);

    static bool reminderKindValid(const QString &kind);
    static double ambientInterval(const QJsonObject &development);
    static QString ambientLine(const QJsonObject &development);

    // A practice-desk clip plan ("kick", "carry" or "walk"); an empty object is no plan.
    using FramePlan = QJsonObject;
    static bool validateFramePlan(const FramePlan &plan, const QString &kind);
    // Seconds a phase of a round or recovery pass lasts with that plan.
    static double stageDuration(const QString &phase, const FramePlan &plan, bool restoring);
    // Installs the desk's plans; false, changing nothing, when one fails its check. A change of a
    // plan or of the ready flag stops a running pass.
    bool setSimulationPlans(const QVariantMap &kick, const QVariantMap &carry, const QVariantMap &walk, bool ready);

    Q_INVOKABLE bool setOwner(const QString &ownerId, const QString &petId);
    Q_INVOKABLE bool touch();
    Q_INVOKABLE bool play();
    Q_INVOKABLE bool rest();
    Q_INVOKABLE bool tease();
    Q_INVOKABLE bool soothe();
    Q_INVOKABLE void setVitality(double value);
    Q_INVOKABLE void setExpressionsEnabled(bool enabled);
    Q_INVOKABLE void setGrowthPaused(bool paused);
    Q_INVOKABLE void setLessInitiative(bool enabled);
    Q_INVOKABLE bool resetDevelopment(bool explicitlyConfirmed);
    Q_INVOKABLE void setBreathingPresented(bool presented);
    Q_INVOKABLE void startBreathing(int minutes = BreathingMinutes::kDefault);
    Q_INVOKABLE bool setBreathingMinutes(int minutes);
    Q_INVOKABLE void pauseBreathing();
    Q_INVOKABLE void resumeBreathing();
    Q_INVOKABLE void resetBreathing();
    Q_INVOKABLE double breathingFramePosition(int count, int rest = 0, int peak = -1) const;
    Q_INVOKABLE bool setWorkPlan(const QVariantMap &plan);
    Q_INVOKABLE bool setOffWorkTimes(const QVariantList &times);
    Q_INVOKABLE bool applyPortableSchedule(const QVariantMap &schedule);
    Q_INVOKABLE void reminderDue(const QString &kind);
    Q_INVOKABLE void reminderPresented(const QString &kind);
    Q_INVOKABLE void reminderCompleted(const QString &kind);
    Q_INVOKABLE void reminderSnoozed(const QString &kind);
    Q_INVOKABLE void reminderDisabled(const QString &kind);
    Q_INVOKABLE void setAttentionEligible(bool eligible);
    Q_INVOKABLE void setPolicyAllows(bool allows);
    Q_INVOKABLE void setReduceMotion(bool reduce);
    Q_INVOKABLE QString previewMischief();
    Q_INVOKABLE QString previewRecovery();
    Q_INVOKABLE bool authorizeMischief(const QString &previewId);
    Q_INVOKABLE bool recoverMischief(const QString &previewId);
    Q_INVOKABLE void stopMischief();
    Q_INVOKABLE void revokeMischief();
    Q_INVOKABLE bool moveSimulationIcon(const QString &iconId, int x, int y);
    Q_INVOKABLE bool discardRecovery(bool explicitlyConfirmed);
    Q_INVOKABLE void tick();

signals:
    void changed();
    void requestAction(const QString &actionId);
    void localTouchAccepted(const QString &eventId, const QString &generation);
    void localPlayRequested(const QString &actionId);
    void breathingStarted(const QString &sessionId, const QString &generation);
    void breathingInterrupted(const QString &sessionId, const QString &generation);
    void breathingCompleted(const QString &sessionId, const QString &generation);

private:
    class Private;

    double monotonicNow() const;
    bool canTease() const;
    QString touchReply() const;
    void resetState();
    bool loadState();
    bool saveState();
    bool stopWriting();
    void catchUp();
    void evaluateRoutine();
    void setTickInterval(int milliseconds);
    // Seconds from `now` during which a tick can change nothing that is seen; 0 while it may.
    double quietSeconds(double now) const;
    void wakeTick();
    // What QML and the other models can see of the state, less the record's own running clock.
    QVariantList observableState() const;

    // Practice desk steps driven by the verbs, the reminder hooks and the tick.
    bool hasOpenRecovery() const;
    void startMischiefRound(const QString &episodeId);
    void startRecovery(double deadline);
    void stepMischief();
    void chooseNextItem(double now);
    void startItem(double now);
    void commitMove(double now);
    void restAtStage();
    bool readBackMatches(int index, const QJsonObject &moved) const;
    QVariantMap stageMap() const;

    std::unique_ptr<Private> d;
};
