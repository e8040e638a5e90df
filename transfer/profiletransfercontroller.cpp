/*
 * Holds the controller's shared request state and the core backup paths. Every asynchronous action
 * bumps requestGeneration before it starts and captures that value in its callback; isStale
 * rejects the answer once the value moved on, closing is set or a restart is pending. Restoring a
 * backup is a preview then a confirm: the preview keeps the file, its digest, the account
 * generation, the selection record and the profile selection snapshot, and the confirm inspects
 * the file again and compares digest and generation before restoring. After a restore or a profile
 * return succeeds, restartRequired blocks further selection changes until restartForSelection
 * calls the restart hook.
 */
#include "transfer/profiletransfercontroller.h"

#include "actions/desktopactions.h"
#include "app/dialogprovider.h"
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "storage/identity.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "storage/profilelayout.h"
#include "storage/storagepaths.h"
#include "transfer/transferstate.h"
#include "social/authenticatedaccount.h"
#include "social/socialclient.h"
#include "tools/localtools.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace {

const QString kCoreFilter = QStringLiteral("咪珀备份 (*.json)");

const QString kGuestSummary = QStringLiteral(
    "将恢复到全新的本机档案，重启后采用备份中的原宠物、偏好、养成和旅程。当前档案完整保留，可切回；登录凭据与电脑权限不导入。");
const QString kAccountSummary = QStringLiteral(
    "账号备份会恢复到独立副本，重新验证原账号和宠物后才启用养成、快捷入口与旅程。当前设备偏好与游客身份不覆盖，"
    "原偏好保存在备份副本内；登录凭据、文件绑定和电脑权限不导入。未登录时只能保存隔离副本。");

// A prefix ending in a full-width colon takes the failing step's detail right after it.
QString withDetail(const QString &prefix, const QString &detail)
{
    return prefix + detail;
}

} // namespace

namespace ProfileTransfer {

bool isLowerUuid(const QString &text)
{
    return Identity::hasLowerUuidForm(text);
}

bool makeOwnerFolder(const QString &root, const QString &path)
{
    // Only the Ok result counts; every other FolderCheck value is a failure.
    return StoragePaths::makePrivateFolders(root, path) == StoragePaths::FolderCheck::Ok;
}

} // namespace ProfileTransfer

ProfileTransferController::ProfileTransferController(const QString &profileDirectory, PreviewPreferences *preferences,
                                                     LocalBusiness *business, LocalTools *tools,
                                                     DesktopActions *desktopActions, PetSocial::SocialClient *social,
                                                     ProfileWriterLock *hostLock, QObject *parent,
                                                     JourneyController *journey,
                                                     PetMigration::ProfileSelection *selection,
                                                     std::shared_ptr<PetApp::DialogProvider> dialogs)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Cleaned once, so later joins with '/' and the host lock's owns check all see one form of the
    // path.
    d->profileDirectory = QDir::cleanPath(profileDirectory);
    // Without preferences the host id is empty; the routed and journey ids start equal to it.
    d->hostProfileId = preferences ? preferences->localProfileID() : QString();
    d->routedProfileId = d->hostProfileId;
    d->journeyProfileId = d->hostProfileId;
    d->journey = journey;
    d->selection = selection;
    d->business = business;
    d->tools = tools;
    d->desktopActions = desktopActions;
    d->social = social;
    d->hostLock = hostLock;
    d->dialogs = std::move(dialogs);

    // Account changes invalidate pending requests and previews through onOwnerChanged.
    connect(social, &PetSocial::SocialClient::ownerChanged, this, &ProfileTransferController::onOwnerChanged);
    desktopActions->setOwnerSwitchHandler([this](const QString &owner, const QString &pet, QString *error) {
        QString text;
        // lastRouteError is replaced on every switch, success included; the caller's error pointer
        // may be null.
        const bool routed = route(owner, pet, &text);
        d->lastRouteError = text;
        if (error)
            *error = text;
        return routed;
    });
}

ProfileTransferController::~ProfileTransferController() = default;

void ProfileTransferController::setMayLeave(std::function<bool()> mayLeave)
{
    d->mayLeave = std::move(mayLeave);
}

void ProfileTransferController::setRestart(std::function<void()> restart)
{
    d->restart = std::move(restart);
}

QString ProfileTransferController::status() const { return d->status; }
bool ProfileTransferController::busy() const { return d->busy; }
// A preview is pending exactly while a digest is held, and clearPreview empties it.
bool ProfileTransferController::previewPending() const { return !d->previewDigest.isEmpty(); }
bool ProfileTransferController::adopted() const { return d->routeSucceeded && !d->routedSelection.isEmpty(); }
QString ProfileTransferController::summary() const { return d->summary; }
QString ProfileTransferController::previewKind() const { return d->previewKind; }
bool ProfileTransferController::canReturnAccount() const { return d->canReturnAccount; }
bool ProfileTransferController::restartRequired() const { return d->restartRequired; }
quint64 ProfileTransferController::requestGeneration() const { return d->requestGeneration; }

bool ProfileTransferController::canChangeSelection() const
{
    // Closing, a running request and a pending restart each block any selection change.
    return !d->closing && !d->busy && !d->restartRequired;
}

bool ProfileTransferController::canReturnProfile() const
{
    return d->selection && d->selection->canReturnToPrevious();
}

QString ProfileTransferController::accountGeneration() const
{
    return d->social->generation();
}

bool ProfileTransferController::hostLockOwned() const
{
    return d->hostLock && d->hostLock->owns(d->profileDirectory);
}

QString ProfileTransferController::dataRoot() const
{
    // Without a profile selection the profile directory itself serves as the data root.
    return d->selection ? d->selection->root() : d->profileDirectory;
}

void ProfileTransferController::setStatus(const QString &text)
{
    d->status = text;
    emit changed();
}

bool ProfileTransferController::isStale(quint64 generation) const
{
    // An answer is stale once shutdown began, a restart is pending, or any later request bumped
    // the counter past the captured value.
    return d->closing || d->restartRequired || d->requestGeneration != generation;
}

void ProfileTransferController::clearPreview()
{
    d->previewSource.clear();
    d->previewDigest.clear();
    d->previewGeneration.clear();
    d->previewRecord.clear();
    d->selectionSnapshot.clear();
    d->previewKind.clear();
    d->summary.clear();
}

void ProfileTransferController::cancelPreview()
{
    // Bumping first makes a validation that is still running answer into isStale and be dropped.
    ++d->requestGeneration;
    d->busy = false;
    clearPreview();
    emit changed();
}

void ProfileTransferController::onOwnerChanged()
{
    ++d->requestGeneration;
    d->busy = false;
    // The pending hash and status survive only when the account is back on the generation that was
    // pending; a pending restart also keeps its status text.
    if (accountGeneration() != d->pendingGeneration) {
        d->pendingRecordHash.clear();
        if (!d->restartRequired)
            d->status.clear();
    }
    // Validated state never carries over to another owner.
    d->validatedRecordHash.clear();
    d->validatedGeneration.clear();
    clearPreview();
    emit changed();
}

void ProfileTransferController::shutdown()
{
    ++d->requestGeneration;
    // From now on canChangeSelection and isStale refuse everything; no changed signal is emitted
    // here.
    d->closing = true;
    clearPreview();
    d->busy = false;
}

void ProfileTransferController::exportLocalBackup()
{
    // Unlike canChangeSelection this does not check restartRequired, so a backup can still be
    // exported while a restart is pending.
    if (d->closing || d->busy || !d->dialogs)
        return;
    const QString generation = accountGeneration();
    // The write refuses every existing file, so the chooser asks nothing about replacing one.
    const QString file = d->dialogs->saveNewFile(QStringLiteral("保存本机私有核心档案备份"),
                                                 QStringLiteral("mipo-core-backup.json"), kCoreFilter);
    // A file chosen while the account changed is not written.
    if (file.isEmpty() || accountGeneration() != generation)
        return;
    saveCoreBackup(file);
}

bool ProfileTransferController::saveCoreBackup(const QString &file)
{
    if (d->closing || d->busy || !d->business->writable() || !d->tools->healthy()) {
        setStatus(QStringLiteral("本机档案当前不可读写，未创建备份。"));
        return false;
    }
    // Business data is flushed before the package is built.
    d->business->flush();
    // A routed copy counts as restored only when both routed fields are set; with routedSelection
    // set and routedRestoredSelection empty, scope is the adopted copy path and the host root
    // stays the profile directory.
    const bool routedRestored = !d->routedSelection.isEmpty() && !d->routedRestoredSelection.isEmpty();
    QString scope = d->profileDirectory;
    if (!d->routedSelection.isEmpty())
        scope = accountCopyPath(routedRestored, d->routedSelection);

    CoreBackupSource source;
    source.hostRoot = routedRestored ? scope : d->profileDirectory;
    source.scopeRoot = scope;
    source.scopeProfileID = d->routedProfileId;
    source.ownerID = d->social->accountKey();
    source.petID = d->social->petId();
    if (routedRestored) {
        source.journeyRoot = scope;
        // The journey id is passed only when a journey controller exists.
        source.journeyProfileID = d->journey ? d->journeyProfileId : QString();
    }
    source.archivedPreferences = routedRestored;
    source.dataRoot = dataRoot();

    // The locks swap roles: for a restored copy the route lock guards the host root and no scope
    // lock is passed; otherwise the host lock guards the profile directory and the route lock,
    // possibly null, the scope.
    ProfileWriterLock *hostLock = routedRestored ? d->routeLock.get() : d->hostLock;
    ProfileWriterLock *scopeLock = routedRestored ? nullptr : d->routeLock.get();
    QString error;
    const std::unique_ptr<CoreBackupPackage> package = createCoreBackup(source, &error, hostLock, scopeLock);
    // The package's own digest is passed back to the write; a failure in either step is reported
    // through withDetail.
    if (!package || !package->writePackage(file, package->digest(), &error, hostLock, scopeLock)) {
        setStatus(withDetail(QStringLiteral("备份未写入："), error));
        return false;
    }
    setStatus(QStringLiteral("已保存当前宠物的本机私有核心档案备份；不含登录凭据、电脑权限或可复用的文件绑定。"));
    return true;
}

void ProfileTransferController::chooseCoreBackup()
{
    if (!canChangeSelection() || !d->dialogs)
        return;
    const QString generation = accountGeneration();
    const QString file = d->dialogs->openFile(QStringLiteral("选择核心档案备份"), QString(), kCoreFilter);
    if (file.isEmpty() || accountGeneration() != generation)
        return;
    showCoreBackupPreview(file);
}

void ProfileTransferController::showCoreBackupPreview(const QString &file)
{
    if (!canChangeSelection())
        return;
    clearPreview();
    QString error;
    const std::unique_ptr<CoreBackupPackage> package = inspectPackage(file, &error);
    if (!package) {
        setStatus(withDetail(QStringLiteral("备份未通过检查："), error));
        return;
    }
    // An empty owner id marks a guest backup, which is restored through the profile selection and
    // so needs one.
    const bool guest = package->source.ownerID.isEmpty();
    if (guest && !d->selection) {
        setStatus(QStringLiteral("当前入口未配置启动档案选择，无法采用游客备份。"));
        return;
    }
    const QByteArray record = readAccountSelection(d->social->accountKey(), d->social->petId(), &error);
    if (!error.isEmpty()) {
        setStatus(error);
        return;
    }
    QByteArray snapshot;
    if (d->selection) {
        snapshot = d->selection->snapshot(&error);
        if (!error.isEmpty()) {
            setStatus(error);
            return;
        }
    }
    // Nothing is stored until every read succeeded, so a failed preview leaves the cleared state
    // behind.
    d->previewRecord = record;
    d->selectionSnapshot = snapshot;
    d->previewSource = file;
    d->previewDigest = package->digest();
    d->previewGeneration = accountGeneration();
    d->previewKind = QStringLiteral("core");
    d->summary = guest ? kGuestSummary : kAccountSummary;
    setStatus(QStringLiteral("备份检查完成，确认后再恢复；当前资料尚未改变。"));
}

void ProfileTransferController::confirmCoreBackup()
{
    if (!canChangeSelection() || d->previewKind != QLatin1String("core") || d->previewDigest.isEmpty())
        return;
    if (accountGeneration() != d->previewGeneration) {
        cancelPreview();
        setStatus(QStringLiteral("账号已变化，请重新预览。"));
        return;
    }
    QString error;
    const std::unique_ptr<CoreBackupPackage> package = inspectPackage(d->previewSource, &error);
    // Checked before any request starts, so a file changed since the preview cancels without a
    // validation round.
    if (!package || package->digest() != d->previewDigest) {
        cancelPreview();
        setStatus(withDetail(QStringLiteral("备份已变化，请重新预览。"), error));
        return;
    }
    const bool accountOwned = !package->source.ownerID.isEmpty();
    d->busy = true;
    const quint64 generation = ++d->requestGeneration;
    // Validation runs only for an account backup while the social client has a profile; otherwise
    // apply runs at once with a null account, which for an account backup ends as an isolated
    // copy.
    if (accountOwned && !d->social->profile().isEmpty()) {
        setStatus(QStringLiteral("正在验证备份所属账号…"));
        d->social->validateAccount(this, [this, generation, accountOwned](Account account, const QString &failure) {
            applyCoreBackup(generation, accountOwned, std::move(account), failure);
        });
        return;
    }
    // Called synchronously, so the generation just taken is still current.
    applyCoreBackup(generation, accountOwned, nullptr, QString());
}

void ProfileTransferController::applyCoreBackup(quint64 generation, bool accountOwned, Account account,
                                                const QString &validationError)
{
    if (isStale(generation))
        return;
    d->busy = false;
    if (!validationError.isEmpty()) {
        setStatus(validationError);
        return;
    }
    QString error;
    const std::unique_ptr<CoreBackupPackage> package = inspectPackage(d->previewSource, &error);
    // Checked again after the validation round-trip, together with ownership of the host lock.
    if (!package || package->digest() != d->previewDigest || accountGeneration() != d->previewGeneration
        || !hostLockOwned()) {
        clearPreview();
        setStatus(withDetail(QStringLiteral("备份、账号或本机档案状态已变化，请重新预览。"), error));
        return;
    }
    // Skipped when no account came back; the null-account case is handled after the restore.
    if (accountOwned && account
        && (!PetSocial::isAccountCurrent(d->social, account) || package->source.ownerID != account->accountKey
            || package->source.petID != account->petId)) {
        setStatus(QStringLiteral("这份备份属于另一账号或宠物，未采用任何资料。"));
        return;
    }

    QString target;
    if (accountOwned) {
        const QString folder = d->profileDirectory + QLatin1Char('/') + ProfileLayout::kRestoredAccounts;
        if (!ProfileTransfer::makeOwnerFolder(dataRoot(), folder)) {
            setStatus(QStringLiteral("无法创建独立恢复目录。"));
            return;
        }
        target = folder + QLatin1Char('/') + Identity::newUuid();
    } else {
        // selection is non-null here, because the preview refuses a guest backup without one.
        target = d->selection->createManagedProfile(&error);
    }
    // An empty target fails with no restore attempted; the preview is kept, so confirm can be
    // tried again.
    if (target.isEmpty()
        || !restoreCoreBackup(*package, target, d->previewDigest, &error, PetSocial::ownerProof(d->social, account),
                              dataRoot())) {
        setStatus(withDetail(QStringLiteral("备份未启用，恢复记录保留："), error));
        return;
    }

    bool outcome = false;
    // The restore stays on disk as an isolated copy; the preview is cleared, so the backup must be
    // chosen again after sign-in.
    if (accountOwned && !account) {
        clearPreview();
        setStatus(QStringLiteral("账号备份已保存为隔离副本，尚未采用。登录原账号后可再次选择原备份恢复。"));
        return;
    }
    if (accountOwned)
        outcome = recordRestoredCopy(target, package->source.journeyProfileID, account, &error);
    else
        outcome = d->selection->selectRestoredProfile(target, d->selectionSnapshot, &error);
    clearPreview();
    if (outcome) {
        // Status is set directly so that one changed signal covers the status, the restart flag
        // and the cleared preview.
        d->restartRequired = true;
        d->status = QStringLiteral("恢复已完成，退出并重新打开后采用；当前档案完整保留。");
    } else {
        d->status = withDetail(QStringLiteral("恢复副本已保留，但未采用；当前资料保持。"), error);
    }
    emit changed();
}

void ProfileTransferController::returnPreviousProfile()
{
    if (!canChangeSelection() || !d->selection)
        return;
    QString error;
    // A snapshot error skips the return and is reported below.
    const QByteArray snapshot = d->selection->snapshot(&error);
    if (error.isEmpty() && d->selection->returnToPrevious(snapshot, &error)) {
        d->restartRequired = true;
        setStatus(QStringLiteral("已选择上一份本机档案，重新打开后生效；两份资料均保留。"));
        return;
    }
    setStatus(withDetail(QStringLiteral("未切换档案："), error));
}

void ProfileTransferController::restartForSelection()
{
    if (d->closing || d->busy || !d->restartRequired)
        return;
    // An unset mayLeave allows leaving; without a restart hook nothing happens and restartRequired
    // stays set.
    if (d->mayLeave && !d->mayLeave()) {
        setStatus(QStringLiteral("请先结束当前互动，再退出切换档案。"));
        return;
    }
    if (d->restart)
        d->restart();
}
