#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QJsonObject>

class QByteArray;

// state.json of a release store: schemaVersion 1, the SHA-256 of the release key, the highest
// activated sequence and the current and previous release ids (or null).
namespace PetUpdates {

inline constexpr qint64 kCacheStateLimit = 4096;
// Five members of one level, a digest the longest string (a string somewhat longer still meets the
// check that names its fault).
inline constexpr JsonBounds kCacheStateBounds{.size = kCacheStateLimit, .depth = 1, .values = 8, .stringLength = 1024};

// The validated state; throws std::runtime_error with a short English text.
QJsonObject readCacheState(const QByteArray &bytes, const QByteArray &publicKey);
// No release yet: both pointers null, highest sequence 0.
QJsonObject initialCacheState(const QByteArray &publicKey);
// The sequence part of a release id.
qint64 releaseSequenceOf(const QString &releaseId);

} // namespace PetUpdates
