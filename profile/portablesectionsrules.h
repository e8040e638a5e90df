#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

// The rules of the shareable sections (preferences, schedule, shortcuts without local bindings) and of
// the tools document's own shortcut lists, written once and read in the forms that apply them: the
// local acceptance check with its messages, the core backup's reading of the tools document, and the
// whitelist of the account's cloud copy, stricter on form (complete preferences, required ids,
// canonical ids unique ignoring case, a bounded web address) and wider on a few points (a second pack
// name, repeated group names, the nil UUID, names counted in code points).
namespace PortableRules {

inline constexpr int kMostShortcuts = 2000;
inline constexpr int kMostGroups = 200;
inline constexpr int kMostPinned = 6;
// A shortcut's or group's name, trimmed.
inline constexpr int kLongestName = 500;
// A local shortcut's target path and bindings.
inline constexpr int kLongestTarget = 16384;
inline constexpr int kLongestBookmark = 262144;
inline constexpr int kLongestIdentity = 512;
inline constexpr int kMostOffWorkTimes = 100;
// The shareable sections together, as compact JSON.
inline constexpr qsizetype kSharedLimit = 262144;
// A shared configuration file holds at most 47,141 values: six members, complete preferences, 100
// off-work times, a work plan of 5,000 periods with 7 weekly and 5,000 dated overrides, 2,000
// shortcuts of seven members and 200 groups; a period's member lies deepest, at 7. Names count once
// trimmed and addresses have no length of their own, so the file's size bounds its strings.
inline constexpr JsonBounds kSharedBounds{.size = kSharedLimit, .depth = 7, .values = 65536};

enum class Form {
    Local,  // the tools document's own shortcuts and schedule
    Backup, // the same as the core backup reads them: the local bindings it drops are not examined
    Shared, // the sections that leave the device
    Cloud,  // the account's cloud copy of them
};

// What a refusal broke, for a reader that speaks its own words; the checks' own messages are their
// Parts'.
enum class Fault {
    None,
    MissingMember,
    UnknownMember,
    NotObject,
    NotList,
    TooLong,
    NotText,
    NotNumber,
    NotSwitch,
    NotChoice,
    NotUuid,
    Identity,       // a document of another version, profile, owner or pet
    BlankGroupName,
    RepeatedGroup,
    RepeatedShortcut,
    RepeatedId,     // the cloud copy's ids, compared ignoring case
    TooManyPinned,
    UnknownGroup,
    WebAddress,
    LocalBinding,   // a local target, bookmark or identity
    SectionsTooLarge,
    UnknownPack,
    BreathingLength,
    RepeatedDay,
    TooManyOverrides,
    OverrideKey,
    TooManyPeriods,
    EmptyPeriod,
};

// The values come as a JSON document turns into variants. False at the first refusal, with that
// step's message (not in the cloud form) in error and what it broke in fault.
bool sections(const QVariantMap &sections, Form form, QString *error = nullptr, Fault *fault = nullptr);
// One period list. The cloud form adds the list's length to total, which may not pass
// WorkPeriods::kMostPeriods.
bool periodList(const QVariant &periods, Form form, int *total = nullptr, Fault *fault = nullptr);
// `rule`, when given, names the broken rule in a few words.
bool shortcutLists(const QVariantList &shortcuts, const QVariantList &groups, Form form, QString *error,
                   QString *rule = nullptr, Fault *fault = nullptr);

// A text, not blank, at most 500 code points of the untrimmed text, without NUL.
bool isCloudName(const QVariant &value);
// A text of 8-4-4-4-12 hexadecimal digits in either case, no braces; the nil UUID passes.
bool isCloudId(const QVariant &value);

} // namespace PortableRules
