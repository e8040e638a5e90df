/*
 * Implements the social client as a thin face over a private State: each accessor and action here
 * forwards to d, which owns the models, network manager, timers, clocks and session data.
 * Construction runs in a fixed order: State builds models and timers, the constructor stores the
 * local profile and pet ids and the visit source, then construct resolves the service address,
 * prepares the per-service folder and device record, picks the credential store and, for the
 * built-in service only, restores credentials. Failures there never escape; they leave the client
 * unconfigured with an error status. Lists are kept as JSON arrays and copied into the models by
 * emitChanged.
 */
#include "social/socialclient.h"

#include "social/authenticatedaccount.h"
#include "buildsettings.h"
#include "social/credentialvault.h"
#include "storage/identity.h"
#include "storage/strictjson.h"
#include "social/nocookies.h"
#include "storage/sha256hex.h"
#include "social/socialclientstate.h"
#include "social/presencevisits.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"
#include "storage/statestore.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkAccessManager>

#include <stdexcept>

namespace PetSocial {

namespace {

// The status before any sign-in; construct may replace it with an error text.
const QString kSignedOutStatus = QStringLiteral("未登录，离线桌宠可正常使用");
// device.json: three members of one level, a UUID the longest string; keys of its own are ignored,
// within its 1 KiB.
constexpr JsonBounds kDeviceFileBounds{.size = 1024};

// The form in which the list properties and the models take a JSON array.
QVariantList toList(const QJsonArray &array)
{
    return array.toVariantList();
}

} // namespace

// Both clocks are built from the member copy of seams, not from the parameter, which has been
// moved from.
SocialClient::State::State(SocialClient *owner, SocialClientSeams seams)
    : owner(owner)
    , seams(std::move(seams))
    , activityClock(this->seams.clock)
    , syncClock(this->seams.clock)
{
    // Keys follow the header: a friend by the nested "profile.id", a blocked peer by "peerId", the
    // rest by "id". The client is each model's parent.
    friendModel = KeyedRowsModel::withRoles<FriendRole>(QStringLiteral("profile.id"), owner);
    messageModel = KeyedRowsModel::withRoles<MessageRole>(QStringLiteral("id"), owner);
    performanceModel = KeyedRowsModel::withRoles<PerformanceRole>(QStringLiteral("id"), owner);
    activityModel = KeyedRowsModel::withRoles<ActivityRole>(QStringLiteral("id"), owner);
    deviceModel = KeyedRowsModel::withRoles<DeviceRole>(QStringLiteral("id"), owner);
    operationModel = KeyedRowsModel::withRoles<OperationRole>(QStringLiteral("id"), owner);
    blockedModel = KeyedRowsModel::withRoles<BlockedRole>(QStringLiteral("peerId"), owner);
    // A seam may supply its own network manager; either way it is reparented to the client so it
    // goes with it.
    network = this->seams.network ? this->seams.network(owner) : new QNetworkAccessManager(owner);
    network->setParent(owner);
    // With this jar no request from this manager sends or keeps a cookie.
    network->setCookieJar(new NoCookies(network));
    // Milliseconds: the poll calls refresh every 15 s, the pulse runs each second, the watchdog
    // each half second. None is started here.
    pollTimer.setInterval(15000);
    pulseTimer.setInterval(1000);
    watchdogTimer.setInterval(500);
    // A child of the client under its name, so that tests on a fake tick can fire it.
    watchdogTimer.setObjectName(QStringLiteral("watchdog"));
    watchdogTimer.setParent(owner);
    // New UUIDs for each client instance, so none matches one from an earlier instance.
    generation = Identity::newUuid();
    activityRunId = Identity::newUuid();
    syncGeneration = Identity::newUuid();
    cloudRequestId = Identity::newUuid();
    linkEpoch = Identity::newUuid();
    status = kSignedOutStatus;
    // An empty credential record: version 1, no active session, no revocations; a restore may fill
    // it.
    credentials = QJsonObject{{QStringLiteral("version"), 1},
                              {QStringLiteral("active"), QJsonValue::Null},
                              {QStringLiteral("revocations"), QJsonArray()}};
    // The client is the context, so the lambdas stop firing once it is destroyed.
    QObject::connect(&pollTimer, &QTimer::timeout, owner, [owner] { owner->refresh(); });
    QObject::connect(&watchdogTimer, &QTimer::timeout, owner, [this] { watchdogTick(); });
    QObject::connect(&pulseTimer, &QTimer::timeout, owner, [this] { pulseTick(); });
}

SocialClient::State::~State() = default;

double SocialClient::State::tick() const
{
    return double(seams.clock.tick());
}

qint64 SocialClient::State::wallNow() const
{
    return seams.clock.wall();
}

// Rebuilds every model from its JSON list, then emits changed once. Blocked ids become
// single-member rows keyed by peerId.
void SocialClient::State::emitChanged()
{
    friendModel->setRows(toList(friends));
    messageModel->setRows(toList(messages));
    performanceModel->setRows(toList(performances));
    activityModel->setRows(toList(activities));
    deviceModel->setRows(toList(devices));
    operationModel->setRows(toList(operations));
    QVariantList peers;
    for (const QJsonValue &id : std::as_const(blocked))
        peers.append(QVariantMap{{QStringLiteral("peerId"), id.toString()}});
    blockedModel->setRows(peers);
    emit owner->changed();
}

// Empty while the profile holds no string id.
QString SocialClient::State::me() const
{
    return profile.value(u"id").toString();
}

QString SocialClient::State::token() const
{
    return active.value(u"token").toString();
}

void SocialClient::State::construct(const QString &directoryArgument, const QUrl &url,
                                    std::shared_ptr<CredentialStore> givenStore)
{
    const QUrl builtIn = defaultServiceUrl();
    // An empty address means the built-in one.
    serviceUrl = url.isEmpty() ? builtIn : url;
    scopeUrl = accountScopeUrl(serviceUrl);
    const QString path = serviceUrl.path();
    // Only the built-in address counts as configured, and only if it has no user info, query or
    // fragment and its path is empty or "/". Any other address ends with status not_configured.
    configured = serviceUrl == builtIn && serviceUrl.userInfo().isEmpty() && !serviceUrl.hasQuery()
        && !serviceUrl.hasFragment() && (path.isEmpty() || path == QLatin1String("/"));
    try {
        const QFileInfo argument(directoryArgument);
        // Both ids must be lower-case UUIDs and the directory an absolute path that is not a
        // symlink; otherwise the catch below leaves the client unconfigured.
        if (!isLowerUuid(localProfileId) || !isLowerUuid(localPetId) || directoryArgument.isEmpty()
            || !argument.isAbsolute() || argument.isSymLink())
            throw std::runtime_error("scope");
        // Made 0700 whatever the umask, and one an earlier run made under a wider one is restricted.
        const StateFile::Status social = StateFile::ensureDirectory(directoryArgument);
        // A failed permission change is tolerated; any other status stops construction.
        if (social != StateFile::Status::Ok && social != StateFile::Status::DirectoryPermissionsFailed)
            throw std::runtime_error("directory");
        // The canonical path resolves symlinked parents, so one folder always yields the same
        // subfolder name.
        const QString canonical = QFileInfo(directoryArgument).canonicalFilePath();
        if (canonical.isEmpty())
            throw std::runtime_error("directory");
        // One subfolder per scope address and local profile: "social-v1-" plus the SHA-256 hex of
        // "<scope>|<profileId>", so another service or profile gets a separate store.
        directory = canonical + QStringLiteral("/social-v1-")
            + sha256Hex((scopeUrl.toString() + QLatin1Char('|') + localProfileId).toUtf8());
        const StateFile::Status folder = StateFile::ensureDirectory(directory);
        if (folder != StateFile::Status::Ok && folder != StateFile::Status::DirectoryPermissionsFailed)
            throw std::runtime_error("directory");

        StateStore deviceFile(directory + QStringLiteral("/device.json"), kDeviceFileBounds.size);
        const StateFile::ReadResult read = deviceFile.load();
        if (read.status != StateFile::Status::Ok)
            throw std::runtime_error("social storage unavailable");
        // No device file yet: a new device id is made and saved, so later runs reuse it.
        if (read.bytes.isEmpty()) {
            deviceId = Identity::newUuid();
            const QJsonObject device{{QStringLiteral("deviceID"), deviceId},
                                     {QStringLiteral("localProfileID"), localProfileId},
                                     {QStringLiteral("version"), 1}};
            if (deviceFile.save(QJsonDocument(device).toJson(QJsonDocument::Compact)) != StateFile::Status::Ok)
                throw std::runtime_error("social storage unavailable");
        } else {
            QJsonObject device;
            // The parse result is not checked on its own; the field checks below refuse any record
            // without version 1, this profile's id and a lower-case UUID device id.
            tryParseStrictJsonObject(read.bytes, &device, kDeviceFileBounds);
            if (device.value(u"version") != QJsonValue(1)
                || device.value(u"localProfileID") != QJsonValue(localProfileId)
                || !isLowerUuid(device.value(u"deviceID")))
                throw std::runtime_error("device");
            deviceId = device.value(u"deviceID").toString();
        }

        // A store passed in takes the place of the vault in this folder. Revocations are emptied
        // before any restore.
        store = givenStore ? std::move(givenStore) : std::make_shared<CredentialVault>(directory);
        credentials.insert(QStringLiteral("revocations"), QJsonArray());
        // Saved sessions are restored for the built-in service only.
        if (configured)
            restoreCredentials();
    } catch (const std::exception &) {
        configured = false;
        status = errorText(QStringLiteral("credential_store"));
    }
    // For any address but the built-in one, not_configured replaces whatever status came before, a
    // credential_store error included.
    if (serviceUrl != builtIn)
        status = errorText(QStringLiteral("not_configured"));
}

SocialClient::SocialClient(const QString &directory, const QString &localProfileId, const QString &localPetId,
                           const QUrl &serviceUrl, QObject *parent, std::shared_ptr<CredentialStore> store,
                           SocialClientSeams seams)
    : QObject(parent)
    , d(std::make_unique<State>(this, std::move(seams)))
{
    // Set before construct, which checks both.
    d->localProfileId = localProfileId;
    d->localPetId = localPetId;
    // Made before construct, so the visit source exists whether or not construction succeeds.
    d->visits = std::make_unique<PresenceVisits>(this);
    d->construct(directory, serviceUrl, std::move(store));
}

SocialClient::~SocialClient()
{
    // Shut down first, then wait for any restore thread before State and its store are destroyed.
    shutdown();
    if (d->restoreThread) {
        // The thread only reads the store; it ends on its own, and nothing may outlive the store's owner.
        d->restoreThread->wait();
        delete d->restoreThread.data();
    }
}

QUrl SocialClient::defaultServiceUrl()
{
    return QUrl(QString::fromUtf8(MipoBuild::socialBaseUrl));
}

QUrl SocialClient::accountScopeUrl(const QUrl &url)
{
    return url == defaultServiceUrl() ? QUrl(QString::fromUtf8(MipoBuild::socialScopeUrl)) : url;
}

QVariantMap SocialClient::profile() const
{
    return d->profile.toVariantMap();
}

QVariantList SocialClient::friends() const
{
    return toList(d->friends);
}

QVariantList SocialClient::messages() const
{
    return toList(d->messages);
}

QVariantList SocialClient::performances() const
{
    return toList(d->performances);
}

QVariantList SocialClient::activities() const
{
    return toList(d->activities);
}

QVariantList SocialClient::devices() const
{
    return toList(d->devices);
}

QVariantList SocialClient::operations() const
{
    return toList(d->operations);
}

QStringList SocialClient::blocked() const
{
    QStringList ids;
    for (const QJsonValue &id : d->blocked)
        ids.append(id.toString());
    return ids;
}

KeyedRowsModel *SocialClient::friendModel() const
{
    return d->friendModel;
}

KeyedRowsModel *SocialClient::messageModel() const
{
    return d->messageModel;
}

KeyedRowsModel *SocialClient::performanceModel() const
{
    return d->performanceModel;
}

KeyedRowsModel *SocialClient::activityModel() const
{
    return d->activityModel;
}

KeyedRowsModel *SocialClient::deviceModel() const
{
    return d->deviceModel;
}

KeyedRowsModel *SocialClient::operationModel() const
{
    return d->operationModel;
}

KeyedRowsModel *SocialClient::blockedModel() const
{
    return d->blockedModel;
}

QString SocialClient::ownerId() const
{
    return d->ownerId();
}

QString SocialClient::petId() const
{
    return d->petId();
}

QString SocialClient::deviceId() const
{
    return d->deviceId;
}

QString SocialClient::generation() const
{
    return d->generation;
}

QString SocialClient::status() const
{
    return d->status;
}

bool SocialClient::online() const
{
    return d->online;
}

bool SocialClient::busy() const
{
    // True during sign-in, an account change or a credential restore.
    return d->authBusy || d->accountMutation || d->restoringCredentials;
}

bool SocialClient::restoringCredentials() const
{
    return d->restoringCredentials;
}

QString SocialClient::credentialError() const
{
    return d->credentialError;
}

bool SocialClient::configured() const
{
    return d->configured;
}

bool SocialClient::doNotDisturb() const
{
    return d->doNotDisturb;
}

bool SocialClient::registrationInviteRequired() const
{
    return d->registrationInviteRequired;
}

QVariantMap SocialClient::emailChallenge() const
{
    return d->emailChallenge.toVariantMap();
}

QString SocialClient::localActivityId() const
{
    return d->localActivityId;
}

VisitSource *SocialClient::visitSource() const
{
    return d->visits.get();
}

double SocialClient::activityServerTime() const
{
    // The activity clock's estimate of the server's time.
    return d->activityClockNow();
}

QString SocialClient::accountKey() const
{
    return d->accountKey();
}

void SocialClient::validateAccount(QObject *context, AccountCallback callback)
{
    d->validateAccount(context, std::move(callback));
}

void SocialClient::setLocalPolicy(bool allows)
{
    d->setLocalPolicy(allows);
}

void SocialClient::shutdown()
{
    d->shutdown();
}

void SocialClient::resetEmailChallenge()
{
    d->resetEmailChallenge();
}

void SocialClient::requestCode(const QString &email, const QString &invite)
{
    d->requestCode(email, invite);
}

void SocialClient::requestCode(const QString &email)
{
    // The same request with an empty invite.
    d->requestCode(email, QString());
}

void SocialClient::verifyCode(const QString &code)
{
    d->verifyCode(code);
}

void SocialClient::logout()
{
    d->logout();
}

void SocialClient::retryCredentialRestore()
{
    // Ignored while shutting down or while a sign-in is running.
    if (!d->shuttingDown && !d->authBusy)
        d->restoreCredentials();
}

void SocialClient::deleteAccount(const QString &confirmation)
{
    d->deleteAccount(confirmation);
}

void SocialClient::refresh()
{
    d->refresh();
}

void SocialClient::clearLocalCache()
{
    d->clearLocalCache();
}

bool SocialClient::canContinueEvent(const QString &eventId, const QString &generation) const
{
    return d->canContinueEvent(eventId, generation);
}

void SocialClient::setDoNotDisturb(bool value)
{
    d->setDoNotDisturb(value);
}

} // namespace PetSocial
