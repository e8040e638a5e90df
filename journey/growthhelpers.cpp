/*
 * Builds the scope array that both journey files store and compare against their own scope.
 */
#include "journey/growthhelpers.h"

#include "journey/growthtypes.h"

#include <QtCore/QJsonArray>

namespace mipo::growth::detail {

QJsonArray scopeJsonArray(const Scope &scope)
{
    return QJsonArray{scope.profileId, scope.ownerId, scope.petId};
}

} // namespace mipo::growth::detail
