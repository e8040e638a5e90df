#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QString>

class QByteArray;
class QJsonObject;

// The device preferences file ("preferences-v1.json").
namespace PreferencesRole {

inline constexpr qsizetype kLimit = 16384;
// The file holds at most 14 values: the top-level object and its 13 members, none of them deeper;
// its longest texts are its two ids (36 characters) and its keys. Its reading walks the bytes against
// the next powers of two before it builds a tree.
inline constexpr JsonBounds kBounds{.size = kLimit, .depth = 1, .values = 16, .stringLength = 64};

} // namespace PreferencesRole

// Accepts exactly the two known versions of the device preferences file; returns the object
// unchanged or throws std::runtime_error with a short English text.
QJsonObject validatePreferencesRole(const QJsonObject &object);

// Size bound, strict parse and check of the preferences bytes; returns {profile, pet},
// or an empty object with the English text in errorText. Never throws.
QJsonObject preferencesIdentity(const QByteArray &bytes, QString *errorText = nullptr);
