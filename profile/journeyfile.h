#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

// The companion journey's file ("journey/<id>.json"): its clocks, counters, stage, cards, credits,
// invitations and the private preferences. Its rules are checked here once for the journey, which
// writes it, and for the core backup, which carries it byte for byte; each speaks its own texts.
namespace JourneyFile {

inline constexpr qsizetype kLimit = 131072;
// The largest file holds 1,004 values: the top-level object and its 22 members, the scope's three ids,
// 4 categories, 6 cards, 64 credits of two members, 6 last kinds, 2 invitations, 256 event and 512
// completion hashes. Nothing lies deeper than a credit's members (3), and its longest texts are the
// scope's ids of at most 512 characters. Its reading walks the bytes against the next powers of two
// before it builds a tree.
inline constexpr JsonBounds kBounds{.size = kLimit, .depth = 4, .values = 1024, .stringLength = 512};

inline constexpr double kLongestTime = 1e12;
inline constexpr int kMostSessions = 100;
inline constexpr double kMostMoments = 1e9;
inline constexpr int kMostCredits = 64;
inline constexpr int kMostInvites = 2;
inline constexpr int kMostEvents = 256;
inline constexpr int kMostCompleted = 512;

struct Texts
{
    const char *missing;
    const char *unknown;
    const char *scope;      // a version other than 1, or another scope
    const char *number;
    const char *boolean;
    const char *object;
    const char *array;
    const char *text;       // a list element that is not a string of 1 to 128 characters
    const char *listValue;  // a list element repeated, outside its words, or not a lower-case SHA-256 hex
    const char *enumeration;
    const char *privateValues; // memories off while a card, company or activity remains
};
// How the reading of a file's bytes ended. The file's rules (check) are stricter than its bounds; the
// bounds keep the reading of a file past them from building any tree.
enum class Reading {
    Read,       // one object, no key written twice, within kBounds
    PastBounds, // a well-formed document past one of kBounds: refused before any tree was built
    Damaged,    // anything else that is not such an object
};
// Reads a file's bytes as the journey does, the object in *document when Read.
Reading read(const QByteArray &bytes, QJsonObject *document);

// The texts of the core backup's check.
const Texts &backupTexts();

// Throws std::runtime_error with the reader's text at the first rule broken. scope: [profile,
// owner, pet], the owner empty for a guest.
void check(const QJsonObject &document, const QJsonArray &scope, const Texts &texts);

} // namespace JourneyFile
