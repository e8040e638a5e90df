#pragma once

#include <QtCore/QString>

class QJsonArray;

namespace mipo::growth {

struct Scope;

namespace detail {

// [profileId, ownerId, petId]: the identity stored in both journey files.
QJsonArray scopeJsonArray(const Scope &scope);

} // namespace detail
} // namespace mipo::growth
