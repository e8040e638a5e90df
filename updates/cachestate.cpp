/*
 * Validates and creates the JSON object of a release store's state.json. readCacheState requires
 * the exact five keys and schema 1. The trust digest must equal the hex SHA-256 of the given key,
 * and the highest sequence must be an integer from 0 to 2^53−1. Each non-null pointer must be a
 * release id whose sequence does not exceed the highest. Non-null current and previous must
 * differ. initialCacheState builds a state that readCacheState accepts for the same key.
 */
#include "updates/cachestate.h"

#include "storage/sha256hex.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>

#include <stdexcept>

namespace PetUpdates {

namespace {

// 2^53−1, the largest integer a JSON number read as a double holds exactly.
constexpr double kMaximumSequence = 9007199254740991.0;

} // namespace

qint64 releaseSequenceOf(const QString &releaseId)
{
    // Parses the text before the first '-', so "12-…" gives 12; toLongLong yields 0 when that part
    // is not a number.
    return QStringView(releaseId).left(releaseId.indexOf(QLatin1Char('-'))).toLongLong();
}

QJsonObject readCacheState(const QByteArray &bytes, const QByteArray &publicKey)
{
    const QJsonObject state = readStrictJsonObject(bytes, kCacheStateBounds);
    requireExactKeys(state, {QStringLiteral("schemaVersion"), QStringLiteral("trustSHA256"), QStringLiteral("current"),
                             QStringLiteral("previous"), QStringLiteral("highestSequence")});
    if (!isIntegerWithin(state.value(QLatin1String("schemaVersion")), 1, 1))
        throw std::runtime_error("Invalid integer metadata");
    const QJsonValue trust = state.value(QLatin1String("trustSHA256"));
    // A digest for another key gets its own text, which ends in "; preserved".
    if (!trust.isString() || trust.toString() != sha256Hex(publicKey))
        throw std::runtime_error("Cache schema/trust incompatible; preserved");
    const QJsonValue highest = state.value(QLatin1String("highestSequence"));
    if (!isIntegerWithin(highest, 0, kMaximumSequence))
        throw std::runtime_error("Invalid integer metadata");
    for (const QLatin1String key : {QLatin1String("current"), QLatin1String("previous")}) {
        const QJsonValue pointer = state.value(key);
        if (pointer.isNull())
            continue;
        if (!pointer.isString() || !isReleaseId(pointer.toString())
            || releaseSequenceOf(pointer.toString()) > qint64(highest.toDouble()))
            throw std::runtime_error("Invalid cache release pointer");
    }
    const QJsonValue current = state.value(QLatin1String("current"));
    // Both pointers may be null; two equal non-null pointers are refused.
    if (!current.isNull() && state.value(QLatin1String("previous")) == current)
        throw std::runtime_error("Duplicate cache pointers");
    return state;
}

QJsonObject initialCacheState(const QByteArray &publicKey)
{
    return QJsonObject {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("trustSHA256"), sha256Hex(publicKey)},
        {QStringLiteral("current"), QJsonValue::Null},
        {QStringLiteral("previous"), QJsonValue::Null},
        {QStringLiteral("highestSequence"), 0},
    };
}

} // namespace PetUpdates
