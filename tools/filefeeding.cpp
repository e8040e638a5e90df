/*
 * Keeps the receipts of fed files in a JSON state file bound to one profile, owner and pet, and
 * restores recycled items through a platform backend. The constructor loads and checks the file.
 * Any failure marks the object unhealthy, and every later save and restore then refuses. restore
 * saves the record as restoring before it calls the backend and saves the outcome after. A record
 * left pending or restoring is turned into unknown by the next load.
 */
#include "tools/filefeeding.h"

#include "tools/feedingbackend.h"
#include "storage/identity.h"
#include "storage/strictjson.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

namespace {

// Written into each saved file and required exactly on load, so a file with any other schema is
// refused.
const QString kSchema = QStringLiteral("mipo-file-feeding/v1");
// Message given to records found pending or restoring at load, because the outcome of that step is
// not known.
const QString kInterrupted = QStringLiteral("上次操作中断，结果待核实；请查看系统回收站，不会自动重试。");

// The only states a record may hold; parseRecord refuses any other.
const QStringList &states()
{
    static const QStringList list {QStringLiteral("pending"), QStringLiteral("recycled"), QStringLiteral("restoring"),
                                   QStringLiteral("restored"), QStringLiteral("unknown")};
    return list;
}

} // namespace

FeedingBackend::~FeedingBackend() = default;

// With no backend, load fails before it reads any file, so feeding stays unhealthy and does
// nothing.
std::shared_ptr<FeedingBackend> makeFeedingBackend()
{
    return nullptr;
}

FileFeeding::FileFeeding(const QString &path, const QString &profileId, const QString &ownerId, const QString &petId,
                         std::shared_ptr<FeedingBackend> backend, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
    , m_profileId(profileId)
    , m_ownerId(ownerId)
    , m_petId(petId)
    , m_sessionId(Identity::newUuid())
    , m_backend(std::move(backend))
    , m_store(m_path, maxFileBytes)
{
    load();
}

FileFeeding::~FileFeeding() = default;

// Walks up from the cleaned absolute path to the root and refuses if any step, the file itself
// included, is a symbolic link. For /a/b.json it checks b.json, a and /, and / ends the walk
// because it is its own parent. A path deeper than 256 levels is refused.
bool FileFeeding::checkPath(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int step = 0; step < 256; ++step) {
        const QFileInfo info(current);
        if (info.isSymLink())
            return false;
        const QString parent = info.absolutePath();
        if (parent == current)
            return true;
        current = parent;
    }
    return false;
}

// A record needs a UUID id, a snapshot with a non-empty identity and an absolute path, a known
// state, at most 16 native entries, and compact JSON within maxRecordBytes.
bool FileFeeding::parseRecord(const QVariantMap &record)
{
    const QVariantMap snapshot = record.value(QStringLiteral("snapshot")).toMap();
    const QString identity = snapshot.value(QStringLiteral("identity")).toString();
    const QString path = snapshot.value(QStringLiteral("path")).toString();
    return Identity::isUuid(record.value(QStringLiteral("id")).toString()) && !identity.isEmpty()
        && !path.isEmpty() && !QFileInfo(path).isRelative()
        && states().contains(record.value(QStringLiteral("state")).toString())
        && record.value(QStringLiteral("native")).toMap().size() <= 16
        && compactJson(record).size() <= maxRecordBytes;
}

QByteArray FileFeeding::compactJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

void FileFeeding::fail(const QString &text)
{
    m_healthy = false;
    m_message = text;
    emit changed();
}

void FileFeeding::load()
{
    // A missing backend or a symlink on the path stops loading before the file is read.
    if (!m_backend || !checkPath(m_path)) {
        fail(QStringLiteral("投喂收据目录不可验证，未执行文件操作。"));
        return;
    }
    const StateFile::ReadResult read = m_store.load();
    if (read.status != StateFile::Status::Ok) {
        fail(QStringLiteral("投喂收据不可读，原文件已保留。"));
        return;
    }
    // A missing file leaves no records and does not call fail.
    if (!read.exists)
        return;

    QJsonObject root;
    const bool parsed = tryParseStrictJsonObject(read.bytes, &root, receiptsBounds);
    const QJsonValue records = root.value(QStringLiteral("records"));
    // The file must name this profile, owner and pet, or it is refused as a whole.
    bool valid = parsed && root.value(QStringLiteral("schema")) == kSchema
        && root.value(QStringLiteral("profile")) == m_profileId && root.value(QStringLiteral("owner")) == m_ownerId
        && root.value(QStringLiteral("pet")) == m_petId && records.isArray()
        && records.toArray().size() <= maxRecords;
    QVariantList list;
    QSet<QString> ids;
    if (valid) {
        for (const QJsonValue &value : records.toArray()) {
            const QVariantMap record = value.toObject().toVariantMap();
            const QString id = record.value(QStringLiteral("id")).toString();
            // One bad or duplicate record refuses the whole file, and m_records is then left
            // unassigned.
            if (!value.isObject() || !parseRecord(record) || ids.contains(id)) {
                valid = false;
                break;
            }
            ids.insert(id);
            list.append(record);
        }
    }
    if (!valid) {
        fail(QStringLiteral("投喂收据损坏或所属档案不符，原文件已保留。"));
        return;
    }
    // This recovery happens in memory only. The file keeps the old states until the next
    // successful save writes the whole list.
    for (QVariant &entry : list) {
        QVariantMap record = entry.toMap();
        const QString state = record.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("pending") || state == QLatin1String("restoring")) {
            record.insert(QStringLiteral("state"), QStringLiteral("unknown"));
            record.insert(QStringLiteral("message"), kInterrupted);
            entry = record;
        }
    }
    m_records = list;
}

// Writes the whole list under the store's lock and adopts it as m_records only on success,
// emitting nothing in that case. A refusal sets the message and emits changed but leaves the
// object healthy.
bool FileFeeding::save(const QVariantList &newRecords)
{
    const auto refuse = [this](const QString &text) {
        m_message = text;
        emit changed();
        return false;
    };
    const QString cannotSave = QStringLiteral("无法保存投喂收据，未继续文件操作。");
    if (!m_healthy || !checkPath(m_path))
        return refuse(cannotSave);
    // DirectoryPermissionsFailed still counts as usable. The path is checked again because
    // creating folders can change what the walk passes through.
    const StateFile::Status folder = StateFile::ensureDirectory(QFileInfo(m_path).absolutePath());
    if ((folder != StateFile::Status::Ok && folder != StateFile::Status::DirectoryPermissionsFailed)
        || !checkPath(m_path))
        return refuse(cannotSave);

    StateFile::Lock lock = m_store.lock();
    if (lock.tryLock() != StateFile::Status::Ok)
        return refuse(QStringLiteral("另一进程正在写投喂收据，请稍后重试。"));
    // Refuses when the file no longer matches the digest the store expects, instead of overwriting
    // a write by another process.
    const StateFile::Status seen = StateFile::verifyUnchanged(m_path, maxFileBytes, m_store.expectedDigest());
    if (seen == StateFile::Status::Changed)
        return refuse(QStringLiteral("投喂收据已被其他进程修改，未执行操作；请重新打开。"));
    if (seen != StateFile::Status::Ok)
        return refuse(QStringLiteral("原投喂收据不可读。"));

    const QByteArray bytes = compactJson(QVariantMap {
        {QStringLiteral("schema"), kSchema},
        {QStringLiteral("profile"), m_profileId},
        {QStringLiteral("owner"), m_ownerId},
        {QStringLiteral("pet"), m_petId},
        {QStringLiteral("records"), newRecords},
    });
    if (bytes.size() > maxFileBytes)
        return refuse(QStringLiteral("投喂收据已满，请先处理现有记录。"));
    if (m_store.saveHoldingLock(bytes) != StateFile::Status::Ok)
        return refuse(QStringLiteral("投喂收据保存失败，已停止后续操作。"));
    m_records = newRecords;
    return true;
}

// Two saves surround the backend call, so a crash between them is seen by load as unknown. Returns
// true only when the backend restored the item and the outcome was saved.
bool FileFeeding::restore(const QString &id)
{
    const auto refuse = [this](const QString &text) {
        m_message = text;
        emit changed();
        return false;
    };
    // m_busy keeps a second restore from starting while this one sits between its two saves.
    if (!m_sessionValid || m_busy || !m_healthy)
        return refuse(QStringLiteral("当前档案暂不可恢复文件。"));
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).toMap().value(QStringLiteral("id")).toString() == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return refuse(QStringLiteral("当前本机档案没有这项投喂收据。"));
    QVariantMap receipt = m_records.at(index).toMap();
    if (receipt.value(QStringLiteral("state")).toString() != QLatin1String("recycled"))
        return refuse(QStringLiteral("此记录不是已确认的可恢复项目，请查看系统回收站。"));

    m_busy = true;
    QVariantList intent = m_records;
    QVariantMap restoring = receipt;
    restoring.insert(QStringLiteral("state"), QStringLiteral("restoring"));
    intent[index] = restoring;
    // If this save fails, the backend is never called and the record stays recycled.
    if (!save(intent)) {
        m_busy = false;
        return false;
    }

    const QString session = m_sessionId;
    // Holds the session id by value, so when invalidateSession replaces the id, the check turns
    // false during the backend call.
    const std::function<bool()> stillCurrent = [this, session] { return m_sessionValid && m_sessionId == session; };
    QString actualPath;
    QString error;
    const bool restored = m_backend->restoreItem(receipt.value(QStringLiteral("snapshot")).toMap(),
                                                 receipt.value(QStringLiteral("native")).toMap(), stillCurrent,
                                                 &actualPath, &error);
    // A restored record is dropped from the list. A failure with an empty actualPath goes back to
    // recycled so it can be tried again. A failure that names a path becomes unknown.
    receipt.insert(QStringLiteral("state"), restored            ? QStringLiteral("restored")
                                                : actualPath.isEmpty() ? QStringLiteral("recycled")
                                                                       : QStringLiteral("unknown"));
    receipt.insert(QStringLiteral("actualPath"), actualPath);
    receipt.insert(QStringLiteral("message"), restored ? QStringLiteral("已恢复原位置。") : error);

    QVariantList outcome = m_records;
    if (restored)
        outcome.removeAt(index);
    else
        outcome[index] = receipt;
    const bool saved = save(outcome);
    m_busy = false;
    // The backend has acted but the receipt could not record it, so the object turns unhealthy and
    // refuses any further work.
    if (!saved) {
        m_healthy = false;
        m_message = QStringLiteral("系统已处理恢复，但收据保存失败；请核实原位置，不会自动重试。");
        emit changed();
        return false;
    }
    m_message = receipt.value(QStringLiteral("message")).toString();
    emit changed();
    return restored;
}

// Returns an empty list while the session is invalid. Restored records are skipped, and only
// recycled ones offer restore.
QVariantList FileFeeding::receiptsForQml() const
{
    QVariantList list;
    if (!m_sessionValid)
        return list;
    for (const QVariant &entry : m_records) {
        const QVariantMap record = entry.toMap();
        const QString state = record.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("restored"))
            continue;
        const QString path = record.value(QStringLiteral("snapshot")).toMap().value(QStringLiteral("path")).toString();
        list.append(QVariantMap {
            {QStringLiteral("id"), record.value(QStringLiteral("id")).toString()},
            {QStringLiteral("name"), QFileInfo(path).fileName()},
            {QStringLiteral("originalPath"), path},
            {QStringLiteral("state"), state},
            {QStringLiteral("canRestore"), state == QLatin1String("recycled")},
            {QStringLiteral("message"), record.value(QStringLiteral("message")).toString()},
            {QStringLiteral("actualPath"), record.value(QStringLiteral("actualPath")).toString()},
        });
    }
    return list;
}

void FileFeeding::invalidateSession()
{
    clearPending();
    m_sessionValid = false;
    // A new id makes stillCurrent false for any restore still running.
    m_sessionId = Identity::newUuid();
}

void FileFeeding::clearPending()
{
    m_pending.clear();
    m_pendingTimer.invalidate();
}
