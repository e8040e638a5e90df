#pragma once

#include <QtCore/QMetaEnum>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The members of an enumeration (declared with Q_ENUM) as documents store them: each key in lower
// case ("Rainstorm" is stored "rainstorm"), so the declaration is the one list of the names.
namespace StoredNames {

template <typename E>
QString name(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key).toLower() : QString();
}

// The member a stored name stands for, exact and case-sensitive; nothing for any other text.
template <typename E>
std::optional<E> member(const QString &name)
{
    const QMetaEnum members = QMetaEnum::fromType<E>();
    for (int i = 0; i < members.keyCount(); ++i) {
        if (QString::fromLatin1(members.key(i)).toLower() == name)
            return E(members.value(i));
    }
    return std::nullopt;
}

// Every stored name, in the order of the declaration.
template <typename E>
QStringList names()
{
    const QMetaEnum members = QMetaEnum::fromType<E>();
    QStringList list;
    for (int i = 0; i < members.keyCount(); ++i)
        list.append(QString::fromLatin1(members.key(i)).toLower());
    return list;
}

} // namespace StoredNames
