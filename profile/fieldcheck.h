#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringView>

// Field readers for the one check of each format, which its readers run with their own texts: each
// throws std::runtime_error with the text it is given.
namespace FieldCheck {

[[noreturn]] void refuse(const char *text);
QJsonObject object(const QJsonValue &value, const char *text);
// An array of at most `most` elements.
QJsonArray array(const QJsonValue &value, qsizetype most, const char *text);
// A finite JSON number from minimum to maximum; integral: equal to its floor.
double number(const QJsonValue &value, double minimum, double maximum, bool integral, const char *text);
void boolean(const QJsonValue &value, const char *text);
// A string among the choices (exact, case-sensitive).
QString choice(const QJsonValue &value, const QStringList &choices, const char *text);
// Present and not null.
bool given(const QJsonObject &object, QStringView key);

} // namespace FieldCheck
