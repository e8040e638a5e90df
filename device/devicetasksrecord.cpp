/*
 * Checks a parsed device task record against a strict shape and reads its shutdown state.
 * validateDeviceTasksRecord checks the top-level keys and types, then hands the shutdown map to
 * validShutdown and each receipt to validReceipt, which checks its items with validItem; the first
 * failing check ends the whole validation with false. The helpers compare Qt metatype ids exactly,
 * so a value that merely converts, such as a number where text is expected, is rejected. One set
 * of receipt ids is shared across all receipts so that duplicates are caught. shutdownState and
 * shutdownInFlight read the record without validating it.
 */
#include "device/devicetasksrecord.h"

#include "storage/identity.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <cmath>

namespace PetDevice {

namespace {

bool holdsString(const QVariant &value)
{
    // An exact type test is needed because toString also succeeds for numbers and booleans, which
    // must not count as text.
    return value.metaType().id() == QMetaType::QString;
}

bool optionalMessageFits(const QVariantMap &map)
{
    const auto message = map.constFind(QStringLiteral("message"));
    // Unlike isBoundedTextField, an empty message passes; only a missing key or a string of at
    // most 4096 units is accepted.
    return message == map.constEnd() || (holdsString(*message) && message->toString().size() <= 4096);
}

bool validShutdown(const QVariantMap &shutdown)
{
    // An empty map means no shutdown request is recorded, and it passes as is.
    if (shutdown.isEmpty())
        return true;
    if (!hasExactKeys(shutdown, {QStringLiteral("id"), QStringLiteral("state"), QStringLiteral("seconds"),
                                 QStringLiteral("boot"), QStringLiteral("action")},
                      {QStringLiteral("message")})
        || !isCanonicalUuidId(shutdown) || !isBoundedTextField(shutdown, QStringLiteral("boot"), 512)
        || !isBoundedTextField(shutdown, QStringLiteral("action"), 512))
        return false;
    const QVariant seconds = shutdown.value(QStringLiteral("seconds"));
    if (!isNumberVariant(seconds))
        return false;
    const double delay = seconds.toDouble();
    if (delay != 30.0 && delay != 60.0 && delay != 300.0 && delay != 600.0)
        return false;
    // The state name must be one that shutdownStateNamed recognizes, tested through its optional
    // result.
    return Tasks::shutdownStateNamed(shutdown.value(QStringLiteral("state")).toString())
        && optionalMessageFits(shutdown);
}

bool validItem(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap item = value.toMap();
    const QStringList texts = {QStringLiteral("source"),      QStringLiteral("target"),
                               QStringLiteral("identity"),    QStringLiteral("fingerprint"),
                               QStringLiteral("sourceParentIdentity"), QStringLiteral("targetParentIdentity")};
    if (!hasExactKeys(item, texts + QStringList{QStringLiteral("bytes"), QStringLiteral("state")},
                      {QStringLiteral("message")}))
        return false;
    for (const QString &key : texts) {
        if (!isBoundedTextField(item, key, 4096))
            return false;
    }
    const QVariant bytes = item.value(QStringLiteral("bytes"));
    if (!isNumberVariant(bytes))
        return false;
    const double size = bytes.toDouble();
    // The size must be a whole number from 0 to 64 MiB. For example, 1.5 fails the floor test, NaN
    // and infinity fail isfinite, and 67108865 is over the cap.
    if (!std::isfinite(size) || size < 0 || size > 67108864.0 || size != std::floor(size))
        return false;
    return Tasks::itemStateNamed(item.value(QStringLiteral("state")).toString()) && optionalMessageFits(item);
}

bool validReceipt(const QVariant &value, QSet<QString> &seenIds)
{
    if (value.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap receipt = value.toMap();
    if (!hasExactKeys(receipt, {QStringLiteral("id"), QStringLiteral("created"), QStringLiteral("items")}, {})
        || !isCanonicalUuidId(receipt))
        return false;
    const QString id = receipt.value(QStringLiteral("id")).toString();
    // seenIds spans all receipts of one record, so a second receipt with the same id fails the
    // record.
    if (seenIds.contains(id))
        return false;
    seenIds.insert(id);
    // Any text that QDateTime parses as an ISO date passes; the value is not compared with
    // anything else.
    if (!QDateTime::fromString(receipt.value(QStringLiteral("created")).toString(), Qt::ISODate).isValid())
        return false;
    const QVariant items = receipt.value(QStringLiteral("items"));
    if (items.metaType().id() != QMetaType::QVariantList)
        return false;
    const QVariantList list = items.toList();
    // A receipt must hold between 1 and 20 items.
    if (list.isEmpty() || list.size() > 20)
        return false;
    for (const QVariant &item : list) {
        if (!validItem(item))
            return false;
    }
    return true;
}

} // namespace

bool hasExactKeys(const QVariantMap &map, const QStringList &required, const QStringList &optional)
{
    // Key lookups are case-sensitive; with two empty lists, only an empty map passes.
    for (const QString &key : required) {
        if (!map.contains(key))
            return false;
    }
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!required.contains(it.key()) && !optional.contains(it.key()))
            return false;
    }
    return true;
}

bool isCanonicalUuidId(const QVariantMap &map)
{
    return Identity::isCanonicalUuid(map.value(QStringLiteral("id")).toString());
}

bool isNumberVariant(const QVariant &value)
{
    // Bool and string variants fail even when they would convert to a number.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isBoundedTextField(const QVariantMap &map, const QString &key, int maximum)
{
    const auto value = map.constFind(key);
    if (value == map.constEnd() || !holdsString(*value))
        return false;
    const QString text = value->toString();
    // An empty string, one longer than maximum, or one containing U+0000 fails.
    return !text.isEmpty() && text.size() <= maximum && !text.contains(QChar(u'\0'));
}

bool pathFreeOfLinks(const QString &path)
{
    // Walks from the path up through each parent. For example, /home/u/a checks /home/u/a,
    // /home/u, /home and /, then stops because the root's absolute path is the root itself. A path
    // that does not exist is not a link, so it passes.
    QString current = path;
    while (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.isSymLink())
            return false;
        const QString parent = info.absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    return true;
}

bool validateDeviceTasksRecord(const QVariantMap &record)
{
    if (!hasExactKeys(record,
                      {QStringLiteral("schema"), QStringLiteral("scope"), QStringLiteral("deviceUser"),
                       QStringLiteral("receipts"), QStringLiteral("shutdown")},
                      {}))
        return false;
    const QVariant schema = record.value(QStringLiteral("schema"));
    // The schema must be 1, given as an integer or a double; any other number, or a non-number,
    // fails.
    if (!isNumberVariant(schema) || schema.toDouble() != 1.0)
        return false;
    if (!isBoundedTextField(record, QStringLiteral("scope"), 512)
        || !isBoundedTextField(record, QStringLiteral("deviceUser"), 512))
        return false;
    const QVariant receipts = record.value(QStringLiteral("receipts"));
    const QVariant shutdown = record.value(QStringLiteral("shutdown"));
    // The shutdown member must be present as a map even when no request exists; in that case it is
    // empty.
    if (receipts.metaType().id() != QMetaType::QVariantList || shutdown.metaType().id() != QMetaType::QVariantMap)
        return false;
    if (!validShutdown(shutdown.toMap()))
        return false;
    const QVariantList list = receipts.toList();
    // Up to 50 receipts are allowed, and an empty list is valid.
    if (list.size() > 50)
        return false;
    QSet<QString> seenIds;
    for (const QVariant &receipt : list) {
        if (!validReceipt(receipt, seenIds))
            return false;
    }
    return true;
}

std::optional<Tasks::ShutdownState> shutdownState(const QVariantMap &record)
{
    // Reads without validation: a missing or non-map shutdown member becomes an empty map before
    // the state name is looked up.
    const QVariantMap shutdown = record.value(QStringLiteral("shutdown")).toMap();
    return Tasks::shutdownStateNamed(shutdown.value(QStringLiteral("state")).toString());
}

bool shutdownInFlight(const QVariantMap &record)
{
    const std::optional<Tasks::ShutdownState> state = shutdownState(record);
    // An empty optional compares unequal to each state, so a record without a recognized state is
    // not in flight.
    return state == Tasks::ShutdownState::Submitting || state == Tasks::ShutdownState::Submitted
        || state == Tasks::ShutdownState::Unknown;
}

} // namespace PetDevice
