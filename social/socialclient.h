#pragma once

#include "social/credentialstore.h"
#include "social/socialclientseams.h"
#include "storage/jsonbounds.h"
#include "storage/keyedrowsmodel.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

class VisitSource;

namespace PetSocial {

struct AuthenticatedAccount;

// The program's client of its social web service (Models.socialSession): e-mail sign-in,
// the stored session, the account's identity, sync, the outbox, friends and the cloud copy of the
// configuration. Everything works offline; status says what the client can do right now.
class SocialClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap profile READ profile NOTIFY changed)
    Q_PROPERTY(QVariantList friends READ friends NOTIFY changed)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(QVariantList performances READ performances NOTIFY changed)
    Q_PROPERTY(QVariantList activities READ activities NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QVariantList operations READ operations NOTIFY changed)
    Q_PROPERTY(QStringList blocked READ blocked NOTIFY changed)
    Q_PROPERTY(QString ownerId READ ownerId NOTIFY changed)
    Q_PROPERTY(QString petId READ petId NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString generation READ generation NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool online READ online NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool restoringCredentials READ restoringCredentials NOTIFY changed)
    Q_PROPERTY(QString credentialError READ credentialError NOTIFY changed)
    Q_PROPERTY(bool configured READ configured CONSTANT)
    Q_PROPERTY(bool doNotDisturb READ doNotDisturb WRITE setDoNotDisturb NOTIFY changed)
    Q_PROPERTY(bool registrationInviteRequired READ registrationInviteRequired NOTIFY changed)
    Q_PROPERTY(QVariantMap emailChallenge READ emailChallenge NOTIFY changed)
    Q_PROPERTY(QString localActivityId READ localActivityId NOTIFY changed)
    Q_PROPERTY(double activityServerTime READ activityServerTime NOTIFY changed)
    Q_PROPERTY(QVariantMap cloudConfiguration READ cloudConfiguration NOTIFY changed)
    // The lists again, as models whose rows change one at a time.
    Q_PROPERTY(KeyedRowsModel *friendModel READ friendModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *messageModel READ messageModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *performanceModel READ performanceModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *activityModel READ activityModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *deviceModel READ deviceModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *operationModel READ operationModel CONSTANT)
    Q_PROPERTY(KeyedRowsModel *blockedModel READ blockedModel CONSTANT)

public:
    class State;

    // A friend is keyed by its profile's id, a blocked peer by its id, every other row by its "id".
    enum class FriendRole {
        Profile = KeyedRowsModel::FirstRole,
        Status,
        RequestedBy,
        CanSend,
        CanSendActions,
        CanInvite,
        ReceiveText,
        Desktop,
        ReceiveActions,
        ReceiveInvites
    };
    Q_ENUM(FriendRole)
    enum class MessageRole { SenderName = KeyedRowsModel::FirstRole, RecipientID, Body, DeliveredAt, ReadAt };
    Q_ENUM(MessageRole)
    enum class PerformanceRole { SenderName = KeyedRowsModel::FirstRole, ReceivedAt, StartedAt, Result };
    Q_ENUM(PerformanceRole)
    enum class ActivityRole { Initiator = KeyedRowsModel::FirstRole, Recipient, Status };
    Q_ENUM(ActivityRole)
    enum class DeviceRole { Name = KeyedRowsModel::FirstRole };
    Q_ENUM(DeviceRole)
    enum class OperationRole { Kind = KeyedRowsModel::FirstRole, Failure };
    Q_ENUM(OperationRole)
    enum class BlockedRole { PeerId = KeyedRowsModel::FirstRole };
    Q_ENUM(BlockedRole)

    using AccountCallback =
        std::function<void(std::shared_ptr<const AuthenticatedAccount> account, const QString &error)>;

    // directory: the profile's "social" folder; the client keeps its files in a folder below it
    // named after the service and the local profile. An empty serviceUrl means the built-in
    // address. A null store makes the client use its own credential vault. Never throws.
    SocialClient(const QString &directory, const QString &localProfileId, const QString &localPetId,
                 const QUrl &serviceUrl, QObject *parent = nullptr, std::shared_ptr<CredentialStore> store = {},
                 SocialClientSeams seams = {});
    ~SocialClient() override;

    // Every reply is read within the reply cap and these bounds. The fullest reply, a sync document,
    // holds at most 16,758 values the service's replies name (its profile, 50 friends, 100 blocked ids,
    // 8 devices, 500 messages, 200 performances, 100 activities, 500 and 200 visits in progress), none
    // deeper than 4 and no string longer than a message body of 1,000 code points (2,000 units). The
    // service may add fields of its own, which the records keep: the bounds leave them about four times
    // the values, twice the depth and eight times the length, and refuse the rest before a tree is built.
    static constexpr JsonBounds replyBounds{.size = 4194304, .depth = 8, .values = 65536, .stringLength = 16384};
    // A cloud configuration reply holds one record, whose configuration passes the whitelist: at most
    // 47,135 values (complete preferences, a schedule of 100 off-work times and 5,000 periods with 5,000
    // dated overrides, 2,000 shortcuts of seven members and 200 groups) and no string longer than a web
    // address of 16,384 units. Its reading refuses one past the next power of two of values before it
    // builds a tree.
    static constexpr JsonBounds cloudReplyBounds{.size = replyBounds.size, .values = 65536, .stringLength = 16384};
    // An account cache holds at most 16,908 values of its own rules: 500 messages of 16 members, 200
    // performances of 16, 100 activities of 18 with two participants of six, 100 outbox entries of at
    // most eight and 1,000 seen ids, none deeper than 4. Records keep the fields the service added,
    // within the reply bounds; a record from a command reply lies one level higher there than here.
    static constexpr JsonBounds accountCacheBounds{.size = 4194304,
                                                   .depth = replyBounds.depth + 1,
                                                   .values = replyBounds.values,
                                                   .stringLength = replyBounds.stringLength};
    // The credential record holds the active session and up to eight waiting ones, each a sign-in reply
    // as the service sent it, one or two levels down; its 64 KiB bound the values.
    static constexpr JsonBounds credentialRecordBounds{.size = CredentialStore::MaxRecordBytes,
                                                       .depth = replyBounds.depth + 2,
                                                       .stringLength = replyBounds.stringLength};

    static QUrl defaultServiceUrl();
    // The scope address for the built-in service address; any other address unchanged.
    static QUrl accountScopeUrl(const QUrl &url);

    QVariantMap profile() const;
    QVariantList friends() const;
    QVariantList messages() const;
    QVariantList performances() const;
    QVariantList activities() const;
    QVariantList devices() const;
    QVariantList operations() const;
    QStringList blocked() const;
    QString ownerId() const;
    QString petId() const;
    QString deviceId() const;
    QString generation() const;
    QString status() const;
    bool online() const;
    bool busy() const;
    bool restoringCredentials() const;
    QString credentialError() const;
    bool configured() const;
    bool doNotDisturb() const;
    bool registrationInviteRequired() const;
    QVariantMap emailChallenge() const;
    QString localActivityId() const;
    double activityServerTime() const;
    QVariantMap cloudConfiguration() const;
    KeyedRowsModel *friendModel() const;
    KeyedRowsModel *messageModel() const;
    KeyedRowsModel *performanceModel() const;
    KeyedRowsModel *activityModel() const;
    KeyedRowsModel *deviceModel() const;
    KeyedRowsModel *operationModel() const;
    KeyedRowsModel *blockedModel() const;

    // "social:" + sha256Hex(scope address) + ":" + account id; empty while signed out.
    QString accountKey() const;
    // Asks the service whether the signed-in session is current on this device; calls back once on
    // the GUI thread, or never when the context goes away or the session changes first.
    void validateAccount(QObject *context, AccountCallback callback);
    void setLocalPolicy(bool allows);
    void shutdown();
    // The source of the visits this client brings to the desktop; owned by the client.
    VisitSource *visitSource() const;

    Q_INVOKABLE void resetEmailChallenge();
    Q_INVOKABLE void requestCode(const QString &email, const QString &invite);
    Q_INVOKABLE void requestCode(const QString &email);
    Q_INVOKABLE void verifyCode(const QString &code);
    Q_INVOKABLE void logout();
    Q_INVOKABLE void retryCredentialRestore();
    Q_INVOKABLE void deleteAccount(const QString &confirmation);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void updateProfile(const QString &name);
    Q_INVOKABLE void requestFriend(const QString &friendCode);
    Q_INVOKABLE void acceptFriend(const QString &peerId);
    Q_INVOKABLE void removeFriend(const QString &peerId);
    Q_INVOKABLE void blockFriend(const QString &peerId);
    Q_INVOKABLE void unblockFriend(const QString &peerId);
    Q_INVOKABLE void setFriendPermissions(const QString &peerId, bool receiveText, bool desktop, bool receiveActions);
    Q_INVOKABLE void setActivityPermission(const QString &peerId, bool enabled);
    Q_INVOKABLE void revokeDevice(const QString &deviceId);
    Q_INVOKABLE bool sendMessage(const QString &recipientId, const QString &text);
    Q_INVOKABLE bool reply(const QString &messageId, const QString &text);
    Q_INVOKABLE void markRead(const QString &messageId);
    Q_INVOKABLE bool sendPerformance(const QString &recipientId);
    Q_INVOKABLE void showMessage(const QString &messageId);
    Q_INVOKABLE void closeDesktopEvent(const QString &eventId);
    Q_INVOKABLE void notifyDisplayed(const QString &eventId);
    Q_INVOKABLE void performanceReceipt(const QString &eventId, const QString &kind);
    Q_INVOKABLE bool canContinueEvent(const QString &eventId, const QString &generation) const;
    Q_INVOKABLE void inviteActivity(const QString &recipientId);
    Q_INVOKABLE void acceptActivity(const QString &activityId);
    Q_INVOKABLE void declineActivity(const QString &activityId);
    Q_INVOKABLE void stopActivity(const QString &activityId);
    Q_INVOKABLE void stopActivity();
    Q_INVOKABLE void activityReady(const QString &activityId);
    Q_INVOKABLE void activityStarted(const QString &activityId);
    Q_INVOKABLE void activityCompleted(const QString &activityId);
    Q_INVOKABLE void activityFailed(const QString &activityId);
    Q_INVOKABLE void cancelOperation(const QString &operationId);
    Q_INVOKABLE void clearLocalCache();
    Q_INVOKABLE void getCloudConfiguration();
    Q_INVOKABLE bool putCloudConfiguration(const QVariantMap &portable);
    Q_INVOKABLE void setDoNotDisturb(bool value);

signals:
    void changed();
    void ownerChanged(const QString &ownerId, const QString &petId);
    void desktopEvent(const QVariantMap &validatedEvent);
    void desktopCancelled(const QString &eventId, const QString &reason);

private:
    std::unique_ptr<State> d;
};

} // namespace PetSocial
