#include "profile/fieldcheck.h"

#include "storage/strictjson.h"

#include <QtCore/QStringList>

#include <stdexcept>

namespace FieldCheck {

void refuse(const char *text)
{
    throw std::runtime_error(text);
}

QJsonObject object(const QJsonValue &value, const char *text)
{
    if (!value.isObject())
        refuse(text);
    return value.toObject();
}

QJsonArray array(const QJsonValue &value, qsizetype most, const char *text)
{
    if (!value.isArray())
        refuse(text);
    QJsonArray list = value.toArray();
    if (list.size() > most)
        refuse(text);
    return list;
}

double number(const QJsonValue &value, double minimum, double maximum, bool integral, const char *text)
{
    return readNumber(value, minimum, maximum, integral, text);
}

void boolean(const QJsonValue &value, const char *text)
{
    if (!value.isBool())
        refuse(text);
}

QString choice(const QJsonValue &value, const QStringList &choices, const char *text)
{
    readEnum(value, choices, text);
    return value.toString();
}

bool given(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

} // namespace FieldCheck
