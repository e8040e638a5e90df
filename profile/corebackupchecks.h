#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

class QJsonValue;

// The field-by-field checks of the role files a core backup carries. They are independent of the
// owning models' loaders and throw std::runtime_error with a short English text at the first fault.

// The pet life state file; returns the document with its receipt emptied. scope: [profile, owner, pet].
QJsonObject validateBusinessRole(QJsonObject document, const QJsonArray &scope);
void validateDevelopment(const QJsonObject &development);
// A work schedule with its weekly and date overrides.
void validateScheduleOverrides(const QJsonObject &schedule);
// One period list; periodCount counts every period of the schedule across its lists.
void validatePeriods(const QJsonValue &value, int &periodCount);
void validateTimes(const QJsonValue &value);

// The journey file. scope: [journey profile, owner, pet].
void validateJourneyRole(const QJsonObject &document, const QJsonArray &scope);
// A bounded list of distinct texts, each one of allowed (when given) or lower-case SHA-256 hex.
void validateHashList(const QJsonValue &value, int maximum, const QStringList &allowed, bool sha256Hex);
// The tools document; returns it with every shortcut's bookmark and identity removed and every
// target but a website's emptied. scope: [profile, owner, pet], the owner empty for a guest.
QJsonObject validateToolsRole(QJsonObject document, const QJsonArray &scope);
void validatePreferenceFields(const QJsonObject &preferences);
