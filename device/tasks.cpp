/*
 * Keeps the device task record for one scope and runs two flows through it: organizing files with
 * receipts that can be restored, and a shutdown after a countdown. Each public action first builds
 * a preview, held in Private with a 120 s expiry on the steady clock. A matching confirm then
 * writes the intent to the record before it touches files or calls the executor, and writes the
 * outcome afterwards. A 250 ms timer runs tick while a preview or countdown is pending; tick
 * cancels everything on a clock jump or session change, expires previews and ends the countdown.
 * Failures set the message and emit changed, and a failed save marks the record unusable, which
 * refuses every later preview and confirm.
 */
#include "device/tasks.h"

#include "device/devicetasksrecord.h"
#include "storage/identity.h"
#include "device/organizer.h"
#include "storage/sha256hex.h"
#include "device/shutdownexecutor.h"
#include "storage/statestore.h"
#include "storage/storednames.h"
#include "storage/strictjson.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetDevice {

namespace {

// Keys shared by the stored record, the previews and the snapshot; loadRecord reads the record
// back under these same names, so renaming one changes what a stored file must contain.
const QString kReceipts = QStringLiteral("receipts");
const QString kShutdown = QStringLiteral("shutdown");
const QString kItems = QStringLiteral("items");
const QString kState = QStringLiteral("state");
const QString kMessage = QStringLiteral("message");
const QString kId = QStringLiteral("id");
const QString kKind = QStringLiteral("kind");

using ItemState = Tasks::ItemState;
using ShutdownState = Tasks::ShutdownState;

// Tells a running countdown apart from a finished request or from none; it drives hasPendingWork,
// the refusals in the preview and confirm methods, and the work tick does.
bool counting(const QVariantMap &record)
{
    return shutdownState(record) == ShutdownState::Countdown;
}

// Produces both the bytes that are saved and the bytes a loaded record must equal, so a file is
// accepted only if it re-encodes byte for byte to what was read.
QByteArray compactJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

// Turns a store status after a failed save into the user's message. TooLarge has two readings:
// overCap is true when the bytes about to be written exceed kDeviceTasksRecordCap, meaning the
// record is full; otherwise the file is treated as changed from outside. Statuses without their
// own text, Ok included, fall through to the generic not-writable text.
QString saveFailureText(StateFile::Status status, bool overCap)
{
    using StateFile::Status;
    switch (status) {
    case Status::NotDirectory:
    case Status::MakeDirectoryFailed:
        return QStringLiteral("无法创建设备任务目录。");
    case Status::Busy:
    case Status::LockFailed:
        return QStringLiteral("另一进程正在修改设备任务，操作已停止。");
    case Status::TooLarge:
        if (overCap)
            return QStringLiteral("设备任务记录已满，操作已停止。");
        return QStringLiteral("设备任务记录已被外部修改，操作已停止。");
    case Status::Changed:
    case Status::NotRegular:
    case Status::OpenFailed:
    case Status::ReadFailed:
    case Status::ReadOverCap:
        return QStringLiteral("设备任务记录已被外部修改，操作已停止。");
    case Status::OpenSaveFailed:
    case Status::PermissionsFailed:
    case Status::WriteFailed:
    case Status::SyncFailed:
    case Status::CommitFailed:
        return QStringLiteral("无法保存设备任务收据，操作已停止。");
    case Status::Link:
    case Status::DirectoryPermissionsFailed:
    case Status::Ok:
        break;
    }
    return QStringLiteral("设备任务记录不可写，操作已停止。");
}

bool isDelay(int seconds)
{
    // Only these four delays are offered; previewShutdown refuses any other number, such as 45 or
    // 0.
    return seconds == 30 || seconds == 60 || seconds == 300 || seconds == 600;
}

} // namespace

// Holds all mutable state behind Tasks: the in-memory record, which saveRecord replaces only after
// a successful write, the single pending preview with its plan and expiry, the countdown deadline,
// and the last clock readings that the continuity checks compare against.
class Tasks::Private
{
public:
    // Hashing the scope gives each scope one fixed-length file name in dir, whatever characters
    // the scope holds. The timer is parented to the owner, so Qt deletes it together with the
    // Tasks object.
    Private(Tasks *owner, const QString &dir, const QString &scope, std::shared_ptr<Organizer> organizerIn,
            std::shared_ptr<ShutdownExecutor> executorIn, Clock clockIn)
        : q(owner)
        , recordPath(QDir(dir).filePath(QStringLiteral("device-tasks-") + sha256Hex(scope.toUtf8())
                                        + QStringLiteral(".json")))
        , scopeKey(scope)
        , organizer(std::move(organizerIn))
        , executor(std::move(executorIn))
        , clock(std::move(clockIn))
        , timer(new QTimer(owner))
        , store(QFileInfo(recordPath).absoluteFilePath(), kDeviceTasksRecordCap)
    {
    }

    Tasks *q;
    // Last record known to be on disk, or the default record when no file exists.
    QVariantMap record;
    // The one pending preview; an empty map means none. A confirm must pass exactly its id.
    QVariantMap preview;
    QString recordPath;
    QString scopeKey;
    QString message;
    // Id of the receipt a restore preview was built from; confirmFiles looks the receipt up again
    // by this id.
    QString restoreReceiptId;
    std::shared_ptr<Organizer> organizer;
    std::shared_ptr<ShutdownExecutor> executor;
    // Move plan of an organizing preview. confirmFiles runs move j for receipt item j, so the
    // receipt items must come from this same plan.
    std::unique_ptr<MovePlan> plan;
    // Session taken at construction; sameSession compares the executor's current reading with it.
    SessionIdentity identity;
    Clock clock;
    QTimer *timer;
    // Steady seconds after which the preview is refused; each preview sets it to now plus 120.
    double previewExpiry = 0;
    // Steady seconds at which the countdown submits; 0 when no countdown runs.
    double deadline = 0;
    // Readings from the last tick or preview start. The next continuity check allows at most 5 s
    // (or 5000 ms) forward and nothing backward.
    double lastSteady = 0;
    qint64 lastWall = 0;
    // Cleared for good by deactivate; nothing sets it back.
    bool active = true;
    // Once false, it is never set true again in this object, so every later save and every ready()
    // check fails.
    bool recordUsable = true;
    // True while confirmFiles works through its items, so ready() refuses other actions during
    // that loop.
    bool busy = false;
    // Lock, compare-before-write and atomic owner-only replacement of the record file.
    StateStore store;

    // Seconds of the boot-time tick, which keeps counting while the machine sleeps.
    double steady() const { return double(clock.tick()) / 1000.0; }
    // Wall time in milliseconds, matching the 5000 bound in the continuity checks.
    qint64 wall() const { return clock.wall(); }

    // Sets the message and notifies, returning false so callers can write return fail(...).
    bool fail(const QString &text)
    {
        message = text;
        Q_EMIT q->changed();
        return false;
    }

    // Empty record for this scope and device user; loadRecord starts from it and keeps it when no
    // file exists.
    QVariantMap defaultRecord() const
    {
        return {{QStringLiteral("schema"), 1},
                {QStringLiteral("scope"), scopeKey},
                {QStringLiteral("deviceUser"), identity.deviceUser},
                {kReceipts, QVariantList()},
                {kShutdown, QVariantMap()}};
    }

    void loadRecord();
    bool saveRecord(QVariantMap next);

    // A change of session makes ready() false and makes the next tick cancel pending work.
    bool sameSession() const { return identity.matches(executor->sessionIdentity()); }

    // The identity is taken once, but a reading that arrives after construction is adopted until a
    // usable one is held: nothing can be pending before then, and the user and boot must not change.
    void sessionRead()
    {
        const SessionIdentity now = executor->sessionIdentity();
        // Example: a held identity that is invalid with an empty boot, and a valid reading for the
        // same deviceUser, means the reading is adopted. A reading for another deviceUser is never
        // adopted.
        if (!identity.valid && now.valid && now.deviceUser == identity.deviceUser
            && (identity.boot.isEmpty() || now.boot == identity.boot))
            identity = now;
        // Emits even when nothing was adopted, because snapshot's availability depends on
        // sameSession.
        Q_EMIT q->changed();
    }

    // Passes when, since the reference readings, the steady clock moved forward 0 to 5 s and the
    // wall clock 0 to 5000 ms. Example: with a reference of 100.0 s and 1,000,000 ms, a reading of
    // 103.2 s and 1,003,200 ms passes. A reading of 106 s fails, and so does any wall reading
    // below the reference. A suspend longer than 5 s or a change to the wall clock therefore
    // breaks continuity.
    bool clocksContinuous(double steadyReference, qint64 wallReference) const
    {
        const double s = steady();
        const qint64 w = wall();
        return std::isfinite(s) && s >= steadyReference && s <= steadyReference + 5.0 && w >= wallReference
            && w <= wallReference + 5000;
    }

    // Pending work is what the timer has to watch: a preview to expire or a countdown to end.
    bool hasPendingWork() const
    {
        return !preview.isEmpty() || counting(record);
    }

    // While work is pending, ready also needs continuous clocks since the last tick, so a stall is
    // caught even before the next tick runs. With nothing pending, a finite steady reading is
    // enough.
    bool ready() const
    {
        if (!active || !recordUsable || busy || !sameSession())
            return false;
        return hasPendingWork() ? clocksContinuous(lastSteady, lastWall) : std::isfinite(steady());
    }

    // Starts a preview only when ready and no countdown runs. It resets the continuity reference
    // to the current readings, so the new preview is measured from now.
    bool beginPreview()
    {
        const bool ok = ready() && !counting(record);
        // A new request drops the pending preview even when it is refused.
        clearPreview();
        if (!ok)
            return false;
        lastSteady = steady();
        lastWall = wall();
        return std::isfinite(lastSteady);
    }

    // Resets every part of the preview together, then lets updateTimer stop the timer if nothing
    // else is pending.
    void clearPreview()
    {
        plan.reset();
        preview.clear();
        restoreReceiptId.clear();
        previewExpiry = 0;
        updateTimer();
    }

    // Starts the timer only when it is not already running, so each change does not restart the
    // 250 ms cadence.
    void updateTimer()
    {
        if (active && recordUsable && hasPendingWork()) {
            if (!timer->isActive())
                timer->start();
        } else {
            timer->stop();
        }
    }

    // Copy of the record with only the shutdown state replaced; the other shutdown fields, such as
    // id, seconds and boot, are kept. The caller decides whether to save it.
    QVariantMap withShutdownState(ShutdownState state) const
    {
        QVariantMap next = record;
        QVariantMap shutdown = next.value(kShutdown).toMap();
        shutdown.insert(kState, Tasks::name(state));
        next.insert(kShutdown, shutdown);
        return next;
    }

    void cancel();
    void tick();
    void endCountdown(double now);
};

// Runs once at construction. Every failure leaves the default record in memory and recordUsable
// false, which blocks all saves so the file on disk stays as it was found.
void Tasks::Private::loadRecord()
{
    record = defaultRecord();
    // Checked before any read, so a path that pathFreeOfLinks rejects is never opened.
    if (!pathFreeOfLinks(recordPath)) {
        recordUsable = false;
        fail(QStringLiteral("设备任务记录路径包含链接，已停用。"));
        return;
    }
    const StateFile::ReadResult read = store.load();
    // No file yet is the normal first run: the default record stays, and the first save creates
    // the file.
    if (read.status == StateFile::Status::Ok && !read.exists)
        return;

    QVariantMap loaded;
    bool accepted = false;
    // An existing but empty file, or any read status other than Ok, counts as not verifiable.
    if (read.status == StateFile::Status::Ok && !read.bytes.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = parseJsonWithinBounds(read.bytes, kDeviceTasksRecordBounds, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            loaded = document.object().toVariantMap();
            // Only the exact compact form is accepted, so hand-edited files are refused.
            accepted = validateDeviceTasksRecord(loaded) && compactJson(loaded) == read.bytes
                && loaded.value(QStringLiteral("scope")).toString() == scopeKey
                && loaded.value(QStringLiteral("deviceUser")).toString() == identity.deviceUser;
        }
    }
    if (!accepted) {
        recordUsable = false;
        fail(QStringLiteral("设备任务记录无法验证，已保留原文件并停用。"));
        return;
    }
    record = loaded;

    // Settle what an earlier run left unfinished: a countdown never survives a restart, a request
    // being submitted is never submitted again, and a request belongs to one boot.
    QVariantMap settled = record;
    QVariantMap shutdown = settled.value(kShutdown).toMap();
    const std::optional<ShutdownState> state = Tasks::shutdownStateNamed(shutdown.value(kState).toString());
    // Example: a record left in countdown loads as cancelled and one left in submitting loads as
    // unknown, so neither reaches the executor again.
    if (state == ShutdownState::Countdown)
        shutdown.insert(kState, Tasks::name(ShutdownState::Cancelled));
    else if (state == ShutdownState::Submitting)
        shutdown.insert(kState, Tasks::name(ShutdownState::Unknown));
    // A request saved under another boot is dropped, leaving an empty shutdown map.
    if (shutdown.value(QStringLiteral("boot")).toString() != identity.boot)
        shutdown.clear();
    settled.insert(kShutdown, shutdown);

    QVariantList receipts = settled.value(kReceipts).toList();
    // An item caught mid-move is marked unknown with a note, because the record cannot tell
    // whether the move happened.
    for (QVariant &receiptValue : receipts) {
        QVariantMap receipt = receiptValue.toMap();
        QVariantList items = receipt.value(kItems).toList();
        for (QVariant &itemValue : items) {
            QVariantMap item = itemValue.toMap();
            const std::optional<ItemState> itemState = Tasks::itemStateNamed(item.value(kState).toString());
            if (itemState == ItemState::Moving || itemState == ItemState::Restoring) {
                item.insert(kState, Tasks::name(ItemState::Unknown));
                item.insert(kMessage, QStringLiteral("上次操作中断；请在文件管理器核实，禁止自动重试。"));
                itemValue = item;
            }
        }
        receipt.insert(kItems, items);
        receiptValue = receipt;
    }
    settled.insert(kReceipts, receipts);

    // Writes only when settling changed something; on success, record becomes the settled copy.
    if (settled != record)
        saveRecord(settled);
    // Checked on record as it stands after that save, so the message reflects the settled state
    // when the save succeeded.
    if (shutdownInFlight(record))
        message = QStringLiteral("上次请求已提交或结果未知。本次启动不重试；请通过系统界面核实。");
}

// Takes next by value so it can be moved into record. The in-memory record changes only after the
// store reports Ok and is otherwise left untouched. Every failure disables the record for the rest
// of this object's life.
bool Tasks::Private::saveRecord(QVariantMap next)
{
    // The link check is repeated on every save, not only at load.
    if (!recordUsable || !pathFreeOfLinks(recordPath)) {
        recordUsable = false;
        return fail(QStringLiteral("设备任务记录不可写，操作已停止。"));
    }
    const QByteArray bytes = compactJson(next);
    const StateFile::Status status = store.save(bytes);
    if (status == StateFile::Status::Ok) {
        record = std::move(next);
        return true;
    }
    recordUsable = false;
    // Comparing bytes.size() with the cap tells saveFailureText whether the write itself was too
    // large.
    return fail(saveFailureText(status, bytes.size() > kDeviceTasksRecordCap));
}

// Drops the preview and, if a countdown runs, moves it to cancelled. It emits changed in every
// case, so the public cancel always notifies.
void Tasks::Private::cancel()
{
    clearPreview();
    if (counting(record)) {
        const QVariantMap cancelled = withShutdownState(ShutdownState::Cancelled);
        // The countdown stops in memory even when the record cannot take it.
        if (!saveRecord(cancelled))
            record.insert(kShutdown, cancelled.value(kShutdown));
        deadline = 0;
        message = QStringLiteral("关机倒计时已取消。");
    }
    updateTimer();
    Q_EMIT q->changed();
}

// Runs every 250 ms while work is pending. Continuity is checked first, so a jump cancels before
// an expired preview or a due countdown is acted on. The references are updated on every tick, so
// each check covers only the gap since the previous one.
void Tasks::Private::tick()
{
    if (!active || !hasPendingWork()) {
        timer->stop();
        return;
    }
    // An executor that reads the session in the background gets its next reading in by a later tick.
    executor->refresh();
    const double s = steady();
    const qint64 w = wall();
    // Same bounds as clocksContinuous, plus the session check. It is computed inline because the
    // references are overwritten just below.
    const bool continuous = std::isfinite(s) && s >= lastSteady && s <= lastSteady + 5.0 && w >= lastWall
        && w <= lastWall + 5000 && sameSession();
    lastSteady = s;
    lastWall = w;
    if (!continuous) {
        cancel();
        // Set after cancel, so this text replaces the one cancel sets.
        message = QStringLiteral("会话变化或应用长时间挂起，任务已取消。");
        Q_EMIT q->changed();
        return;
    }
    // Example: a preview made at steady 1000 s expires at 1120 s, and the first tick after that
    // clears it.
    if (!preview.isEmpty() && s > previewExpiry) {
        clearPreview();
        message = QStringLiteral("预览已过期。");
        Q_EMIT q->changed();
    }
    if (counting(record))
        endCountdown(s);
}

// Called on each tick while counting. Before the deadline it only notifies, so the panel refreshes
// the seconds left. At the deadline it first saves submitting, so an interruption during submit is
// settled as unknown at the next load. It then submits once and saves the outcome.
void Tasks::Private::endCountdown(double now)
{
    if (now < deadline) {
        Q_EMIT q->changed();
        return;
    }
    const double steadyReference = steady();
    const qint64 wallReference = wall();
    // If submitting cannot be recorded, nothing is submitted, and cancel keeps the countdown
    // stopped in memory.
    if (!saveRecord(withShutdownState(ShutdownState::Submitting))) {
        cancel();
        deadline = 0;
        return;
    }
    // With the state no longer countdown, updateTimer stops the timer unless a preview is pending.
    updateTimer();
    // Continuity is measured against readings taken before the save, so a suspend during the save
    // blocks the submit.
    if (sameSession() && active && clocksContinuous(steadyReference, wallReference)) {
        // The one place a shutdown is requested; the state has left "countdown", so never twice.
        QString explanation;
        const bool accepted = executor->submit(identity, explanation);
        // A refused submit is stored as unknown, together with the executor's explanation.
        QVariantMap next = withShutdownState(accepted ? ShutdownState::Submitted : ShutdownState::Unknown);
        QVariantMap shutdown = next.value(kShutdown).toMap();
        shutdown.insert(kMessage, explanation);
        next.insert(kShutdown, shutdown);
        const bool saved = saveRecord(next);
        deadline = 0;
        if (!saved)
            message = QStringLiteral("请求结果未能保存，结果未知；不会重试。");
        else if (accepted)
            message = QStringLiteral("请求已提交给系统，尚不能确认已关机。后续取消请使用系统界面。");
        else
            message = QStringLiteral("系统未确认接受请求，结果待核实且不会重试：") + explanation;
        Q_EMIT q->changed();
        return;
    }
    // The request was not sent, so the record says cancelled; the message below replaces any text
    // a failed save set.
    saveRecord(withShutdownState(ShutdownState::Cancelled));
    deadline = 0;
    message = QStringLiteral("保存期间会话变化或长时间挂起，未提交关机请求。");
    Q_EMIT q->changed();
}

// Order matters. The identity is read before loadRecord, which compares the stored deviceUser and
// boot with it. The clock references are taken after loading, so the first tick measures from
// here. The observer is attached last, once everything sessionRead uses is set up.
Tasks::Tasks(const QString &dir, const QString &scopeKey, std::shared_ptr<Organizer> organizer,
             std::shared_ptr<ShutdownExecutor> executor, Clock clock, QObject *parent)
    : QObject(parent)
{
    if (!organizer)
        throw std::invalid_argument("Device tasks need an organizer");
    if (!executor)
        throw std::invalid_argument("Device tasks need a shutdown executor");
    d = std::make_unique<Private>(this, dir, scopeKey, std::move(organizer), std::move(executor), std::move(clock));
    d->identity = d->executor->sessionIdentity();
    d->loadRecord();
    d->lastSteady = d->steady();
    d->lastWall = d->wall();
    d->timer->setInterval(250);
    connect(d->timer, &QTimer::timeout, this, [this] { d->tick(); });
    d->executor->setObserver([this] { d->sessionRead(); });
}

// Deactivates first, so a running countdown is saved as cancelled. Then it detaches the observer,
// because the executor is shared and may outlive this object.
Tasks::~Tasks()
{
    if (d->active)
        deactivate();
    d->executor->setObserver({});
}

// Refusals are checked in order: session or countdown, platform support, receipt count, then
// planning. Any refusal leaves no preview, since beginPreview has already cleared it.
QVariantMap Tasks::previewOrganize(const QStringList &files, const QString &targetFolder)
{
    if (!d->beginPreview()) {
        d->fail(QStringLiteral("当前设备会话不可用，或关机正在倒计时。"));
        return {};
    }
    if (!d->organizer->supported()) {
        d->fail(QStringLiteral("此平台暂不支持按稳定文件身份整理；请使用系统文件管理器。"));
        return {};
    }
    // At 50 stored receipts no new organizing starts; restoring from existing receipts is still
    // allowed.
    if (d->record.value(kReceipts).toList().size() >= 50) {
        d->fail(QStringLiteral("整理收据已达 50 份，本版不再开始新的整理。"));
        return {};
    }
    QString error;
    d->plan = d->organizer->planOrganize(files, targetFolder, error);
    if (!d->plan) {
        d->fail(error);
        return {};
    }
    // The preview lives for 120 s of steady time, and its items come from the plan so confirmFiles
    // can pair item j with move j.
    d->previewExpiry = d->steady() + 120;
    d->preview = {{kId, Identity::newUuid()}, {kKind, QStringLiteral("files")}, {kItems, d->plan->items()}};
    d->updateTimer();
    Q_EMIT changed();
    return d->preview;
}

// Offers only items that were moved or ended in conflict; unknown, refused and planned items are
// left for manual checking.
QVariantMap Tasks::previewRestore(const QString &receiptId)
{
    if (!d->beginPreview())
        return {};
    const QVariantList receipts = d->record.value(kReceipts).toList();
    const auto receipt = std::find_if(receipts.cbegin(), receipts.cend(), [&](const QVariant &value) {
        return value.toMap().value(kId).toString() == receiptId;
    });
    if (receipt == receipts.cend()) {
        d->fail(QStringLiteral("整理收据不存在。"));
        return {};
    }
    QVariantList items;
    for (const QVariant &item : receipt->toMap().value(kItems).toList()) {
        const std::optional<ItemState> state = itemStateNamed(item.toMap().value(kState).toString());
        if (state == ItemState::Moved || state == ItemState::Conflict)
            items.append(item);
    }
    if (items.isEmpty()) {
        d->fail(QStringLiteral("没有可核实撤回的项目；未知结果须手动核实。"));
        return {};
    }
    // The receipt's id is kept rather than its index, since confirmFiles finds the receipt again
    // by id.
    d->restoreReceiptId = receiptId;
    d->previewExpiry = d->steady() + 120;
    d->preview = {{kId, Identity::newUuid()}, {kKind, QStringLiteral("restore")}, {kItems, items}};
    d->updateTimer();
    Q_EMIT changed();
    return d->preview;
}

// Carries out the pending preview one item at a time. For each item it saves moving or restoring
// before acting and the outcome after, so an interruption leaves at most one item in between,
// which the next load marks unknown. It stops at the first failed save, session change, clock jump
// or expiry, but a move that merely fails does not stop the loop.
bool Tasks::confirmFiles(const QString &previewId)
{
    const QString kind = d->preview.value(kKind).toString();
    const bool restoring = kind == QLatin1String("restore");
    // Any mismatch also clears the preview, so a stale id cannot be tried again.
    if (!d->ready() || previewId.isEmpty() || previewId != d->preview.value(kId).toString()
        || d->steady() > d->previewExpiry || (kind != QLatin1String("files") && !restoring)) {
        d->clearPreview();
        return d->fail(QStringLiteral("整理预览已失效，请重新选择。"));
    }

    QVariantList receipts = d->record.value(kReceipts).toList();
    qsizetype receiptIndex = -1;
    if (restoring) {
        for (qsizetype i = 0; i < receipts.size() && receiptIndex < 0; ++i) {
            if (receipts.at(i).toMap().value(kId).toString() == d->restoreReceiptId)
                receiptIndex = i;
        }
        if (receiptIndex < 0) {
            d->clearPreview();
            return d->fail(QStringLiteral("整理收据已失效。"));
        }
    } else {
        // The new receipt reaches the disk with the first item's intent.
        receipts.append(QVariantMap{
            {kId, Identity::newUuid()},
            {QStringLiteral("created"), d->clock.wallIso()},
            {kItems, d->plan->items()}});
        receiptIndex = receipts.size() - 1;
    }
    QVariantMap receipt = receipts.at(receiptIndex).toMap();
    QVariantList items = receipt.value(kItems).toList();

    d->busy = true;
    bool result = true;
    for (qsizetype j = 0; j < items.size(); ++j) {
        QVariantMap item = items.at(j).toMap();
        const std::optional<ItemState> state = itemStateNamed(item.value(kState).toString());
        // In a restore, only items still moved or in conflict are acted on; the others keep their
        // state.
        if (restoring && state != ItemState::Moved && state != ItemState::Conflict)
            continue;
        // Checked before each item, so a long batch stops once the 120 s window has passed.
        if (!d->active || !d->sameSession() || d->steady() > d->previewExpiry) {
            result = false;
            break;
        }
        std::unique_ptr<MovePlan> restorePlan;
        QString restoreError;
        // A restore plan is made per item. If it cannot be made, the move below is recorded as
        // outcome 1 with the planner's error.
        if (restoring)
            restorePlan = d->organizer->planRestore(item, restoreError);

        // Writes the item back through items, receipt and receipts, so each save also carries the
        // outcomes of every earlier item.
        const auto recordWithItem = [&] {
            items[j] = item;
            receipt.insert(kItems, items);
            receipts[receiptIndex] = receipt;
            QVariantMap next = d->record;
            next.insert(kReceipts, receipts);
            return next;
        };
        // Intent first: this state is on disk before the move runs.
        item.insert(kState, name(restoring ? ItemState::Restoring : ItemState::Moving));
        const double steadyReference = d->steady();
        const qint64 wallReference = d->wall();
        if (!d->saveRecord(recordWithItem())) {
            result = false;
            break;
        }
        // Continuity is measured against readings taken before the save, as in endCountdown.
        if (!d->active || !d->sameSession() || d->steady() > d->previewExpiry
            || !d->clocksContinuous(steadyReference, wallReference)) {
            result = false;
            break;
        }

        MoveResult move;
        if (!restoring)
            move = d->plan->moveItem(int(j));
        else if (restorePlan)
            move = restorePlan->moveItem(0);
        else
            move = MoveResult{1, restoreError};

        // Outcome 0 means done and 2 means unknown; any other value is a refusal for a move or a
        // conflict for a restore.
        ItemState outcome;
        if (move.outcome == 0)
            outcome = restoring ? ItemState::Restored : ItemState::Moved;
        else if (move.outcome == 2)
            outcome = ItemState::Unknown;
        else
            outcome = restoring ? ItemState::Conflict : ItemState::Refused;
        item.insert(kState, name(outcome));
        item.insert(kMessage, move.message);
        if (!d->saveRecord(recordWithItem())) {
            result = false;
            break;
        }
        // A failed move lowers the result, and the loop goes on to the next item.
        if (move.outcome != 0)
            result = false;
    }
    d->busy = false;
    d->clearPreview();
    // A broken record takes precedence in the message, then any item that did not finish.
    if (!d->recordUsable)
        d->message = QStringLiteral("收据保存中断；保留此前意向，结果须在文件管理器核实。");
    else if (!result)
        d->message = QStringLiteral("部分项目未完成；冲突文件保持原状，未知结果请手动核实。");
    else if (restoring)
        d->message = QStringLiteral("所选项目已核实撤回。");
    else
        d->message = QStringLiteral("所选文件已核实整理；可按收据撤回。");
    Q_EMIT changed();
    return result;
}

QVariantMap Tasks::previewShutdown(int seconds)
{
    // Refuses when not ready, when a countdown runs, when the executor is unavailable, when a
    // request is in flight, or for a delay other than the four allowed; one message covers all of
    // these.
    if (!d->beginPreview() || !d->executor->available() || shutdownInFlight(d->record) || !isDelay(seconds)) {
        d->fail(QStringLiteral("当前无法新建关机请求；已提交或未知结果不会重复提交。"));
        return {};
    }
    d->previewExpiry = d->steady() + 120;
    d->preview = {{kId, Identity::newUuid()},
                  {kKind, QStringLiteral("shutdown")},
                  {QStringLiteral("seconds"), seconds},
                  {QStringLiteral("device"), d->identity.device},
                  {QStringLiteral("action"), d->executor->actionText()}};
    d->updateTimer();
    Q_EMIT changed();
    return d->preview;
}

// Checks the preview again, then saves the countdown with this boot before starting it. The
// load-time settling can then cancel it after a restart or drop it after a reboot.
bool Tasks::confirmShutdown(const QString &previewId)
{
    if (!d->ready() || !d->executor->available() || shutdownInFlight(d->record)
        || counting(d->record) || previewId.isEmpty()
        || previewId != d->preview.value(kId).toString()
        || d->preview.value(kKind).toString() != QLatin1String("shutdown") || d->steady() > d->previewExpiry) {
        d->clearPreview();
        return d->fail(QStringLiteral("关机预览已失效，请重新确认。"));
    }
    const int seconds = d->preview.value(QStringLiteral("seconds")).toInt();
    QVariantMap next = d->record;
    next.insert(kShutdown, QVariantMap{{kId, previewId},
                                       {kState, name(ShutdownState::Countdown)},
                                       {QStringLiteral("seconds"), seconds},
                                       {QStringLiteral("boot"), d->identity.boot},
                                       {QStringLiteral("action"), d->executor->actionText()}});
    const double steadyReference = d->steady();
    const qint64 wallReference = d->wall();
    if (!d->saveRecord(next)) {
        d->clearPreview();
        Q_EMIT changed();
        return false;
    }
    if (!d->sameSession() || !d->active || d->steady() > d->previewExpiry
        || !d->clocksContinuous(steadyReference, wallReference)) {
        d->cancel();
        return false;
    }
    // Counts from after the save. Example: 60 seconds at steady 500 s gives a deadline of 560 s,
    // and the first tick at or past it submits.
    d->deadline = d->steady() + seconds;
    // Fresh references, so the first tick does not count the save time as a gap.
    d->lastSteady = d->steady();
    d->lastWall = d->wall();
    d->clearPreview();
    d->message = QStringLiteral("倒计时期间可取消；退出、切换账号或长时间挂起将取消。");
    Q_EMIT changed();
    return true;
}

void Tasks::cancel()
{
    d->cancel();
}

// One-way: afterwards ready() is false and tick stops the timer; a second call does nothing.
void Tasks::deactivate()
{
    if (!d->active)
        return;
    d->cancel();
    d->active = false;
    d->timer->stop();
    Q_EMIT changed();
}

// The stored text of each state comes from StoredNames; the Named functions below parse it back
// for loadRecord and snapshot.
QString Tasks::name(ItemState state)
{
    return StoredNames::name(state);
}

QString Tasks::name(ShutdownState state)
{
    return StoredNames::name(state);
}

std::optional<Tasks::ItemState> Tasks::itemStateNamed(const QString &name)
{
    return StoredNames::member<ItemState>(name);
}

std::optional<Tasks::ShutdownState> Tasks::shutdownStateNamed(const QString &name)
{
    return StoredNames::member<ShutdownState>(name);
}

QString Tasks::itemStateText(std::optional<ItemState> state)
{
    if (!state)
        return QStringLiteral("记录待核实");
    switch (*state) {
    case ItemState::Planned: return QStringLiteral("未执行");
    case ItemState::Moving: return QStringLiteral("结果待核实");
    case ItemState::Restoring: return QStringLiteral("撤回结果待核实");
    case ItemState::Moved: return QStringLiteral("已整理");
    case ItemState::Restored: return QStringLiteral("已撤回");
    case ItemState::Refused: return QStringLiteral("未移动");
    case ItemState::Conflict: return QStringLiteral("冲突：保留当前位置");
    case ItemState::Unknown: return QStringLiteral("结果未知：请手动核实");
    }
    return QStringLiteral("记录待核实");
}

QString Tasks::shutdownText(std::optional<ShutdownState> state, int remaining)
{
    if (!state)
        return QStringLiteral("尚未安排关机");
    switch (*state) {
    case ShutdownState::Countdown: return QStringLiteral("剩余 %1 秒").arg(remaining);
    case ShutdownState::Submitted: return QStringLiteral("请求已提交，尚未确认关机完成。后续取消请使用系统界面。");
    case ShutdownState::Unknown: return QStringLiteral("上次请求结果未知，不会自动重试。");
    case ShutdownState::Submitting: return QStringLiteral("请求结果待核实，不会自动重试。");
    case ShutdownState::Cancelled: return QStringLiteral("倒计时已取消");
    case ShutdownState::Failed: return QStringLiteral("请求未被接受");
    }
    return QStringLiteral("尚未安排关机");
}

// Builds the panel view without changing the record; the shutdown, receipt and item maps are
// copies extended with display fields.
QVariantMap Tasks::snapshot() const
{
    const bool ready = d->ready();
    const std::optional<ShutdownState> state = shutdownState(d->record);
    const bool counting = state == ShutdownState::Countdown;
    QVariantMap shutdown = d->record.value(kShutdown).toMap();
    int remaining = 0;
    if (counting) {
        // Remaining seconds round up: 12.3 s left shows 13. The count shows 0 only once the
        // deadline is reached, until a tick submits.
        const double left = std::ceil(d->deadline - d->steady());
        remaining = left < 1 ? 0 : int(left);
    }
    shutdown.insert(QStringLiteral("remaining"), remaining);
    // Cancel is offered during a countdown and also while a shutdown preview is pending.
    shutdown.insert(QStringLiteral("canCancel"),
                    counting || d->preview.value(kKind).toString() == QLatin1String("shutdown"));
    shutdown.insert(QStringLiteral("text"), shutdownText(state, remaining));
    QVariantList receipts = d->record.value(kReceipts).toList();
    for (QVariant &receiptValue : receipts) {
        QVariantMap receipt = receiptValue.toMap();
        QVariantList items = receipt.value(kItems).toList();
        for (QVariant &itemValue : items) {
            QVariantMap item = itemValue.toMap();
            item.insert(QStringLiteral("stateText"), itemStateText(itemStateNamed(item.value(kState).toString())));
            itemValue = item;
        }
        receipt.insert(kItems, items);
        receiptValue = receipt;
    }
    return {{QStringLiteral("supportedFiles"), d->organizer->supported()},
            {QStringLiteral("available"), ready},
            {QStringLiteral("shutdownAvailable"),
             ready && d->executor->available() && !shutdownInFlight(d->record) && !counting},
            {QStringLiteral("device"), d->identity.device},
            {QStringLiteral("action"), d->executor->actionText()},
            {QStringLiteral("preview"), d->preview},
            {kReceipts, receipts},
            {kShutdown, shutdown},
            // The buttons that need the session say why they are off where no other message stands.
            {kMessage, d->message.isEmpty() && !d->sameSession() ? d->executor->unusableReason() : d->message}};
}

} // namespace PetDevice
