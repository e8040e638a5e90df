#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "storage/jsonbounds.h"

#include <type_traits>

class QByteArray;
class QJsonDocument;
class QJsonObject;
struct QJsonParseError;
class QJsonValue;

// Walks a document to find what Qt's parser lets pass: repeated keys within one object and a value
// past the bounds (nesting deeper than 64 by default). Throws std::runtime_error.
// The text is UTF-16 (QString) or UTF-8 bytes already known to be UTF-8 (QByteArrayView), which
// the strict reading walks in place so a document is never converted whole.
template <typename Text>
struct BasicStrictJsonScanner
{
    static constexpr bool kUtf16 = std::is_same_v<Text, QString>;
    using View = std::conditional_t<kUtf16, QStringView, QByteArrayView>;
    using Storage = std::conditional_t<kUtf16, QString, QByteArray>;

    Text text;
    qint64 position = 0;
    JsonBounds bounds = {};
    // The values scanned so far, counted against bounds.values.
    qint64 values = 0;

    // Scans the value starting at position (after white space) at the given depth.
    void parseValue(int depth);
    // Scans one JSON string and returns its decoded text.
    QString readString()
        requires kUtf16;
    // The same scan. With storage, the decoded text as keys compare: a view of `text` when the
    // string holds no escape, else of *storage, which then holds it (as bytes, UTF-8 with an
    // unpaired escaped surrogate in UTF-8's three-byte form). Without storage it is only checked.
    View scanString(Storage *storage);
    void skipWhitespace();

    // At an object (after white space) in a document the strict reading has accepted: calls
    // visit(key, *this) for each member, with position at its value, which visit must pass
    // (parseValue skips it). Returns at once, position unchanged, when no object is there.
    template <typename Visit>
    void forEachMember(Visit visit)
    {
        skipWhitespace();
        if (position >= text.size() || text.at(position) != '{')
            return;
        ++position;
        Storage storage;
        for (;;) {
            skipWhitespace();
            if (position >= text.size() || text.at(position) == '}') {
                ++position;
                break;
            }
            storage = Storage();
            const View key = scanString(&storage);
            skipWhitespace();
            ++position; // the colon
            skipWhitespace();
            visit(key, *this);
            skipWhitespace();
            if (position >= text.size() || text.at(position++) != ',')
                break;
        }
    }
};

using StrictJsonScanner = BasicStrictJsonScanner<QString>;
extern template struct BasicStrictJsonScanner<QString>;

// The texts a strict object reading throws, for readers that speak their own messages.
struct StrictJsonTexts
{
    const char *size;     // empty or over the limit
    const char *utf8;     // not UTF-8
    const char *json;     // Qt's parser refuses it, or it is no object
    const char *trailing; // something follows the object
};

// Bounded (1 byte to 32 MiB, or the format's bounds), UTF-8, single object, unique keys, depth <= 64,
// no trailing data. The bytes are walked against the bounds before Qt's parser builds a tree; a
// malformed document is still refused with Qt's text ("Invalid JSON"), a well-formed one past a bound
// with the scanner's text for the first fault in its order. Throws std::runtime_error with a short
// English text.
QJsonObject parseStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds = {});
// The same reading with other texts; the scanner keeps its own messages.
QJsonObject parseStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds, const StrictJsonTexts &texts);
// The same reading with only another size limit.
QJsonObject parseStrictJsonObject(const QByteArray &bytes, qsizetype limit, const StrictJsonTexts &texts);
// The same reading for a store that only tells a good document from a refused one: true with the
// object in *object, false (and *object untouched) on any refusal. Never throws.
bool tryParseStrictJsonObject(const QByteArray &bytes, QJsonObject *object, const JsonBounds &bounds = {});

// Qt's parser behind the pre-scan of the bounds, for readers of an object that keep their own rules
// and texts: a document over bounds.size bytes, not UTF-8, past a bound, or opening with anything but
// an object is a parse error (DocumentTooLarge, IllegalUTF8String, DeepNesting for the depth, else
// IllegalValue) before any tree is built; anything else is Qt's reading of it.
QJsonDocument parseJsonWithinBounds(const QByteArray &bytes, const JsonBounds &bounds, QJsonParseError *error = nullptr);

// Field readers; each throws std::runtime_error with a fixed English text.
QString readBoundedString(const QJsonValue &value, int maximumLength, bool allowEmpty);
double readNumber(const QJsonValue &value, double minimum, double maximum, bool integral,
                  const char *text = "Invalid number");
void readEnum(const QJsonValue &value, const QStringList &allowed, const char *text = "Invalid enum");
QString requireCanonicalUuid(const QJsonValue &value);
void requireExactKeySet(const QJsonObject &object, QStringList required, QStringList optional);
// The same check with the texts of a reader that speaks its own messages.
void requireExactKeySet(const QJsonObject &object, const QStringList &required, const QStringList &optional,
                        const char *missingText, const char *unknownText);
void requireServiceOwner(const QString &owner);
bool isSha256Hex(const QString &text);
