/*
 * Keeps a local demo mailbox: simulated messages from one fixed sender, stored in a per-profile
 * JSON file and offered to the desktop as visits. Private holds the message list, the status text,
 * the store and two flags. enabled is switched from outside; healthy is cleared on any storage
 * problem and nothing here sets it back. Every change copies the list, edits the copy and passes
 * it to save. save validates it, locks the file, writes with a compare against the last read, and
 * only then replaces the list. setStatus emits changed, which refreshes the row model.
 */
#include "actions/offlinemailbox.h"

#include "storage/identity.h"
#include "storage/statefile.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString kSenderName = QStringLiteral("演示好友");

const QString kDirectoryUnusable = QStringLiteral("本机演示目录不可用");
const QString kUnreadable = QStringLiteral("本机演示记录不可读，原文件已保留");
const QString kIncompatible = QStringLiteral("本机演示记录不兼容，原文件已保留");
const QString kInUse = QStringLiteral("演示记录正由其它实例使用");
const QString kBecameUnusable = QStringLiteral("原记录已保留，无法保存");
const QString kChangedElsewhere = QStringLiteral("记录已被另一实例修改，请重新打开");
const QString kSaveFailed = QStringLiteral("未能保存本机演示记录");
const QString kFull = QStringLiteral("演示收件箱已满，请先清理本机记录");
const QString kSaved = QStringLiteral("只保存到本机，没有发送给真实好友");

const QString kId = QStringLiteral("id");
const QString kBody = QStringLiteral("body");
const QString kSender = QStringLiteral("senderName");
const QString kReceivedAt = QStringLiteral("receivedAt");
const QString kDisplayExpiresAt = QStringLiteral("displayExpiresAt");
const QString kDisplayedAt = QStringLiteral("displayedAt");
const QString kReadAt = QStringLiteral("readAt");
const QString kReply = QStringLiteral("reply");
const QString kRepliedAt = QStringLiteral("repliedAt");
const QString kVisitEnd = QStringLiteral("visitEnd");

// A received message may be displayed for one minute; stored records may carry a display window of
// up to two minutes.
constexpr qint64 kVisitMs = 60000;
constexpr double kMaxDisplayWindowMs = 120000;

// Times are whole milliseconds since the epoch, stored as JSON numbers.
std::optional<double> timeOf(const QJsonValue &value)
{
    // Accepts only whole, non-negative numbers up to 1e15: 1500 passes, while 1500.5, -1 and NaN
    // are rejected.
    if (!value.isDouble())
        return std::nullopt;
    const double time = value.toDouble();
    if (!std::isfinite(time) || time < 0 || time > 1e15 || std::floor(time) != time)
        return std::nullopt;
    return time;
}

// ids is shared across the whole array, so a repeated id anywhere in the file fails validation.
bool isValidMessage(const QJsonValue &value, QSet<QString> &ids)
{
    if (!value.isObject())
        return false;
    const QJsonObject message = value.toObject();
    static const QStringList keys{kId,     kBody,    kSender, kReceivedAt, kDisplayExpiresAt,
                                  kDisplayedAt, kReadAt, kReply,  kRepliedAt,  kVisitEnd};
    // The message must have exactly these ten keys, no more and no fewer.
    if (message.size() != keys.size()
        || !std::all_of(keys.cbegin(), keys.cend(), [&message](const QString &key) { return message.contains(key); }))
        return false;
    for (const QString &key : {kId, kBody, kSender, kReply, kVisitEnd}) {
        if (!message.value(key).isString())
            return false;
    }
    const QString id = message.value(kId).toString();
    if (!Identity::isUuid(id) || ids.contains(id))
        return false;
    ids.insert(id);
    const QString body = message.value(kBody).toString();
    if (body.trimmed().isEmpty() || body.size() > OfflineMailbox::MaxTextLength)
        return false;
    if (message.value(kSender).toString() != kSenderName
        || message.value(kReply).toString().size() > OfflineMailbox::MaxTextLength)
        return false;
    // An empty visit end means the visit has not ended yet.
    static const QStringList ends{QString(), QStringLiteral("closed"), QStringLiteral("expired"),
                                  QStringLiteral("failed"), QStringLiteral("read")};
    if (!ends.contains(message.value(kVisitEnd).toString()))
        return false;
    const auto received = timeOf(message.value(kReceivedAt));
    const auto expires = timeOf(message.value(kDisplayExpiresAt));
    // The display window must not run backwards or exceed two minutes: received 1000 with expiry
    // 61000 passes, with expiry 200000 fails.
    if (!received || !expires || *expires < *received || *expires - *received > kMaxDisplayWindowMs)
        return false;
    // Zero passes here and marks a display, read or reply that has not happened yet.
    return timeOf(message.value(kDisplayedAt)) && timeOf(message.value(kReadAt)) && timeOf(message.value(kRepliedAt));
}

} // namespace

class OfflineMailbox::Private
{
public:
    QString profileId;
    QString status;
    std::unique_ptr<StateStore> store;
    QVariantList messages;
    KeyedRowsModel *messageModel = nullptr;
    Clock clock;
    bool enabled = true;
    bool healthy = true;

    qint64 now() const { return clock.wall(); }
};

OfflineMailbox::OfflineMailbox(const QString &directory, const QString &profileId, QObject *parent, Clock clock)
    : VisitSource(parent)
    , d(std::make_unique<Private>())
{
    d->profileId = profileId;
    d->clock = std::move(clock);
    d->messageModel = KeyedRowsModel::withRoles<MessageRole>(QStringLiteral("id"), this);
    // Every changed signal reloads the model's rows from messages(), so status changes and
    // availability switches also refresh it.
    connect(this, &OfflineMailbox::changed, d->messageModel, [this] { d->messageModel->setRows(messages()); });
    // A folder we may not restrict to its owner still holds the owner-only file safely.
    const auto usable = [](StateFile::Status status) {
        return status == StateFile::Status::Ok || status == StateFile::Status::DirectoryPermissionsFailed;
    };
    // A failed directory check leaves no store at all, so filePath is empty and every write is
    // refused through available().
    if (directory.isEmpty() || QDir::isRelativePath(directory) || !Identity::isUuid(profileId)
        || !usable(StateFile::ensureDirectory(directory))) {
        d->healthy = false;
        d->status = kDirectoryUnusable;
        return;
    }
    // One file per profile, capped at MaxFileBytes when read through the store.
    d->store = std::make_unique<StateStore>(QDir(directory).filePath(QStringLiteral("guest-") + profileId
                                                                     + QStringLiteral(".json")),
                                            MaxFileBytes);
    load();
    // Loading emits no changed, so the model is filled once here directly.
    d->messageModel->setRows(messages());
}

OfflineMailbox::~OfflineMailbox() = default;

QVariantList OfflineMailbox::messages() const
{
    // While disabled the list reads as empty, though the stored messages are kept.
    return d->enabled ? d->messages : QVariantList();
}

KeyedRowsModel *OfflineMailbox::messageModel() const
{
    return d->messageModel;
}

QString OfflineMailbox::status() const
{
    return d->status;
}

bool OfflineMailbox::available() const
{
    return d->enabled && d->healthy;
}

QString OfflineMailbox::filePath() const
{
    return d->store ? d->store->path() : QString();
}

void OfflineMailbox::load()
{
    const StateFile::ReadResult read = d->store->load();
    // A file over the read cap is reported as incompatible, not unreadable.
    if (read.status == StateFile::Status::ReadOverCap) {
        d->healthy = false;
        d->status = kIncompatible;
        return;
    }
    if (read.status != StateFile::Status::Ok) {
        d->healthy = false;
        d->status = kUnreadable;
        return;
    }
    // A missing file is a valid empty mailbox and leaves the store healthy.
    if (!read.exists)
        return;
    QJsonParseError error;
    const QJsonDocument document = parseJsonWithinBounds(read.bytes, FileBounds, &error);
    const QJsonObject record = document.object();
    const QJsonValue schema = record.value(QStringLiteral("schema"));
    const QJsonValue messages = record.value(QStringLiteral("messages"));
    // The record must be an object with exactly three keys: schema 1, the profile id this mailbox
    // was opened for, and a fully valid message array. Any other record marks the mailbox
    // unhealthy and keeps the file untouched.
    if (error.error != QJsonParseError::NoError || !document.isObject() || record.size() != 3
        || !schema.isDouble() || schema.toDouble() != 1
        || record.value(QStringLiteral("profile")) != QJsonValue(d->profileId) || !messages.isArray()
        || !validateMessages(messages.toArray())) {
        d->healthy = false;
        d->status = kIncompatible;
        return;
    }
    d->messages = messages.toArray().toVariantList();
}

bool OfflineMailbox::validateMessages(const QJsonArray &messages)
{
    if (messages.size() > MaxMessages)
        return false;
    QSet<QString> ids;
    for (const QJsonValue &message : messages) {
        if (!isValidMessage(message, ids))
            return false;
    }
    return true;
}

void OfflineMailbox::setStatus(const QString &status)
{
    d->status = status;
    emit changed();
}

bool OfflineMailbox::save(const QVariantList &messages)
{
    const QJsonArray list = QJsonArray::fromVariantList(messages);
    // An unavailable mailbox or an invalid list is refused with no status change.
    if (!available() || !validateMessages(list))
        return false;

    StateFile::Lock lock = d->store->lock();
    // Busy means another instance holds the lock; it is reported without marking the mailbox
    // unhealthy, so a later save can try again.
    if (const StateFile::Status status = lock.tryLock(); status != StateFile::Status::Ok) {
        setStatus(status == StateFile::Status::Busy ? kInUse : kSaveFailed);
        return false;
    }
    const QString path = d->store->path();
    // The file is checked again under the lock, since it may have been replaced by a link or grown
    // past the cap since loading.
    if (StateFile::checkFile(path, MaxFileBytes) != StateFile::Status::Ok) {
        d->healthy = false;
        setStatus(kBecameUnusable);
        return false;
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("schema"), 1},
                                                       {QStringLiteral("profile"), d->profileId},
                                                       {QStringLiteral("messages"), list}})
                                 .toJson(QJsonDocument::Indented);
    // The serialised record is capped the same way as reads, so this instance never writes a file
    // it could not load again.
    if (bytes.size() > MaxFileBytes) {
        setStatus(kSaveFailed);
        return false;
    }
    switch (d->store->saveHoldingLock(bytes)) {
    case StateFile::Status::Ok:
        break;
    // The file differs from what this instance last read, so further writes would overwrite
    // another instance's changes; the mailbox stops being usable.
    case StateFile::Status::Changed:
        d->healthy = false;
        setStatus(kChangedElsewhere);
        return false;
    // The compare read the file first: these mean it can no longer be read.
    case StateFile::Status::Link:
    case StateFile::Status::NotRegular:
    case StateFile::Status::TooLarge:
    case StateFile::Status::OpenFailed:
    case StateFile::Status::ReadFailed:
    case StateFile::Status::ReadOverCap:
        d->healthy = false;
        setStatus(kBecameUnusable);
        return false;
    // Other failures leave healthy set, so later saves may still succeed.
    default:
        setStatus(kSaveFailed);
        return false;
    }
    // The in-memory list changes only after the file write succeeded.
    d->messages = list.toVariantList();
    setStatus(kSaved);
    return true;
}

int OfflineMailbox::indexOf(const QString &id) const
{
    // Linear search by id; -1 when absent.
    for (int i = 0; i < d->messages.size(); ++i) {
        if (d->messages.at(i).toMap().value(kId).toString() == id)
            return i;
    }
    return -1;
}

bool OfflineMailbox::receive(const QString &text)
{
    const QString body = text.trimmed();
    if (!available() || body.isEmpty() || body.size() > MaxTextLength)
        return false;
    // A full mailbox gets its own status; a blank or too long body is refused silently.
    if (d->messages.size() >= MaxMessages) {
        setStatus(kFull);
        return false;
    }
    const qint64 now = d->now();
    const QString id = Identity::newUuid();
    const QVariantMap message{{kId, id},
                              {kBody, body},
                              {kSender, kSenderName},
                              {kReceivedAt, now},
                              {kDisplayExpiresAt, now + kVisitMs},
                              {kDisplayedAt, 0},
                              {kReadAt, 0},
                              {kReply, QString()},
                              {kRepliedAt, 0},
                              {kVisitEnd, QString()}};
    QVariantList list = d->messages;
    // Newest messages go first.
    list.prepend(message);
    // The visit is offered only after the message is stored, so a failed save leaves no visit on
    // the desktop.
    if (!save(list))
        return false;
    Visit visit;
    visit.kind = Visit::Kind::Message;
    visit.eventId = id;
    visit.messageId = id;
    visit.senderPetId = QStringLiteral("local-demo-pet");
    visit.senderName = kSenderName;
    visit.characterId = QStringLiteral("mipo");
    visit.text = body;
    visit.serverTime = double(now);
    visit.serverTimeGiven = true;
    visit.expiresAt = double(now + kVisitMs);
    visit.localSimulation = true;
    emit visitOffered(visit);
    emit desktopEvent(visit.toEvent());
    return true;
}

void OfflineMailbox::recordVisitReceipt(const QString &eventId, const QString &kind)
{
    if (!available())
        return;
    const int index = indexOf(eventId);
    if (index < 0)
        return;
    QVariantMap message = d->messages.at(index).toMap();
    const qint64 now = d->now();
    // Each receipt is recorded at most once: displayed and read only while their time is zero,
    // ending kinds only while no visit end is set. Unknown kinds are ignored.
    if (kind == QLatin1String("displayed")) {
        if (message.value(kDisplayedAt).toDouble() > 0)
            return;
        message.insert(kDisplayedAt, now);
    } else if (kind == QLatin1String("read")) {
        if (message.value(kReadAt).toDouble() > 0)
            return;
        message.insert(kReadAt, now);
        // Reading also sets the visit end to read, even over an earlier ending.
        message.insert(kVisitEnd, QStringLiteral("read"));
    } else if (kind == QLatin1String("closed") || kind == QLatin1String("failed")
               || kind == QLatin1String("expired")) {
        if (!message.value(kVisitEnd).toString().isEmpty())
            return;
        message.insert(kVisitEnd, kind);
    } else {
        return;
    }
    QVariantList list = d->messages;
    list[index] = message;
    // The result is ignored; a failed save leaves the stored and in-memory message unchanged.
    save(list);
}

bool OfflineMailbox::canContinue(const Visit &) const
{
    return true;
}

void OfflineMailbox::report(const Visit &visit, Visit::Outcome outcome)
{
    // Only outcome names that match a receipt kind are recorded.
    recordVisitReceipt(visit.eventId, Visit::outcomeName(outcome));
}

void OfflineMailbox::markRead(const QString &id)
{
    recordVisitReceipt(id, QStringLiteral("read"));
    const int index = indexOf(id);
    // The visit is dismissed only if the message now has a read time, either just saved or from
    // before.
    if (available() && index >= 0 && d->messages.at(index).toMap().value(kReadAt).toDouble() > 0)
        emit dismissLocalVisit(id);
}

bool OfflineMailbox::reply(const QString &id, const QString &text)
{
    const QString answer = text.trimmed();
    if (!available() || answer.isEmpty() || answer.size() > MaxTextLength)
        return false;
    const int index = indexOf(id);
    if (index < 0)
        return false;
    QVariantMap message = d->messages.at(index).toMap();
    // A message can be replied to only once.
    if (!message.value(kReply).toString().isEmpty())
        return false;
    const qint64 now = d->now();
    message.insert(kReply, answer);
    message.insert(kRepliedAt, now);
    // Replying counts as reading when the message had not been read, and ends the visit as read.
    if (message.value(kReadAt).toDouble() == 0)
        message.insert(kReadAt, now);
    message.insert(kVisitEnd, QStringLiteral("read"));
    QVariantList list = d->messages;
    list[index] = message;
    if (!save(list))
        return false;
    emit dismissLocalVisit(id);
    return true;
}

bool OfflineMailbox::clear()
{
    if (!save({}))
        return false;
    // The empty id dismisses with no particular message, unlike the per-message dismissals.
    emit dismissLocalVisit(QString());
    return true;
}

void OfflineMailbox::setAvailable(bool available)
{
    if (available == d->enabled)
        return;
    d->enabled = available;
    // changed makes messages() and the model switch between the stored list and an empty one.
    emit changed();
}
