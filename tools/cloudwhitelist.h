#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QSet>
#include <QtCore/QString>

// The whitelist of the account's cloud copy of the shareable configuration: the cloud form of the
// sections' rules (profile/portablesectionsrules.h) on one JSON object. True or false only; it never
// throws and keeps no state.
bool validateCloudPortableSections(const QJsonObject &sections);

// A JSON number, finite, within [minimum, maximum] and equal to its floor.
bool isWholeNumberInRange(const QJsonValue &value, int minimum, int maximum);
// Every key of the object is in the set (an empty object passes).
bool hasOnlyAllowedKeys(const QJsonObject &object, const QSet<QString> &keys);
// A text, not blank, at most 500 code points of the untrimmed text, without NUL.
bool isValidPortableName(const QJsonValue &value);
// A text of 8-4-4-4-12 hexadecimal digits in either case, no braces; the nil UUID passes.
bool isCanonicalUuid(const QJsonValue &value);
// One period list; adds its length to the work plan's running total, which may not pass
// WorkPeriods::kMostPeriods.
bool isValidSchedulePeriod(const QJsonValue &periods, int &total);
