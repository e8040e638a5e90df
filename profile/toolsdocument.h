#pragma once

#include "profile/portablesectionsrules.h"
#include "storage/jsonbounds.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

// The tools document ("tools/tools-<id>.json"): the shortcuts and their groups, the room, and the
// preferences and schedule an import last applied. Its rules are checked here once, on the document as
// a JSON object turns into variants, for the local tools, which write and read it, and for the core
// backup, which carries it without the shortcuts' local bindings; each speaks its own texts.
namespace ToolsDocument {

inline constexpr qsizetype kLimit = 8388608;
// A document holds at most 51,148 values: its ten members, 2,000 shortcuts of nine members, 200 groups
// of two, the room with its location, nine preferences, and a schedule of 100 off-work times and 5,000
// periods of four members across its work plan with 5,000 dated overrides. Nothing lies deeper than a
// period's members (6), and its longest text is a bookmark, the Base64 of at most 262,144 bytes
// (349,528 characters). Its reading walks the bytes against the next powers of two before it builds a
// tree.
inline constexpr JsonBounds kBounds{.size = kLimit, .depth = 8, .values = 65536, .stringLength = 524288};
inline constexpr int kLongestLocationName = 60;

enum class Reading {
    Local,  // the local tools, which open the shortcuts' targets
    Backup, // the core backup, which drops the local targets, bookmarks and identities unexamined
};

// Every rule in the order of the tools document's check: false at the first refusal, with that rule's
// message in error and what it broke in fault. A document whose normalised form (as every save writes
// it) breaks a rule is refused too, for it could be read but never saved again.
bool check(const QVariantMap &document, const QString &profileId, const QString &ownerId, const QString &petId,
           Reading reading, QString *error = nullptr, PortableRules::Fault *fault = nullptr);
// The room's rules: the four settings by name and an optional location.
bool acceptsRoom(const QVariantMap &room, PortableRules::Fault *fault = nullptr);
// The form every save writes: ids in lower case without braces, names trimmed with control characters
// turned into spaces and kept as text, no empty group id, an empty target where none was.
QVariantMap normalized(const QVariantMap &document);
// A website's address as a shortcut keeps it when it comes from a shared or a cloud copy
// (WebAddress::kept); the editor keeps what it normalised itself.
QVariant keptAddress(const QVariant &address);

} // namespace ToolsDocument
