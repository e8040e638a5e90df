/*
 * Keeps a small JSON selection record for each host profile, owner and pet, naming the account
 * copy that the account's data is routed to, and routes business, tools and journey data there.
 * Schema 1 names an adopted copy or none; schema 2 names a restored copy with its receipt digest,
 * journey profile and the record it replaced. Writes compare the file's bytes with the bytes
 * expected, then replace the file atomically. route reads the record, checks and locks the copy,
 * and for a restored copy first waits for an asynchronous account validation keyed by record hash,
 * account generation and route counter. retrySelectedBackup and usePreviousLocal reset or undo a
 * selection.
 */
#include "transfer/profiletransfercontroller.h"

#include "actions/desktopactions.h"
#include "business/localbusiness.h"
#include "journey/controller/journeycontroller.h"
#include "profile/profilewriterlock.h"
#include "storage/identity.h"
#include "profile/restoredscope.h"
#include "storage/profilelayout.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"
#include "storage/strictjson.h"
#include "transfer/transferstate.h"
#include "social/authenticatedaccount.h"
#include "social/socialclient.h"
#include "tools/localtools.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

namespace {

// The first three are readAccountSelection's errors: abnormal for a link, non-directory,
// non-regular or oversized file; unreadable for any other read failure; damaged for content that
// fails validation.
const QString kRecordAbnormal = QStringLiteral("旧档选择记录异常，已暂停此账号的本机资料。");
const QString kRecordUnreadable = QStringLiteral("无法读取旧档选择记录。");
const QString kRecordDamaged = QStringLiteral("旧档选择记录损坏，原文件已保留。");
const QString kSelectionChanged = QStringLiteral("档案选择已变化，请重新预览。");
const QString kSaveFailed = QStringLiteral("档案选择保存失败，原副本保留。");
const QString kAwaitingValidation = QStringLiteral("正在验证恢复档案所属账号；验证完成前资料保持隔离。");
const QString kStillRefused = QStringLiteral("所选备份尚未启用，资料检查或读取未通过。");
const QString kCopyNotOurs = QStringLiteral("这份账号资料副本属于其他用户或可被他人写入，未打开，原数据已保留。");

// A record holds at most 19 values: nine members and the nine of the record before it, one level
// down, whose own record before is empty.
constexpr JsonBounds kRecordBounds{.size = ProfileTransfer::kRecordLimit, .depth = 2, .values = 32};

// Records are written in this form, and a schema 2 file must equal compact() of its own parse byte
// for byte. QJsonObject sorts keys, so a reordered or reindented file fails.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// No record gives an empty object, whose schema reads as 0, so neither the schema 1 nor the schema
// 2 branch is taken.
QJsonObject parseObject(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QJsonObject() : parseJsonWithinBounds(bytes, kRecordBounds).object();
}

} // namespace

QString ProfileTransferController::accountSelectionPath(const QString &owner, const QString &pet) const
{
    return d->profileDirectory + QLatin1Char('/')
        + ProfileLayout::accountSelectionFile(Identity::perPetFileStem(d->hostProfileId, owner, pet));
}

// Restored and adopted copies live in separate folders, each named by its selection uuid.
QString ProfileTransferController::accountCopyPath(bool restored, const QString &uuid) const
{
    return d->profileDirectory + QLatin1Char('/') + (restored ? ProfileLayout::kRestoredAccounts : ProfileLayout::kAdoptedAccounts)
        + QLatin1Char('/') + uuid;
}

// Returns a valid record's bytes; empty bytes and no error mean there is no record; empty bytes
// with an error mean it was refused. Callers keep the returned bytes as the expected value for a
// later write.
QByteArray ProfileTransferController::readAccountSelection(const QString &owner, const QString &pet,
                                                           QString *error) const
{
    if (error)
        error->clear();
    const QString path = accountSelectionPath(owner, pet);
    // Opened without following a link and without waiting, then checked on the open file: a FIFO
    // swapped in is refused, never waited on.
    StateFile::ReadResult read;
    // The parent directory is checked first, and the file is read only when it passes.
    read.status = StateFile::checkDirectory(QFileInfo(path).absolutePath());
    if (read.status == StateFile::Status::Ok)
        read = StateFile::readBounded(path, ProfileTransfer::kRecordLimit, StateFile::ReadDigest::Skip);
    switch (read.status) {
    case StateFile::Status::Ok:
        break;
    case StateFile::Status::Link:
    case StateFile::Status::NotDirectory:
    case StateFile::Status::NotRegular:
    case StateFile::Status::TooLarge:
        if (error)
            *error = kRecordAbnormal;
        return {};
    default:
        if (error)
            *error = kRecordUnreadable;
        return {};
    }
    // A missing file is not an error: empty bytes mean no selection.
    if (!read.exists)
        return {};
    const QByteArray &bytes = read.bytes;
    QJsonParseError parse{};
    const QJsonDocument document = parseJsonWithinBounds(bytes, kRecordBounds, &parse);
    const QJsonObject record = document.object();
    const QJsonValue schema = record.value(u"schema");
    // Five members: schema plus profile, owner, pet and selected, each of which the check below
    // requires to be present and matching.
    const bool schema1 = schema.isDouble() && schema.toDouble() == 1 && record.size() == 5;
    // Nine members, with kind "core", a lowercase-uuid journeyProfile, a SHA-256 hex receipt and
    // an object previous; the byte comparison rules out any other formatting.
    const bool schema2 = schema.isDouble() && schema.toDouble() == 2 && record.size() == 9
        && record.value(u"kind") == QJsonValue(QStringLiteral("core"))
        && ProfileTransfer::isLowerUuid(record.value(u"journeyProfile").toString())
        && record.value(u"journeyProfile").isString() && record.value(u"receipt").isString() && isSha256Hex(record.value(u"receipt").toString())
        && record.value(u"previous").isObject() && compact(record) == bytes;
    const QJsonValue selected = record.value(u"selected");
    // The record must belong to this host profile, owner and pet, so a record copied over from
    // another pet reads as damaged; selected is empty or a lowercase uuid.
    const bool valid = bytes.size() <= ProfileTransfer::kRecordLimit && parse.error == QJsonParseError::NoError
        && document.isObject() && (schema1 || schema2)
        && record.value(u"profile") == QJsonValue(d->hostProfileId) && record.value(u"owner") == QJsonValue(owner)
        && record.value(u"pet") == QJsonValue(pet) && selected.isString()
        && (selected.toString().isEmpty() || ProfileTransfer::isLowerUuid(selected.toString()));
    if (!valid) {
        if (error)
            *error = kRecordDamaged;
        return {};
    }
    return bytes;
}

bool ProfileTransferController::writeRecordBytes(const QString &path, const QByteArray &bytes) const
{
    // Every write and sync is checked before the rename: a full disk keeps the old record whole.
    return StateFile::writeAtomically(path, bytes) == StateFile::Status::Ok;
}

// Fails while closing or after a restart is required, without the host lock, for a malformed uuid,
// or when the file's current bytes differ from expected. It always writes schema 1, so any schema
// 2 chain is dropped.
bool ProfileTransferController::writeAccountSelection(const QString &owner, const QString &pet,
                                                      const QString &selected, const QByteArray &expected,
                                                      QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (d->closing || d->restartRequired)
        return fail(QStringLiteral("档案切换已排队，请重新打开后再选择。"));
    if (!hostLockOwned())
        return fail(QStringLiteral("本机档案写锁已失效，未保存选择。"));
    if (!selected.isEmpty() && !ProfileTransfer::isLowerUuid(selected))
        return fail(QStringLiteral("档案目录标识无效。"));
    QString readError;
    // Any read error, a damaged record included, stops the write, so the existing file is never
    // overwritten.
    const QByteArray current = readAccountSelection(owner, pet, &readError);
    if (!readError.isEmpty())
        return fail(readError);
    if (current != expected)
        return fail(kSelectionChanged);
    const QString path = accountSelectionPath(owner, pet);
    if (!ProfileTransfer::makeOwnerFolder(dataRoot(), QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("无法保存本机档案选择。"));
    const QJsonObject record{{QStringLiteral("schema"), 1},
                             {QStringLiteral("profile"), d->hostProfileId},
                             {QStringLiteral("owner"), owner},
                             {QStringLiteral("pet"), pet},
                             {QStringLiteral("selected"), selected}};
    if (!writeRecordBytes(path, compact(record)))
        return fail(kSaveFailed);
    return true;
}

// The account must still be current and must match the session generation, account key and pet as
// the social client sees them now. The expected bytes are those captured at preview.
bool ProfileTransferController::selectAdoptedProfile(const QString &uuid, const Account &account, QString *error)
{
    if (!account || !account->stillCurrent || !account->stillCurrent()
        || accountGeneration() != account->sessionGeneration || d->social->accountKey() != account->accountKey
        || d->social->petId() != account->petId) {
        if (error)
            *error = QStringLiteral("账号验证已失效，请重新预览。");
        return false;
    }
    return writeAccountSelection(account->accountKey, account->petId, uuid, d->previewRecord, error);
}

// The record must still equal the preview bytes and the account must be current before the target
// is inspected. The schema 2 record then names the target's folder and takes its receipt from the
// inspection.
bool ProfileTransferController::recordRestoredCopy(const QString &target, const QString &journeyProfile,
                                                   const Account &account, QString *error)
{
    QString readError;
    const QByteArray old = readAccountSelection(account->accountKey, account->petId, &readError);
    if (!readError.isEmpty() || old != d->previewRecord || !PetSocial::isAccountCurrent(d->social, account)) {
        // An error the caller already set is kept.
        if (error && error->isEmpty())
            *error = readError.isEmpty() ? kSelectionChanged : readError;
        return false;
    }
    QString inspectError;
    const QJsonObject inspection = inspectRestoredScope(target, &inspectError, dataRoot());
    if (!inspectError.isEmpty()) {
        if (error)
            *error = inspectError;
        return false;
    }
    // The old record is nested as previous. If it is itself schema 2, its own previous is emptied,
    // so the depth stays at 2 as kRecordBounds demands. With no old record, previous is an empty
    // object.
    QJsonObject previous = parseObject(old);
    if (previous.value(u"schema").toDouble() == 2)
        previous.insert(QStringLiteral("previous"), QJsonObject());
    const QJsonObject record{{QStringLiteral("schema"), 2},
                             {QStringLiteral("profile"), d->hostProfileId},
                             {QStringLiteral("owner"), account->accountKey},
                             {QStringLiteral("pet"), account->petId},
                             {QStringLiteral("kind"), QStringLiteral("core")},
                             {QStringLiteral("selected"), QFileInfo(target).fileName()},
                             {QStringLiteral("receipt"), inspection.value(u"receiptDigest")},
                             {QStringLiteral("journeyProfile"), journeyProfile},
                             {QStringLiteral("previous"), previous}};
    const QString path = accountSelectionPath(account->accountKey, account->petId);
    if (!ProfileTransfer::makeOwnerFolder(dataRoot(), QFileInfo(path).absolutePath()) || !writeRecordBytes(path, compact(record)))
        return false;
    // route reads these old bytes for this path instead of the file, so routing keeps following
    // the record as it was before this write.
    d->deferredRecordPath = path;
    d->deferredRecordBytes = old;
    return true;
}

bool ProfileTransferController::route(const QString &owner, const QString &pet, QString *error)
{
    QString text;
    const auto fail = [error, &text](const QString &reason) {
        text = reason;
        if (error)
            *error = text;
        return false;
    };
    if (error)
        error->clear();
    // Reset and announced before any check, so every failure below leaves routeSucceeded false.
    d->routeSucceeded = false;
    d->canReturnAccount = false;
    if (d->journey)
        d->journey->suspend();
    emit changed();
    if (!hostLockOwned())
        return fail(QStringLiteral("本机档案写锁已失效，已停止切换资料。"));
    // Flushed before rebinding, so pending writes land in the directory being left.
    d->business->flush();

    // With no owner or an empty selection, everything stays in the host's own directory and
    // profile id.
    QString selected;
    QString profileId = d->hostProfileId;
    QString directory = d->profileDirectory;
    QString journeyDirectory = d->profileDirectory;
    QString journeyProfileId = d->hostProfileId;
    bool restored = false;
    std::unique_ptr<ProfileWriterLock> newLock;

    if (!owner.isEmpty()) {
        QString readError;
        QByteArray bytes = readAccountSelection(owner, pet, &readError);
        if (!readError.isEmpty())
            return fail(readError);
        if (accountSelectionPath(owner, pet) == d->deferredRecordPath)
            bytes = d->deferredRecordBytes;
        const QJsonObject record = parseObject(bytes);
        restored = record.value(u"schema").toDouble() == 2;
        if (!bytes.isEmpty())
            selected = record.value(u"selected").toString();
        d->canReturnAccount = !selected.isEmpty();
        emit changed();
        if (!selected.isEmpty()) {
            directory = accountCopyPath(restored, selected);
            // A copy another user owns or others may write is never opened, nor its lock made beside it.
            if (StoragePaths::checkPrivateFolders(d->profileDirectory, directory) != StoragePaths::FolderCheck::Ok)
                return fail(kCopyNotOurs);
            // For the copy already routed, the held lock is reused rather than taking a second
            // lock on the same directory.
            const bool keepLock =
                selected == d->routedSelection && d->routeLock && d->routeLock->owns(directory);
            if (!keepLock) {
                newLock = std::make_unique<ProfileWriterLock>(directory);
                QString lockError;
                // A lock failure returns before anything is rebound; the new lock is destroyed
                // with it.
                if (!newLock->tryLock(&lockError))
                    return fail(lockError);
            }
            // The hash of the record's bytes ties a validation to this exact record.
            const QString recordHash = sha256Hex(bytes);
            if (!restored) {
                QString checkError;
                // For an adopted copy, checkAdoptedCopy also supplies the profile id to route to.
                if (!checkAdoptedCopy(directory, owner, pet, &profileId, &checkError))
                    return fail(checkError.isEmpty()
                                    ? QStringLiteral("采用的旧档尚未完成或所属身份不符，原资料已保留。")
                                    : checkError);
            } else if (recordHash == d->validatedRecordHash && accountGeneration() == d->validatedGeneration) {
                QString inspectError;
                const QJsonObject inspection = inspectRestoredScope(directory, &inspectError, dataRoot());
                if (!inspectError.isEmpty())
                    return fail(inspectError);
                if (inspection.value(u"state") != QJsonValue(QStringLiteral("installed"))
                    || inspection.value(u"quarantined") != QJsonValue(false)
                    || inspection.value(u"accountScope") != QJsonValue(true)
                    || inspection.value(u"owner") != QJsonValue(owner) || inspection.value(u"pet") != QJsonValue(pet)
                    || inspection.value(u"receiptDigest") != record.value(u"receipt")
                    || inspection.value(u"journeyProfile") != record.value(u"journeyProfile"))
                    return fail(QStringLiteral("恢复档案未通过所属身份或完整性检查。"));
                profileId = inspection.value(u"profile").toString();
                journeyDirectory = directory;
                journeyProfileId = record.value(u"journeyProfile").toString();
            } else {
                const QString generation = accountGeneration();
                // One validation is queued per hash and generation pair, so repeated routes do not
                // queue it again. The zero-delay timer lets route return first, and the captured
                // counter makes the result stale once the counter moves on.
                if (d->pendingRecordHash != recordHash || d->pendingGeneration != generation) {
                    d->pendingRecordHash = recordHash;
                    d->pendingGeneration = generation;
                    const quint64 counter = ++d->routeCounter;
                    QTimer::singleShot(0, this, [this, recordHash, generation, counter, selected] {
                        startRouteValidation(recordHash, generation, counter, selected);
                    });
                }
                // Once a restart is required, the status is left as it is.
                if (!d->restartRequired) {
                    d->status = kAwaitingValidation;
                    emit changed();
                }
                // route fails until validation succeeds, so the copy's data stays isolated
                // meanwhile.
                return fail(kAwaitingValidation);
            }
        }
    }

    // Tools are rebound even when business fails, so both report their own state.
    const bool businessMoved =
        d->business->rebind(directory + QLatin1Char('/') + ProfileLayout::kBusinessFolder, profileId, owner, pet);
    const bool toolsMoved = d->tools->openProfile(directory + QLatin1Char('/') + ProfileLayout::kToolsFolder, profileId, owner, pet);
    // A new lock replaces the old route lock; with no selection the lock is released; a reused
    // lock stays.
    if (newLock)
        d->routeLock = std::move(newLock);
    else if (selected.isEmpty())
        d->routeLock.reset();
    bool journeyMoved = true;
    // The journey moves only if both moved; otherwise journeyMoved stays true and the detail comes
    // from business or tools.
    if (businessMoved && toolsMoved && d->journey) {
        journeyMoved = d->journey->rebindProfile(journeyDirectory + QLatin1Char('/') + ProfileLayout::kJourneyFolder, journeyProfileId);
        d->journeyProfileId = journeyProfileId;
    }
    // Recorded even on failure, so the lock reuse and enableSelectedBackup compare against the
    // latest attempt.
    d->routedRestoredSelection = restored ? selected : QString();
    d->routedSelection = selected;
    d->routedProfileId = profileId;
    if (businessMoved && toolsMoved && journeyMoved) {
        d->routeSucceeded = true;
        emit changed();
        return true;
    }
    d->routeSucceeded = false;
    emit changed();
    // The detail comes from the first part that failed, in the order business, tools, journey.
    const QString detail = !businessMoved ? d->business->error()
        : !toolsMoved                      ? d->tools->status()
                                           : d->journey->feedback();
    return fail(QStringLiteral("所选档案未通过读取检查，已暂停写入；请保留原文件。") + detail);
}

// A validation result counts only while not closing, with no restart required, with no newer
// counter, and for the same pending hash and generation.
bool ProfileTransferController::routeValidationApplies(const QString &recordHash, const QString &generation,
                                                       quint64 counter) const
{
    return !d->closing && !d->restartRequired && d->routeCounter == counter && d->pendingRecordHash == recordHash
        && accountGeneration() == generation;
}

void ProfileTransferController::startRouteValidation(const QString &recordHash, const QString &generation,
                                                     quint64 counter, const QString &selected)
{
    if (!routeValidationApplies(recordHash, generation, counter))
        return;
    d->social->validateAccount(this, [this, recordHash, generation, counter, selected](Account account,
                                                                                       const QString &error) {
        enableSelectedBackup(recordHash, generation, counter, selected, account, error);
    });
}

void ProfileTransferController::enableSelectedBackup(const QString &recordHash, const QString &generation,
                                                     quint64 counter, const QString &selected,
                                                     const Account &account, const QString &error)
{
    // Checked again after the asynchronous call, since any of these may have changed. Clearing the
    // pending hash lets a later route queue afresh.
    if (!routeValidationApplies(recordHash, generation, counter))
        return;
    d->pendingRecordHash.clear();
    if (!PetSocial::isAccountCurrent(d->social, account)) {
        setStatus(QStringLiteral("所选备份尚未启用，请登录原账号后重新验证。") + error);
        return;
    }
    // route's restored branch accepts the copy only for this stored hash and generation.
    d->validatedRecordHash = recordHash;
    d->validatedGeneration = generation;
    d->desktopActions->resyncOwner();
    // Tested again after resyncOwner. Success is reported only if the last route succeeded with
    // this restored selection; otherwise the last route error is appended.
    if (!d->closing && !d->restartRequired && d->routeCounter == counter && accountGeneration() == generation
        && d->validatedRecordHash == recordHash) {
        setStatus(d->routeSucceeded && d->routedRestoredSelection == selected
                      ? QStringLiteral("已启用所选备份，养成、快捷入口与旅程已恢复。")
                      : kStillRefused + d->lastRouteError);
    }
}

void ProfileTransferController::retrySelectedBackup()
{
    if (!canChangeSelection())
        return;
    // The counter bump discards any validation in flight, and clearing both hashes makes the next
    // route queue a fresh one.
    ++d->routeCounter;
    d->pendingRecordHash.clear();
    d->validatedRecordHash.clear();
    d->validatedGeneration.clear();
    d->desktopActions->resyncOwner();
    // The refusal is shown only when nothing is pending after the resync and the last route
    // failed.
    if (d->pendingRecordHash.isEmpty() && !d->routeSucceeded)
        setStatus(kStillRefused + d->lastRouteError);
}

// Acts only while a selection is routed. A schema 2 record is replaced by its nested previous
// record; any other record is replaced by an empty schema 1 selection through
// writeAccountSelection.
void ProfileTransferController::usePreviousLocal()
{
    if (!canChangeSelection() || !d->canReturnAccount)
        return;
    const QString owner = d->social->accountKey();
    if (owner.isEmpty())
        return;
    const QString pet = d->social->petId();
    QString error;
    const QByteArray current = readAccountSelection(owner, pet, &error);
    const QJsonObject record = parseObject(current);
    if (error.isEmpty() && record.value(u"schema").toDouble() == 2) {
        QJsonObject replacement = record.value(u"previous").toObject();
        // With no previous record, the replacement is an empty schema 1 selection, which routes
        // back to the host's own directory.
        if (replacement.isEmpty())
            replacement = QJsonObject{{QStringLiteral("schema"), 1},
                                      {QStringLiteral("profile"), d->hostProfileId},
                                      {QStringLiteral("owner"), owner},
                                      {QStringLiteral("pet"), pet},
                                      {QStringLiteral("selected"), QString()}};
        QString freshError;
        // Re-read under the host lock, so a record changed since the first read is not
        // overwritten.
        const bool written = hostLockOwned() && readAccountSelection(owner, pet, &freshError) == current
            && freshError.isEmpty() && writeRecordBytes(accountSelectionPath(owner, pet), compact(replacement));
        if (!written) {
            if (error.isEmpty())
                error = freshError;
            setStatus(QStringLiteral("无法切回，资料均保留。") + error);
            return;
        }
        d->validatedRecordHash.clear();
        d->validatedGeneration.clear();
    } else if (!error.isEmpty() || !writeAccountSelection(owner, pet, QString(), current, &error)) {
        setStatus(error);
        return;
    }
    // Any validation in flight is discarded and the preview is cancelled before the owner is
    // resynced.
    ++d->routeCounter;
    d->pendingRecordHash.clear();
    cancelPreview();
    d->desktopActions->resyncOwner();
    // The message depends on whether business and tools came back usable after the resync.
    setStatus(d->business->writable() && d->tools->healthy()
                  ? QStringLiteral("已切回采用旧档前的本机副本；导入资料仍保留。")
                  : QStringLiteral("原本机副本未通过读取检查，已暂停此账号资料；导入副本仍保留。"));
}
