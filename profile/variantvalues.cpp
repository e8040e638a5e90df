/*
 * Out-of-line tests behind the tools' rules: a key whitelist for maps, numeric range checks that
 * refuse booleans, texts and containers instead of converting them, and a compact JSON writer.
 */
#include "profile/variantvalues.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

namespace VariantValues {

bool hasOnlyKeys(const QVariantMap &map, const QStringList &keys)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    return true;
}

bool isNumberInRange(const QVariant &value, double minimum, double maximum)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::QByteArray
        || type == QMetaType::QChar || isList(value) || isMap(value))
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) && number >= minimum && number <= maximum;
}

bool isIntegerInRange(const QVariant &value, int minimum, int maximum)
{
    // Example: 3.0 in 0..5 passes, 3.5 fails the floor test, and 1e10 already fails the range.
    return isNumberInRange(value, minimum, maximum) && std::floor(value.toDouble()) == value.toDouble();
}

QByteArray compactJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

} // namespace VariantValues
