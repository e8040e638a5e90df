#pragma once

#include "storage/identity.h"

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

// The pet's development record, version 3: the `development` member of the pet life's state file.
// Its rules are checked here once for every reader: the pet life, the core backup and the earlier
// edition's import (which lifts its own versions to this one first); each reader speaks its texts.
namespace DevelopmentRecord {

inline constexpr int kVersion = 3;
// The logical clock and its marks; the saved wall time lies within the same distance of 0.
inline constexpr double kLongestTime = 1e12;
inline constexpr double kMostInteractions = 1000000;
// Ids of the last budgeted events remembered.
inline constexpr int kMostSeen = 256;
// The record as compact JSON.
inline constexpr qsizetype kLongestText = 65536;

// The kinds with a daily budget, in order, and each one's budget: touch 20, play 8, rest 6; 0 for
// every other kind.
const QStringList &budgetedKinds();
int dailyBudget(QStringView kind);

// The record a new pet starts with.
QJsonObject defaultRecord(double savedWallTime);

// The texts of one reader, each for the faults its comment names.
struct Texts
{
    const char *missing;      // a required member is absent
    const char *unknown;      // a member outside the record's, or a kind without a budget
    const char *version;      // a version other than 3
    const char *number;       // a number of the wrong type, out of its range or fractional
    const char *boolean;      // a switch that is not a boolean
    const char *object;       // dailyCounts or lastEvents that is not an object
    const char *array;        // seen that is not an array, or too long
    const char *uuid;         // a seen id that is no UUID of the allowed forms
    const char *duplicate;    // one seen id twice
    const char *enumeration;  // a care concern other than water and movement
    const char *careConcern;  // a care concern while irritation is 0
    const char *size;         // the record is longer than kLongestText as compact JSON
};
// The texts of the core backup's check.
const Texts &backupTexts();

struct Reading
{
    // The pet life keeps members of later versions as it found them; a record of the earlier
    // edition holds none.
    bool otherMembers = true;
    // The forms a seen id may take (Identity::UuidAllowance); the nil UUID never.
    unsigned seenForms = Identity::UuidAnyCase | Identity::UuidBraces;
    // The earlier edition took two ids that name the same UUID for one; the pet life compares texts.
    bool sameUuidSameId = false;
};

// Throws std::runtime_error with the reader's text at the first rule broken, in the order the state
// file's rules give them.
void check(const QJsonObject &record, const Texts &texts, const Reading &reading = {});
// The same check as a yes or no, for the pet life's own reading and writing.
bool accepts(const QJsonObject &record);

} // namespace DevelopmentRecord
