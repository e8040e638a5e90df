/*
 * Keeps one pet's private memory document in a JSON file guarded by a sibling lock and
 * compare-before-write. The constructor loads and validates the file once. Every change then
 * copies the in-memory document, edits the copy and passes it to write, which validates it again
 * and saves it. The in-memory document is replaced only after a successful save. Once the folder,
 * file or lock fails in a way that cannot be retried, usable stays false and every later change is
 * refused, while snapshot still reports the error text.
 */
#include "journey/relationshipmemorystore.h"

#include "journey/growthhelpers.h"
#include "storage/identity.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtCore/QVariantList>

#include <cmath>

namespace mipo::growth {

namespace {

constexpr int kLockStaleMs = 30000;
// Upper bound that validate accepts for a record's at value; a larger value makes the whole file
// invalid.
constexpr double kMaximumAt = 1000000000000.0;

const QString kSchema = QStringLiteral("schema");
const QString kRules = QStringLiteral("rules");
const QString kScope = QStringLiteral("scope");
const QString kDesktopInvitations = QStringLiteral("desktopInvitations");
const QString kRecords = QStringLiteral("records");

// Only a JSON number equal to 1 passes; the string "1" or true do not, so schema and rules must be
// numeric.
bool isOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

} // namespace

RelationshipMemoryStore::RelationshipMemoryStore(const QString &journeyDirectory, const Scope &scope)
    : m_scope(scope)
{
    // Set before any check, so snapshot and counts see the empty default document even when the
    // constructor stops early.
    m_document = defaultDocument();

    const QString directory = QDir(journeyDirectory).filePath(QStringLiteral("private-memory"));
    // Without the folder m_file stays null; write tests m_usable first, so nothing dereferences
    // it.
    if (StateFile::ensureDirectory(directory) != StateFile::Status::Ok) {
        m_error = QStringLiteral("关系记忆目录不可用，未读取或记录片段。");
        return;
    }
    const QString stem = Identity::perPetFileStem(scope.profileId, scope.ownerId, scope.petId);
    m_file = std::make_unique<StateStore>(
        QDir(directory).filePath(stem + QStringLiteral(".json")), kMaximumFileBytes,
        StateStore::Options{StateStore::Rule::SiblingLock | StateStore::Rule::CompareBeforeWrite, kLockStaleMs});

    const StateFile::ReadResult read = m_file->load();
    // A failed read leaves the store unusable, with the error text set by readSucceeded.
    if (!readSucceeded(read.status))
        return;
    // A missing file is a fresh journey: usable with the default document, and nothing is written
    // until the first change.
    if (!read.exists) {
        m_usable = true;
        return;
    }

    QJsonObject parsed;
    // A file that fails parsing or validation is left untouched: the store stays unusable, so
    // write never overwrites it.
    if (!tryParseStrictJsonObject(read.bytes, &parsed, kBounds) || !validate(parsed)) {
        m_error = QStringLiteral("关系记忆损坏、身份不匹配或版本较新，已保留原文件并停止读取与写入。");
        return;
    }
    m_document = parsed;
    m_usable = true;
}

RelationshipMemoryStore::~RelationshipMemoryStore() = default;

QJsonObject RelationshipMemoryStore::defaultDocument() const
{
    // Holds exactly the five members validate demands, so a fresh document passes validation on
    // its first write.
    return QJsonObject{
        {kSchema, 1},
        {kRules, 1},
        {kScope, detail::scopeJsonArray(m_scope)},
        {kDesktopInvitations, false},
        {kRecords, QJsonArray()},
    };
}

bool RelationshipMemoryStore::readSucceeded(StateFile::Status status)
{
    switch (status) {
    case StateFile::Status::Ok:
        return true;
    case StateFile::Status::OpenFailed:
        m_error = QStringLiteral("关系记忆无法读取。");
        return false;
    case StateFile::Status::ReadFailed:
    case StateFile::Status::ReadOverCap:
        m_error = QStringLiteral("关系记忆读取失败。");
        return false;
    default: // a link, not a regular file, or above the cap
        m_error = QStringLiteral("关系记忆文件异常，已停止读写。");
        return false;
    }
}

bool RelationshipMemoryStore::validate(const QJsonObject &document) const
{
    // Requiring exactly five members rejects any extra key, such as one added by a newer schema.
    if (document.size() != 5 || !isOne(document.value(kSchema)) || !isOne(document.value(kRules)))
        return false;
    // The stored scope must equal this store's scope element by element, so a file of another
    // profile, owner or pet is refused.
    if (document.value(kScope) != QJsonValue(detail::scopeJsonArray(m_scope)))
        return false;
    if (!document.value(kDesktopInvitations).isBool() || !document.value(kRecords).isArray())
        return false;

    // The memory kinds memoryKindName can produce; rest and breathing both become calm.
    static const QStringList kinds{QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("calm"),
                                   QStringLiteral("water"), QStringLiteral("movement")};
    const QJsonArray records = document.value(kRecords).toArray();
    if (records.size() > kMaximumRecords)
        return false;
    QSet<QString> ids;
    for (const QJsonValue &entry : records) {
        if (!entry.isObject())
            return false;
        const QJsonObject record = entry.toObject();
        if (record.size() != 3)
            return false;
        const QJsonValue id = record.value(QStringLiteral("id"));
        const QJsonValue kind = record.value(QStringLiteral("kind"));
        const QJsonValue at = record.value(QStringLiteral("at"));
        // Ids must be canonical UUIDs and unique across the array; one duplicate makes the whole
        // document invalid.
        if (!id.isString() || !Identity::isCanonicalUuid(id.toString()) || ids.contains(id.toString()))
            return false;
        if (!kind.isString() || !kinds.contains(kind.toString()))
            return false;
        if (!at.isDouble())
            return false;
        const double seconds = at.toDouble();
        // The at value must be a whole, non-negative number not above kMaximumAt; 12.5 or -1 fail.
        if (!std::isfinite(seconds) || std::floor(seconds) != seconds || seconds < 0 || seconds > kMaximumAt)
            return false;
        ids.insert(id.toString());
    }
    return true;
}

bool RelationshipMemoryStore::write(const QJsonObject &document)
{
    // Validating again here keeps anything invalid from ever reaching the file.
    if (!m_usable || !validate(document))
        return false;

    const StateFile::Status status = m_file->save(QJsonDocument(document).toJson(QJsonDocument::Compact));
    if (status != StateFile::Status::Ok) {
        // Only LockAnomaly, Changed and Unreadable make the store unusable; Busy and other
        // failures keep it usable, so a later change may be retried.
        switch (m_file->lastFailure()) {
        case StateStore::Failure::LockAnomaly:
            m_usable = false;
            m_error = QStringLiteral("关系记忆锁文件异常。");
            break;
        case StateStore::Failure::Busy:
            m_error = QStringLiteral("关系记忆正被另一操作使用，请稍后重试。");
            break;
        case StateStore::Failure::Changed:
        case StateStore::Failure::Unreadable:
            // Whatever changed the file since our last read or write wins; we stop writing.
            m_usable = false;
            m_error = QStringLiteral("关系记忆已被另一实例修改，请重新载入。");
            break;
        default:
            m_error = QStringLiteral("关系记忆保存失败，本次片段变更未生效。");
            break;
        }
        return false;
    }
    // The in-memory document changes only after a successful save, so it keeps matching the file;
    // a failed write leaves the previous state in place.
    m_document = document;
    m_error.clear();
    return true;
}

QString RelationshipMemoryStore::memoryKindName(int interactionKind)
{
    // Soothe, tease and any unknown kind map to an empty name, which addRecord treats as nothing
    // to keep.
    switch (interactionKind) {
    case TouchKind:
        return QStringLiteral("touch");
    case PlayKind:
        return QStringLiteral("play");
    case RestKind:
    case BreathingKind:
        return QStringLiteral("calm");
    case WaterKind:
        return QStringLiteral("water");
    case MovementKind:
        return QStringLiteral("movement");
    default:
        return {};
    }
}

QString RelationshipMemoryStore::memoryText(const QString &kind)
{
    if (kind == QLatin1String("touch"))
        return QStringLiteral("你轻轻摸了摸咪珀。");
    if (kind == QLatin1String("play"))
        return QStringLiteral("你选择的一段演出播放完成了。");
    if (kind == QLatin1String("calm"))
        return QStringLiteral("你完成了一次呼吸练习。");
    if (kind == QLatin1String("water"))
        return QStringLiteral("你确认了这次喝水提醒。");
    // Movement, the one remaining stored kind, gets the activity-reminder text.
    return QStringLiteral("你确认了这次活动提醒。");
}

bool RelationshipMemoryStore::addRecord(const QString &id, int interactionKind, qint64 at)
{
    const QString kind = memoryKindName(interactionKind);
    // Returns false both when the store is unusable and when the kind keeps no memory.
    if (!m_usable || kind.isEmpty())
        return false;
    QJsonArray records = m_document.value(kRecords).toArray();
    // An id already stored counts as success without a write, so a repeated interaction record is
    // kept once.
    for (const QJsonValue &entry : records) {
        if (entry.toObject().value(QStringLiteral("id")).toString() == id)
            return true;
    }
    records.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}, {QStringLiteral("at"), at}});
    // Records are appended at the end and trimmed from the front: with 32 stored, adding a 33rd
    // drops the earliest appended one.
    while (records.size() > kMaximumRecords)
        records.removeFirst();
    QJsonObject next = m_document;
    next.insert(kRecords, records);
    return write(next);
}

bool RelationshipMemoryStore::forgetAll()
{
    // On an unusable store write refuses, so nothing is cleared.
    QJsonObject next = m_document;
    next.insert(kRecords, QJsonArray());
    next.insert(kDesktopInvitations, false);
    return write(next);
}

bool RelationshipMemoryStore::deleteRecord(const QString &id)
{
    QJsonArray records = m_document.value(kRecords).toArray();
    // Removes the first record with that id; returns false when none has it, so deleting the same
    // id twice fails the second time.
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
            records.removeAt(i);
            QJsonObject next = m_document;
            next.insert(kRecords, records);
            return write(next);
        }
    }
    return false;
}

bool RelationshipMemoryStore::setDesktopInvitations(bool enabled)
{
    QJsonObject next = m_document;
    next.insert(kDesktopInvitations, enabled);
    return write(next);
}

RelationshipMemoryStore::Counts RelationshipMemoryStore::counts() const
{
    Counts counts;
    if (!m_usable)
        return counts;
    // Water and movement records are not counted; only touch, play and calm feed the three traits.
    for (const QJsonValue &entry : m_document.value(kRecords).toArray()) {
        const QString kind = entry.toObject().value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("touch"))
            ++counts.warmth;
        else if (kind == QLatin1String("play"))
            ++counts.playfulness;
        else if (kind == QLatin1String("calm"))
            ++counts.calmness;
    }
    return counts;
}

QString RelationshipMemoryStore::personalityFor(const Counts &counts)
{
    // Ties between calmness and playfulness fall through: with calmness 3 and playfulness 3
    // neither quiet nor playful is chosen, and warmth 3 or more gives warm, otherwise balanced.
    if (counts.calmness >= 3 && counts.calmness > counts.playfulness)
        return QStringLiteral("quiet");
    if (counts.playfulness >= 3 && counts.playfulness > counts.calmness)
        return QStringLiteral("playful");
    if (counts.warmth >= 3)
        return QStringLiteral("warm");
    return QStringLiteral("balanced");
}

QString RelationshipMemoryStore::personality() const
{
    return personalityFor(counts());
}

QVariantMap RelationshipMemoryStore::snapshot() const
{
    QVariantList memories;
    if (m_usable) {
        for (const QJsonValue &entry : m_document.value(kRecords).toArray()) {
            const QJsonObject record = entry.toObject();
            const QString kind = record.value(QStringLiteral("kind")).toString();
            const QJsonValue at = record.value(QStringLiteral("at"));
            // Prepending reverses the stored order, so the list shows the most recently appended
            // record first.
            memories.prepend(QVariantMap{
                {QStringLiteral("id"), record.value(QStringLiteral("id")).toString()},
                {QStringLiteral("kind"), kind},
                {QStringLiteral("at"), at.isDouble() ? static_cast<qint64>(at.toDouble()) : qint64(0)},
                {QStringLiteral("text"), memoryText(kind)},
            });
        }
    }
    const Counts c = counts();
    const QString word = personalityFor(c);
    QString label = QStringLiteral("自在相处");
    if (word == QLatin1String("quiet"))
        label = QStringLiteral("慢慢悠悠");
    else if (word == QLatin1String("playful"))
        label = QStringLiteral("爱凑热闹");
    else if (word == QLatin1String("warm"))
        label = QStringLiteral("亲近温和");

    // desktopInvitationsEnabled reads false whenever the store is unusable, whatever the document
    // holds.
    return QVariantMap{
        {QStringLiteral("memoryAvailable"), m_usable},
        {QStringLiteral("memoryError"), m_error},
        {QStringLiteral("memoryRules"), 1},
        {QStringLiteral("memories"), memories},
        {QStringLiteral("warmth"), c.warmth},
        {QStringLiteral("playfulness"), c.playfulness},
        {QStringLiteral("calmness"), c.calmness},
        {QStringLiteral("personality"), word},
        {QStringLiteral("personalityLabel"), label},
        {QStringLiteral("desktopInvitationsEnabled"), m_usable && m_document.value(kDesktopInvitations).toBool()},
    };
}

} // namespace mipo::growth
