#pragma once

#include "device/tasks.h"
#include "storage/jsonbounds.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

// The device task record: one compact JSON object per profile scope that notes every change the
// device tasks make on the computer before and after it is made. These checks take maps as Qt's
// JSON conversion produces them (numbers as double or integers, arrays as lists, objects as maps).
namespace PetDevice {

// The largest record file, read or written.
inline constexpr qint64 kDeviceTasksRecordCap = 1048576;
// A record holds at most 10,212 values (five members, a shutdown request of six, 50 receipts of three
// with 20 items of nine), none deeper than an item's member, and no text longer than 4,096 units.
inline constexpr JsonBounds kDeviceTasksRecordBounds{.size = kDeviceTasksRecordCap,
                                                     .depth = 5,
                                                     .values = 16384,
                                                     .stringLength = 4096};

// The complete check of a parsed record: exact keys, types, bounds and states, first fault wins.
bool validateDeviceTasksRecord(const QVariantMap &record);

// Every required key present and every key among the required or optional ones (case-sensitive).
bool hasExactKeys(const QVariantMap &map, const QStringList &required, const QStringList &optional);
// The map's "id" is a canonical UUID: lower case, no braces, not nil.
bool isCanonicalUuidId(const QVariantMap &map);
// The variant holds a number (int, unsigned, long long, unsigned long long or double).
bool isNumberVariant(const QVariant &value);
// The value under the key is a string (not merely convertible), non-empty, at most maximum UTF-16
// code units, without U+0000.
bool isBoundedTextField(const QVariantMap &map, const QString &key, int maximum);
// False when the path or any of its ancestors is a symbolic link; true for missing paths.
bool pathFreeOfLinks(const QString &path);

// The state of the record's shutdown request; nothing when there is none.
std::optional<Tasks::ShutdownState> shutdownState(const QVariantMap &record);
// A request was handed or is being handed to the system: submitting, submitted or unknown.
bool shutdownInFlight(const QVariantMap &record);

} // namespace PetDevice
