/*
 * Persists one signed-in account's messages, performances, activities, pending outbox operations
 * and seen ids as a single compact JSON file. readAccountCache must run first: it creates the file
 * store, loads and validates the file, and on any rejection marks the cache unwritable so the file
 * on disk stays as it was. writeAccountCache trims the in-memory lists to the same caps the reader
 * enforces and checks the snapshot with the reader's own validation before saving, so a file it
 * writes is one the next read accepts. clearLocalCache empties the three record lists but keeps
 * operations and seen.
 */
#include "social/socialclientstate.h"

#include "storage/sha256hex.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

#include <functional>

namespace PetSocial {

namespace {

// The byte cap comes from the same bounds object used to parse and scan the file, so writer and
// reader agree on size.
constexpr qint64 kMaxCacheBytes = SocialClient::accountCacheBounds.size;
// List caps checked by validateAccountCache and applied by trimToCap before each write; a file
// over any of them is rejected as damaged on read.
constexpr qsizetype kMaxMessages = 500;
constexpr qsizetype kMaxPerformances = 200;
constexpr qsizetype kMaxActivities = 100;
// Status text set when readAccountCache rejects the file; cacheWritable is cleared at the same
// time, so later writes fail instead of replacing the file.
const QString kDamaged = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");

// Every kind an outbox operation may have; the activity.cancel, activity.decline and
// activity.failed entries built by cancelActivity are among them.
const QSet<QString> &outboxKinds()
{
    static const QSet<QString> kinds{
        QStringLiteral("send"),           QStringLiteral("read"),             QStringLiteral("received"),
        QStringLiteral("action.send"),    QStringLiteral("action.received"),  QStringLiteral("action.started"),
        QStringLiteral("action.completed"), QStringLiteral("action.stopped"), QStringLiteral("action.failed"),
        QStringLiteral("activity.cancel"), QStringLiteral("activity.decline"), QStringLiteral("activity.failed")};
    return kinds;
}

// Keys an operation of the given kind may carry: the five common ones plus recipientID, body and
// replyTo for send, recipientID and action for action.send, and messageID for every other kind.
// For example a read entry may hold id, ownerID, kind, createdAt, failure and messageID, and
// nothing else.
QSet<QString> allowedKeys(const QString &kind)
{
    QSet<QString> keys{QStringLiteral("id"), QStringLiteral("ownerID"), QStringLiteral("kind"),
                       QStringLiteral("createdAt"), QStringLiteral("failure")};
    if (kind == QLatin1String("send"))
        keys.unite({QStringLiteral("recipientID"), QStringLiteral("body"), QStringLiteral("replyTo")});
    else if (kind == QLatin1String("action.send"))
        keys.unite({QStringLiteral("recipientID"), QStringLiteral("action")});
    else
        keys.insert(QStringLiteral("messageID"));
    return keys;
}

// Checks one outbox operation of this account: lowercase UUID id, matching ownerID, a known kind,
// a safe-integer createdAt and an optional failure text of at most 200, then the kind's own
// fields, and last that no key outside allowedKeys is present.
bool isValidEntry(const QJsonObject &entry, const QString &me)
{
    const QString kind = entry.value(u"kind").toString();
    const QJsonValue failure = entry.value(u"failure");
    if (!isLowerUuid(entry.value(u"id")) || entry.value(u"ownerID") != QJsonValue(me)
        || !entry.value(u"kind").isString() || !outboxKinds().contains(kind)
        || !isSafeInteger(entry.value(u"createdAt")) || !(failure.isUndefined() || isBoundedText(failure, 200, true)))
        return false;
    if (kind == QLatin1String("send") || kind == QLatin1String("action.send")) {
        const QJsonValue recipient = entry.value(u"recipientID");
        // A send needs a recipient that is a lowercase UUID and not the account itself.
        if (!isLowerUuid(recipient) || recipient.toString() == me)
            return false;
        if (kind == QLatin1String("send")) {
            const QJsonValue replyTo = entry.value(u"replyTo");
            // Body text is bounded to 1000; replyTo may be absent but, if present, must be a
            // lowercase UUID.
            if (!isBoundedText(entry.value(u"body"), 1000) || !(replyTo.isUndefined() || isLowerUuid(replyTo)))
                return false;
        } else if (entry.value(u"action") != QJsonValue(QStringLiteral("dance_brimo"))) {
            return false;
        }
    } else if (!isLowerUuid(entry.value(u"messageID"))) {
        return false;
    }
    const QSet<QString> allowed = allowedKeys(kind);
    for (const QString &key : entry.keys()) {
        if (!allowed.contains(key))
            return false;
    }
    return true;
}

// Drops the oldest records over the reader's cap, those of the lowest rank first (a record still
// in use ranks higher and goes last).
void trimToCap(QJsonArray &records, qsizetype cap, const std::function<int(const QJsonObject &)> &rank)
{
    // Three passes: pass 0 removes rank-0 records, pass 1 also rank-1, pass 2 any record, each
    // stopping once the size fits. Removal walks from index 0, so earlier records go first.
    // Example with cap 100 and 102 activities where index 0 is open (rank 1) and the rest closed:
    // pass 0 keeps index 0, removes the record at index 1 twice, and stops at 100.
    for (int level = 0; level <= 2 && records.size() > cap; ++level) {
        for (qsizetype i = 0; i < records.size() && records.size() > cap;) {
            // i only advances past a kept record; after removeAt the next record has shifted into
            // slot i.
            if (rank(records.at(i).toObject()) > level)
                ++i;
            else
                records.removeAt(i);
        }
    }
}

} // namespace

QString SocialClient::State::accountCacheFile() const
{
    // Hashing the account id gives each account its own file without the raw id in its name.
    return directory + QStringLiteral("/account-") + sha256Hex(me().toUtf8()) + QStringLiteral(".json");
}

QJsonObject SocialClient::State::accountCacheSnapshot() const
{
    // version and ownerID are the two fields readAccountCache compares before running the full
    // validation.
    return QJsonObject{{QStringLiteral("version"), 1},        {QStringLiteral("ownerID"), me()},
                       {QStringLiteral("messages"), messages}, {QStringLiteral("performances"), performances},
                       {QStringLiteral("activities"), activities}, {QStringLiteral("operations"), operations},
                       {QStringLiteral("seen"), seen}};
}

// Applies the reader's rules: array types and caps for the three record lists, each record
// accepted by its normalize function for this owner, and ids unique across all three lists
// together. With serverMode set only these record checks run; otherwise operations (at most 100,
// each valid with a distinct id) and seen (at most 1000 lowercase UUIDs) are required too.
bool SocialClient::State::validateAccountCache(const QJsonObject &document, bool serverMode) const
{
    const QString owner = me();
    const QJsonValue messageList = document.value(u"messages");
    const QJsonValue performanceList = document.value(u"performances");
    const QJsonValue activityList = document.value(u"activities");
    if (!messageList.isArray() || !performanceList.isArray() || !activityList.isArray())
        return false;
    if (messageList.toArray().size() > kMaxMessages || performanceList.toArray().size() > kMaxPerformances
        || activityList.toArray().size() > kMaxActivities)
        return false;
    QSet<QString> ids;
    // The normalize functions serve only as yes/no checks here, each given a const object; the
    // document itself is not changed.
    const auto checkAll = [&owner](const QJsonArray &records, bool (*check)(const QJsonObject &, const QString &)) {
        for (const QJsonValue &record : records) {
            if (!record.isObject() || !check(record.toObject(), owner))
                return false;
        }
        return true;
    };
    if (!checkAll(messageList.toArray(), &normalizeMessage) || !checkAll(performanceList.toArray(), &normalizePerformance)
        || !checkAll(activityList.toArray(), &normalizeActivity))
        return false;
    // One set covers all three lists, so a message and an activity sharing an id also fail.
    for (const QJsonValue &list : {messageList, performanceList, activityList}) {
        for (const QJsonValue &record : list.toArray()) {
            const QString id = record.toObject().value(u"id").toString();
            if (ids.contains(id))
                return false;
            ids.insert(id);
        }
    }
    if (serverMode)
        return true;

    const QJsonValue entries = document.value(u"operations");
    const QJsonValue seenList = document.value(u"seen");
    if (!entries.isArray() || !seenList.isArray() || entries.toArray().size() > 100 || seenList.toArray().size() > 1000)
        return false;
    QSet<QString> entryIds;
    for (const QJsonValue &entry : entries.toArray()) {
        const QString id = entry.toObject().value(u"id").toString();
        if (!entry.isObject() || !isValidEntry(entry.toObject(), owner) || entryIds.contains(id))
            return false;
        entryIds.insert(id);
    }
    for (const QJsonValue &id : seenList.toArray()) {
        if (!isLowerUuid(id))
            return false;
    }
    return true;
}

bool SocialClient::State::writeAccountCache()
{
    // Every refusal reports a storage error through the status and returns false.
    const auto fail = [this] {
        setStatusFromError(QStringLiteral("storage"));
        return false;
    };
    // cacheWritable is false after a rejected read, so writeAccountCache does not overwrite a
    // damaged file; cacheFile exists only once readAccountCache has run.
    if (!cacheWritable || !signedIn() || !cacheFile)
        return fail();
    // An upsert into a full list (a claimed visit, an invitation made here) must not leave a file
    // that the next start refuses: the oldest records go first, those on the desktop last.
    const QString shownId = shownEventId();
    // A record is in use when it is the event currently shown or the activity this client takes
    // part in; an empty id matches nothing.
    const auto inUse = [this, &shownId](const QJsonObject &record) {
        const QString id = record.value(u"id").toString();
        return (!shownId.isEmpty() && id == shownId) || (!localActivityId.isEmpty() && id == localActivityId);
    };
    const auto shown = [&inUse](const QJsonObject &record) { return inUse(record) ? 2 : 0; };
    trimToCap(messages, kMaxMessages, shown);
    trimToCap(performances, kMaxPerformances, shown);
    // Open activities get the middle rank, so closed ones are dropped before open ones and the
    // in-use one last.
    trimToCap(activities, kMaxActivities,
              [&inUse](const QJsonObject &record) { return inUse(record) ? 2 : isOpenActivity(record) ? 1 : 0; });
    const QJsonObject snapshot = accountCacheSnapshot();
    // Only what the reader accepts is written.
    if (!validateAccountCache(snapshot, false))
        return fail();
    const QByteArray bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
    // Records within the count caps can still exceed the byte cap or the bounds the reader scans
    // with, so both are checked again before saving.
    if (bytes.size() > kMaxCacheBytes || SocialClient::accountCacheBounds.scan(bytes).outcome != JsonBounds::Scan::Outcome::Within
        || cacheFile->save(bytes) != StateFile::Status::Ok)
        return fail();
    return true;
}

void SocialClient::State::readAccountCache()
{
    // Starts from empty lists and a writable cache, so a missing or empty file simply means no
    // records yet.
    messages = performances = activities = operations = seen = QJsonArray();
    cacheWritable = true;
    cacheFile = std::make_unique<StateStore>(accountCacheFile(), kMaxCacheBytes);
    const StateFile::ReadResult read = cacheFile->load();
    // An empty Ok read is taken as no file yet: nothing to load, and the first write creates it.
    if (read.status == StateFile::Status::Ok && read.bytes.isEmpty())
        return;
    QJsonObject cache;
    // A failed read, a parse outside the bounds, another version or owner, or a failed validation
    // leaves the lists empty and blocks writing.
    if (read.status != StateFile::Status::Ok || !tryParseStrictJsonObject(read.bytes, &cache, SocialClient::accountCacheBounds)
        || cache.value(u"version") != QJsonValue(1) || cache.value(u"ownerID") != QJsonValue(me())
        || !validateAccountCache(cache, false)) {
        cacheWritable = false;
        status = kDamaged;
        return;
    }
    messages = cache.value(u"messages").toArray();
    performances = cache.value(u"performances").toArray();
    activities = cache.value(u"activities").toArray();
    operations = cache.value(u"operations").toArray();
    seen = cache.value(u"seen").toArray();
}

bool SocialClient::State::removeAccountCache()
{
    // Returns false when no store was created yet, as well as when the store reports an error.
    return cacheFile && cacheFile->remove() == StateFile::Status::Ok;
}

void SocialClient::State::clearLocalCache()
{
    if (!signedIn())
        return;
    // The activity and the shown event end first so nothing on screen refers to records about to
    // be dropped; an operation cancelActivity queues is kept.
    cancelActivity(QStringLiteral("cancel"), QStringLiteral("user"));
    cancelDesktopEvent(QStringLiteral("cache-cleared"));
    const QJsonArray keptMessages = messages;
    const QJsonArray keptPerformances = performances;
    const QJsonArray keptActivities = activities;
    // operations and seen stay untouched, so pending sends survive the clear.
    messages = performances = activities = QJsonArray();
    // On a failed write the previous lists are put back so memory keeps matching the file;
    // writeAccountCache has already set the error status.
    if (writeAccountCache()) {
        status = QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步");
    } else {
        messages = keptMessages;
        performances = keptPerformances;
        activities = keptActivities;
    }
    emitChanged();
}

} // namespace PetSocial
