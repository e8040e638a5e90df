#pragma once

#include "social/serverclock.h"
#include "social/socialclient.h"
#include "social/visit.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class StateStore;

namespace PetSocial {

class CredentialStore;
class PresenceVisits;

// Everything the social client holds; used on the GUI thread only (the restore thread touches
// nothing here but the store and its own result record).
class SocialClient::State
{
public:
    // One finished request.
    struct Result
    {
        QJsonObject body;    // the top-level object of the reply, empty when there is none
        QString error;       // empty on success, else a short ASCII code
        int httpStatus = 0;  // 0 without an HTTP status
        double sendTick = 0; // monotonic ms when sent
        double doneTick = 0; // monotonic ms when finished
    };
    using Handler = std::function<void(const Result &)>;
    // Whether the caller reads the body of a good reply. A call whose body is unused also takes
    // an empty body, an empty object or a 204 as success.
    enum class Body { Read, Unused };

    // The record the restore thread fills in.
    struct CredentialReadResult
    {
        QByteArray bytes;
        QString error;
    };

    State(SocialClient *owner, SocialClientSeams seams);
    ~State();

    SocialClient *owner;
    SocialClientSeams seams;
    QNetworkAccessManager *network = nullptr;
    QTimer pollTimer;
    QTimer pulseTimer;
    QTimer watchdogTimer;

    QString directory;
    QString localProfileId;
    QString localPetId;
    QString deviceId;
    QString generation;
    QString status;
    QUrl serviceUrl;
    QUrl scopeUrl;

    std::shared_ptr<CredentialStore> store;
    QPointer<QThread> restoreThread;
    bool restoringCredentials = false;
    bool credentialsLoaded = false;
    bool logoutPending = false;
    QString credentialError;

    bool registrationInviteRequired = false;
    QString pendingEmail;
    QJsonObject emailChallenge;

    QJsonObject credentials;
    QJsonObject active;
    QJsonObject profile;
    QJsonArray friends;
    QJsonArray messages;
    QJsonArray performances;
    QJsonArray activities;
    QJsonArray devices;
    QJsonArray operations;
    QJsonArray blocked;
    QJsonArray seen;
    // The lists above as QML shows them, brought up to date with each change; children of the owner.
    KeyedRowsModel *friendModel = nullptr;
    KeyedRowsModel *messageModel = nullptr;
    KeyedRowsModel *performanceModel = nullptr;
    KeyedRowsModel *activityModel = nullptr;
    KeyedRowsModel *deviceModel = nullptr;
    KeyedRowsModel *operationModel = nullptr;
    KeyedRowsModel *blockedModel = nullptr;

    bool cacheWritable = true;
    std::unique_ptr<StateStore> cacheFile;
    // The visit this client has on the desktop, and the source the scene reports it to.
    std::optional<Visit> currentDesktopEvent;
    std::unique_ptr<PresenceVisits> visits;
    QSet<QString> activeVisits;
    QSet<QString> activePerformances;
    bool localPolicyAllows = true;
    bool doNotDisturb = false;

    QString localActivityId;
    QString activityRunId;
    // Sampled from the activity commands' replies; reset when a local activity begins or ends.
    ServerClock activityClock;
    bool pulseInFlight = false;
    // The scene has danced the local activity to its end; replies until the service's verdict only
    // refresh the record and the clock, they do not bring the dance back to the desktop.
    bool localActivityDanced = false;
    quint64 localChangeCounter = 0;

    QJsonObject cloudRecord;
    QString cloudStatus;
    bool cloudBusy = false;
    bool cloudLoaded = false;
    QString cloudRequestId;

    QSet<QNetworkReply *> trackedReplies;
    QString syncGeneration;
    QString linkEpoch;
    quint64 syncCounter = 0;
    // Sampled from each applied sync.
    ServerClock syncClock;

    bool configured = false;
    bool online = false;
    bool authBusy = false;
    bool syncing = false;
    bool accountMutation = false;
    bool revocationInFlight = false;
    bool shuttingDown = false;

    // Clocks and small shared steps.
    double tick() const;
    qint64 wallNow() const;
    int requestTimeout() const { return seams.requestTimeoutMs; }
    void emitChanged();
    bool signedIn() const { return !active.isEmpty(); }
    QString me() const;
    QString token() const;
    QString petId() const;
    QString ownerId() const;
    QString accountKey() const;

    // Frame and request layer.
    void construct(const QString &directoryArgument, const QUrl &url, std::shared_ptr<CredentialStore> givenStore);
    void request(const QString &path, const QJsonObject &body, bool post, const QString &bearer, Handler handler,
                 int timeoutMs, bool survive, Body replyBody = Body::Read,
                 const JsonBounds &replyBounds = SocialClient::replyBounds);
    void requestFailed(const Result &result);
    void resetSession();
    void adoptSession(const QJsonObject &record);
    void setStatusFromError(const QString &code);
    void refresh();

    // Credential vault and stored session.
    static bool readSessionRecord(const QJsonValue &record);
    void restoreCredentials();
    void finishCredentialRestore(const CredentialReadResult &read, const QString &rememberedGeneration,
                                 const QString &rememberedToken);
    bool saveCredentials();
    // The stored record can never be opened here, so a new sign-in may take its place.
    bool mayReplaceCredentials() const { return credentialError == QLatin1String("unreadable"); }
    void flushRevocations();
    QJsonArray revocations() const;

    // Sign-in, sign-out and deletion.
    void requestCode(const QString &email, const QString &invite);
    void resetEmailChallenge();
    void verifyCode(const QString &code);
    void logout();
    void deleteAccount(const QString &confirmation);
    void revokeAtOnce(const QString &bearer, bool survive);

    // Account identity and validation.
    void validateAccount(QObject *context, AccountCallback callback);

    // Sync document and social records.
    void flush(int depth);
    void sendSync();
    void applySync(const Result &result, quint64 sentCounter, quint64 sentLocalChanges, const QString &sentCycle);
    bool isValidSyncDocument(const QJsonObject &document) const;
    QJsonObject findFriend(const QString &peerId) const;

    // Outbox and receipts.
    bool hasPendingOperation(const QString &kind, const QString &messageId) const;
    bool enqueueOperation(const QString &kind, const QJsonObject &payload);
    void outboxStep(const QJsonObject &entry, int depth);
    bool sendMessage(const QString &recipientId, const QString &text);
    bool reply(const QString &messageId, const QString &text);
    void markRead(const QString &messageId);
    bool sendPerformance(const QString &recipientId);
    void performanceReceipt(const QString &performanceId, const QString &result);
    void cancelOperation(const QString &operationId);

    // Friends, profile and device changes.
    void beginAccountMutation(const QString &reason);
    void change(const QString &path, const QJsonObject &body);

    // Cloud configuration.
    QVariantMap cloudConfiguration() const;
    void getCloudConfiguration();
    bool putCloudConfiguration(const QVariantMap &portable);
    void configurationRequest(const QString &path, const QJsonObject &body);

    // Account cache.
    QString accountCacheFile() const;
    QJsonObject accountCacheSnapshot() const;
    bool validateAccountCache(const QJsonObject &document, bool serverMode) const;
    bool writeAccountCache();
    void readAccountCache();
    bool removeAccountCache();
    void clearLocalCache();

    // Desktop presence and visits.
    static constexpr double kClockFreshMs = 3000;
    double serverNow() const { return syncClock.now(); }
    QString shownEventId() const { return currentDesktopEvent ? currentDesktopEvent->eventId : QString(); }
    bool presenceAllowed() const;
    bool canPresentMessage(const QJsonObject &record) const;
    bool canPresentPerformance(const QJsonObject &record) const;
    bool canPresentActivity(const QJsonObject &record, bool invitationOnly) const;
    Visit buildVisit(Visit::Kind kind, const QJsonObject &record) const;
    void showDesktopEvent(const Visit &visit);
    void offerArrivals(const QJsonArray &invitations, const QJsonArray &newPerformances, const QJsonArray &newMessages);
    void claimMessage(const QJsonObject &record);
    void claimPerformance(const QJsonObject &record);
    void cancelDesktopEvent(const QString &reason);
    bool canContinueEvent(const QString &eventId, const QString &eventGeneration) const;
    void closeDesktopEvent(const QString &eventId);
    void notifyDisplayed(const QString &eventId);
    void watchdogTick();
    // The watchdog runs while it has something to watch: a shown event or a local activity.
    void updateWatchdog();
    void setLocalPolicy(bool allows);
    void setDoNotDisturb(bool value);
    void shutdown();

    // Joint activities.
    double activityClockNow() const { return activityClock.now(); }
    void activityCommand(const QString &command, const QString &activityId, const QJsonObject &fields = {});
    void activityReply(const Result &result, const QString &command, const QString &activityId);
    void cancelActivity(const QString &command, const QString &reason, const QString &activityId = {});
    void endLocalActivity(const QString &reason);
    void beginLocalActivity(const QString &activityId);
    void recheckLocalActivity();
    void pulseTick();
    void inviteActivity(const QString &recipientId);
    void acceptActivity(const QString &activityId);
    void declineActivity(const QString &activityId);
    void stopActivity(const QString &activityId);
    void activityReady(const QString &activityId);
    void activityStarted(const QString &activityId);
    void activityCompleted(const QString &activityId);
};

} // namespace PetSocial
