#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

// The core backup's readings of the role files it carries: each role's one check (profile/
// businessfile.h, journeyfile.h, toolsdocument.h), in the backup's English texts, and what the backup
// leaves out. Each throws std::runtime_error with a short English text at the first fault.

// The pet life state file; returns the document with its receipt emptied. scope: [profile, owner, pet].
QJsonObject validateBusinessRole(QJsonObject document, const QJsonArray &scope);
// The work plan of the pet life's state file, with its weekly and date overrides.
void validateScheduleOverrides(const QJsonObject &schedule);

// The journey file. scope: [journey profile, owner, pet].
void validateJourneyRole(const QJsonObject &document, const QJsonArray &scope);
// The tools document; returns it with every shortcut's bookmark and identity removed and every
// target but a website's emptied. scope: [profile, owner, pet], the owner empty for a guest.
QJsonObject validateToolsRole(QJsonObject document, const QJsonArray &scope);
