#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

// The rules of the shareable sections (preferences, schedule, shortcuts without local bindings),
// written once and read in the forms that apply them: the local acceptance check with its messages,
// and the whitelist of the account's cloud copy, stricter on form (complete preferences, required
// ids, canonical ids unique ignoring case, a bounded web address) and wider on a few points (a second
// pack name, repeated group names, the nil UUID, names counted in code points).
namespace PortableRules {

enum class Form {
    Local,  // the tools document's own shortcuts and schedule
    Shared, // the sections that leave the device
    Cloud,  // the account's cloud copy of them
};

// The values come as a JSON document turns into variants. False at the first refusal, with that
// step's message (not in the cloud form) in error.
bool sections(const QVariantMap &sections, Form form, QString *error = nullptr);
// One period list. The cloud form adds the list's length to total, which may not pass
// WorkPeriods::kMostPeriods.
bool periodList(const QVariant &periods, Form form, int *total = nullptr);
// `rule`, when given, names the broken rule in a few words.
bool shortcutLists(const QVariantList &shortcuts, const QVariantList &groups, Form form, QString *error,
                   QString *rule = nullptr);

// A text, not blank, at most 500 code points of the untrimmed text, without NUL.
bool isCloudName(const QVariant &value);
// A text of 8-4-4-4-12 hexadecimal digits in either case, no braces; the nil UUID passes.
bool isCloudId(const QVariant &value);

} // namespace PortableRules
