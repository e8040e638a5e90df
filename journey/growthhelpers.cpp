#include "growthhelpers.h"

#include "growthtypes.h"
#include "sha256hex.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

namespace mipo::growth::detail {

QJsonArray scopeJsonArray(const Scope &scope)
{
    return QJsonArray{scope.profileId, scope.ownerId, scope.petId};
}

QString scopeFileBaseName(const Scope &scope)
{
    return sha256Hex(QJsonDocument(scopeJsonArray(scope)).toJson(QJsonDocument::Compact));
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isCanonicalUuid(const QString &text)
{
    if (text.size() != 36)
        return false;
    const QUuid uuid = QUuid::fromString(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text;
}

} // namespace mipo::growth::detail
