#pragma once

#include <QtCore/QString>

class QJsonArray;

namespace mipo::growth {

struct Scope;

namespace detail {

// [profileId, ownerId, petId]: the identity stored in both journey files.
QJsonArray scopeJsonArray(const Scope &scope);
// sha256Hex of the compact JSON text of the scope array: the shared base name of both files.
QString scopeFileBaseName(const Scope &scope);
// A new lower-case UUID without braces.
QString newUuidText();
// 36 characters, not the nil UUID, and already in lower-case form without braces.
bool isCanonicalUuid(const QString &text);

} // namespace detail
} // namespace mipo::growth
