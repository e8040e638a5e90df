#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

// Type tests on the values a JSON document turns into, as the tools' rules read them: a value of
// another type is refused, never converted.
namespace VariantValues {

inline bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList;
}

inline bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

inline bool isBool(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool;
}

inline bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// A missing key or a JSON null.
inline bool isAbsentOrNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// The list, or an empty one for a value of another type.
inline QVariantList asList(const QVariant &value)
{
    return isList(value) ? value.toList() : QVariantList();
}

// The map, or an empty one for a value of another type.
inline QVariantMap asMap(const QVariant &value)
{
    return isMap(value) ? value.toMap() : QVariantMap();
}

// Every key is one of keys (an empty map passes).
bool hasOnlyKeys(const QVariantMap &map, const QStringList &keys);
// Any numeric value that is neither a boolean nor a text, finite and within the range.
bool isNumberInRange(const QVariant &value, double minimum, double maximum);
// The same, and equal to its floor.
bool isIntegerInRange(const QVariant &value, int minimum, int maximum);
// The map as a JSON object written without white space.
QByteArray compactJson(const QVariantMap &map);

} // namespace VariantValues
