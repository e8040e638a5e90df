#pragma once

#include <QtCore/QString>

class QByteArray;
class QJsonObject;

// Accepts exactly the two known versions of the device preferences file; returns the object
// unchanged or throws std::runtime_error with a short English text.
QJsonObject validatePreferencesRole(const QJsonObject &object);

// Size bound, strict parse and check of the preferences bytes; returns {profile, pet},
// or an empty object with the English text in errorText. Never throws.
QJsonObject preferencesIdentity(const QByteArray &bytes, QString *errorText = nullptr);
