#pragma once

#include "profile/developmentrecord.h"
#include "storage/jsonbounds.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

// The pet life's state file ("business/<id>.json"): its development record, work plan, off-work times,
// breathing length, practice-desk icons and recovery receipt. Its rules are checked here once for the
// pet life, which writes it and reads it back, and for the core backup, which carries it; each reader
// speaks its own texts. What the receipt holds is the pet life's own business: the backup empties it.
namespace BusinessFile {

inline constexpr qsizetype kLimit = 8388608;
// The largest file holds 63,936 values: the top-level object with its eight members and the owner's
// three ids; a work plan of 5,000 periods of four members across its lists, 7 weekdays, 7 weekly and
// 5,000 dated overrides (30,018); 100 off-work times (500) and 60 icons (300) of four members; a receipt
// of its five members, 60 icons before and three items (338); and a development record, which with the
// members of later versions it keeps may fill its 65,536 bytes of compact JSON with 32,768 values.
// Nothing in it lies deeper than 5, and its longest text is such a kept member of the record. Its
// reading walks the bytes against the next powers of two before it builds a tree.
inline constexpr JsonBounds kBounds{.size = kLimit, .depth = 8, .values = 65536, .stringLength = 65536};

inline constexpr int kMostOffWorkTimes = 100;
inline constexpr int kMostIcons = 60;
inline constexpr int kLongestIconId = 512;
inline constexpr int kLongestIconName = 255;

struct Texts
{
    DevelopmentRecord::Texts record; // also for the members, numbers, switches, objects and lists outside it
    const char *scope;               // schemaVersion other than 1, or another owner
    const char *breathing;           // a breathing length of the range that is not offered
    const char *text;                // an icon id or name of the wrong type or length
    const char *noIcons;
    const char *duplicateIcon;
    const char *duplicateDay;
    const char *tooManyOverrides;
    const char *overrideKey;
    const char *tooManyPeriods;
    const char *emptyPeriod;
};
// The texts of the core backup's check.
const Texts &backupTexts();

struct Reading
{
    // The pet life reads past top-level members it does not know, and drops them when it writes;
    // the backup refuses them.
    bool otherTopLevelMembers = true;
};

// Throws std::runtime_error with the reader's text at the first rule broken. owner: [profile, owner,
// pet], the owner empty for a guest. The receipt is only required to be an object.
void check(const QJsonObject &document, const QJsonArray &owner, const Texts &texts, const Reading &reading);

// The parts the work routine and the practice desk check on their own; members beyond the rules' are
// kept, and ids are not examined.
void checkWorkPlan(const QJsonObject &plan, const Texts &texts);
// One period list; periodCount counts every period of the plan across its lists.
void checkPeriods(const QJsonValue &periods, int &periodCount, const Texts &texts);
void checkOffWorkTimes(const QJsonValue &times, const Texts &texts);
void checkIcons(const QJsonValue &icons, const Texts &texts);
// Each part as a yes or no, for the pet life.
bool acceptsWorkPlan(const QJsonObject &plan);
bool acceptsPeriods(const QJsonValue &periods);
bool acceptsOffWorkTimes(const QJsonValue &times);
bool acceptsIcons(const QJsonValue &icons);

} // namespace BusinessFile
