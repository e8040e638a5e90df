#include "storage/strictjson.h"

#include "storage/identity.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

const StrictJsonTexts kTexts{"Invalid payload size", "Invalid UTF-8", "Invalid JSON", "Trailing JSON content"};

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

bool matchesWhole(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

char16_t unitAt(const QString &text, qint64 i)
{
    return text.at(i).unicode();
}

char16_t unitAt(QByteArrayView text, qint64 i)
{
    return uchar(text.at(i));
}

// The length of the white space character at i, as QChar::isSpace knows white space, or 0.
qint64 spaceAt(const QString &text, qint64 i)
{
    return text.at(i).isSpace() ? 1 : 0;
}

qint64 spaceAt(QByteArrayView text, qint64 i)
{
    const uchar c = uchar(text.at(i));
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
    // The text is UTF-8 here; white space outside ASCII lies in two- and three-byte sequences.
    const qint64 length = c >= 0xc0 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    char32_t code = c & (length == 2 ? 0x1f : 0x0f);
    for (qint64 k = 1; k < length; ++k)
        code = code << 6 | (uchar(text.at(i + k)) & 0x3f);
    return QChar::isSpace(code) ? length : 0;
}

void appendUnit(QString *storage, char16_t unit)
{
    storage->append(QChar(unit));
}

// Keys compare as Qt keeps them, in UTF-16. Bytes keep each UTF-16 sequence in one form: an escaped
// surrogate pair becomes the four bytes of its character, so it equals the character written out,
// and a lone escaped surrogate keeps its three-byte form, which valid UTF-8 text never holds.
void appendUnit(QByteArray *storage, char16_t unit)
{
    const qsizetype size = storage->size();
    if (QChar::isLowSurrogate(unit) && size >= 3) {
        const auto *last = reinterpret_cast<const uchar *>(storage->constData()) + size - 3;
        if (last[0] == 0xed && (last[1] & 0xf0) == 0xa0) {
            const char16_t high = char16_t(0xd000 | (last[1] & 0x3f) << 6 | (last[2] & 0x3f));
            const char32_t code = QChar::surrogateToUcs4(high, unit);
            storage->chop(3);
            storage->append(char(0xf0 | code >> 18));
            storage->append(char(0x80 | (code >> 12 & 0x3f)));
            storage->append(char(0x80 | (code >> 6 & 0x3f)));
            storage->append(char(0x80 | (code & 0x3f)));
            return;
        }
    }
    if (unit < 0x80) {
        storage->append(char(unit));
    } else if (unit < 0x800) {
        storage->append(char(0xc0 | unit >> 6));
        storage->append(char(0x80 | (unit & 0x3f)));
    } else {
        storage->append(char(0xe0 | unit >> 12));
        storage->append(char(0x80 | (unit >> 6 & 0x3f)));
        storage->append(char(0x80 | (unit & 0x3f)));
    }
}

// The first `wanted` byte in [from, to), or to.
qint64 findByte(QByteArrayView text, qint64 from, qint64 to, char wanted)
{
    const void *found = std::memchr(text.constData() + from, wanted, size_t(to - from));
    return found ? static_cast<const char *>(found) - text.constData() : to;
}

// UTF-8 as Qt's decoder reads a whole document: a sequence that the end cuts off (a lead byte and
// fewer continuation bytes than it announces) is no error there, as it waits for more, so the JSON
// parser is the one to refuse it.
bool isUtf8AsDecoded(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return true;
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar c = uchar(bytes.at(size - back));
        if ((c & 0xc0) == 0x80)
            continue;
        const qsizetype length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        return back < length && bytes.first(size - back).isValidUtf8();
    }
    return false;
}

// The members of every object in a parsed value, nested ones included.
qint64 parsedMemberCount(const QJsonValue &value)
{
    qint64 count = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        count = object.size();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            count += parsedMemberCount(it.value());
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            count += parsedMemberCount(element);
    }
    return count;
}

} // namespace

template <typename Text>
void BasicStrictJsonScanner<Text>::skipWhitespace()
{
    const qint64 size = text.size();
    if constexpr (!kUtf16) {
        // Runs of ASCII white space (indentation, padding) without the general test per byte, and
        // long runs of spaces eight bytes at a time.
        constexpr quint64 kEightSpaces = 0x2020202020202020;
        const char *data = text.constData();
        for (;;) {
            quint64 word = 0;
            while (position + 8 <= size && (std::memcpy(&word, data + position, 8), word == kEightSpaces))
                position += 8;
            const char c = position < size ? data[position] : '\0';
            if (!(c == ' ' || c == '\n' || c == '\r' || c == '\t'))
                break;
            ++position;
        }
    }
    while (position < size) {
        const qint64 length = spaceAt(text, position);
        if (length == 0)
            return;
        position += length;
    }
}

template <typename Text>
QString BasicStrictJsonScanner<Text>::readString()
    requires kUtf16
{
    QString storage;
    return scanString(&storage).toString();
}

template <typename Text>
typename BasicStrictJsonScanner<Text>::View BasicStrictJsonScanner<Text>::scanString(Storage *storage)
{
    skipWhitespace();
    if (position >= text.size() || unitAt(text, position) != u'"')
        refuse("Expected JSON string");
    ++position;
    // Escapes are decoded as Qt's parser decodes them, so keys compare by the text Qt keeps: the
    // usual one-letter escapes, \u with four hex digits, and any other ASCII character as itself.
    // A token Qt would refuse (a bad \u, an escaped non-ASCII character) is refused here too, but
    // only once its closing quote is known, as a token is always delimited first. A string without
    // escapes is not copied: the result then views the document's own text.
    const auto *data = text.constData();
    const qint64 size = text.size();
    const qint64 start = position;
    bool escaped = false;
    bool valid = true;
    qint64 run = position;
    // Bytes are searched for the next quote, then for a backslash before it; each search is kept
    // until passed, so every byte is searched once.
    qint64 quote = -1;
    qint64 backslash = -1;
    for (;;) {
        if constexpr (kUtf16) {
            while (position < size && data[position] != u'"' && data[position] != u'\\')
                ++position;
        } else {
            if (quote < position)
                quote = findByte(text, position, size, '"');
            if (backslash < position)
                backslash = findByte(text, position, quote, '\\');
            position = backslash;
        }
        if (position >= size)
            refuse("Unterminated JSON string");
        if (unitAt(text, position) == u'"')
            break;
        if (storage) {
            if (!escaped)
                storage->clear();
            storage->append(data + run, position - run);
        }
        escaped = true;
        ++position;
        if (position >= size)
            refuse("Truncated escape");
        const char16_t letter = unitAt(text, position++);
        char16_t unit = letter;
        switch (letter) {
        case u'b': unit = u'\b'; break;
        case u'f': unit = u'\f'; break;
        case u'n': unit = u'\n'; break;
        case u'r': unit = u'\r'; break;
        case u't': unit = u'\t'; break;
        case u'u': {
            unit = 0;
            int digits = 0;
            for (; digits < 4 && position + digits < size; ++digits) {
                const char16_t h = unitAt(text, position + digits);
                int nibble = -1;
                if (h >= u'0' && h <= u'9')
                    nibble = h - u'0';
                else if (h >= u'a' && h <= u'f')
                    nibble = h - u'a' + 10;
                else if (h >= u'A' && h <= u'F')
                    nibble = h - u'A' + 10;
                if (nibble < 0)
                    break;
                unit = char16_t(unit << 4 | nibble);
            }
            if (digits == 4)
                position += 4;
            else
                valid = false; // the characters after \u are scanned as they come
            break;
        }
        default:
            valid = valid && letter < 0x80;
            break;
        }
        if (storage)
            appendUnit(storage, unit);
        run = position;
    }
    const qint64 end = position++;
    if (!valid)
        refuse("Invalid JSON string");
    // The text is never shorter than its decoded length, which is counted only past the bound.
    if (end - start > bounds.stringLength
        && JsonBounds::decodedLength(View(data + start, end - start)) > bounds.stringLength)
        refuse(JsonBounds::kStringText);
    if (!storage)
        return {};
    if (!escaped)
        return View(data + start, end - start);
    storage->append(data + run, end - run);
    return *storage;
}

template <typename Text>
void BasicStrictJsonScanner<Text>::parseValue(int depth)
{
    if (depth > bounds.depth)
        refuse(JsonBounds::kDepthText);
    if (++values > bounds.values)
        refuse(JsonBounds::kValuesText);
    skipWhitespace();
    if (position >= text.size())
        refuse("Missing JSON value");

    const char16_t c = unitAt(text, position);
    if (c == u'{') {
        ++position;
        skipWhitespace();
        if (position < text.size() && unitAt(text, position) == u'}') {
            ++position;
            return;
        }
        // Keys view the document's text; only keys with escapes need storage of their own, whose
        // text stays in place when the list of them grows.
        QSet<View> keys;
        std::vector<Storage> escapedKeys;
        Storage storage;
        for (;;) {
            const View key = scanString(&storage);
            const qsizetype known = keys.size();
            if (!storage.isEmpty()) {
                escapedKeys.push_back(std::move(storage));
                keys.insert(escapedKeys.back());
                storage = Storage();
            } else {
                keys.insert(key);
            }
            if (keys.size() == known)
                refuse("Duplicate JSON key");
            skipWhitespace();
            if (position >= text.size() || unitAt(text, position) != u':')
                refuse("Missing colon");
            ++position;
            parseValue(depth + 1);
            skipWhitespace();
            if (position >= text.size())
                refuse("Truncated object");
            const char16_t separator = unitAt(text, position++);
            if (separator == u'}')
                return;
            if (separator != u',')
                refuse("Invalid object separator");
        }
    }
    if (c == u'[') {
        ++position;
        skipWhitespace();
        if (position < text.size() && unitAt(text, position) == u']') {
            ++position;
            return;
        }
        for (;;) {
            parseValue(depth + 1);
            skipWhitespace();
            if (position >= text.size())
                refuse("Truncated array");
            const char16_t separator = unitAt(text, position++);
            if (separator == u']')
                return;
            if (separator != u',')
                refuse("Invalid array separator");
        }
    }
    if (c == u'"') {
        scanString(nullptr);
        return;
    }
    while (position < text.size()) {
        const char16_t s = unitAt(text, position);
        if (s == u',' || s == u']' || s == u'}')
            break;
        ++position;
    }
}

template struct BasicStrictJsonScanner<QString>;
template struct BasicStrictJsonScanner<QByteArrayView>;

namespace {

// A byte order mark opens the text, as the decoder drops it, and is no white space.
qint64 byteOrderMarkLength(const QByteArray &bytes)
{
    return bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
}

// Qt's parser refuses what is no object, and a malformed document however far it runs: past a bound,
// or from the start of what cannot be an object, it is not asked.
bool worthParsing(const JsonBounds::Scan &scan)
{
    using Outcome = JsonBounds::Scan::Outcome;
    return scan.outcome != Outcome::NotObject && !(scan.outcome == Outcome::Malformed && scan.bound);
}

} // namespace

QJsonDocument parseJsonWithinBounds(const QByteArray &bytes, const JsonBounds &bounds, QJsonParseError *error)
{
    QJsonParseError refused{};
    QJsonParseError &result = error ? *error : refused;
    result = QJsonParseError{};
    if (bytes.size() > bounds.size) {
        result.error = QJsonParseError::DocumentTooLarge;
        return {};
    }
    // Qt's parser takes any byte after a backslash, so a document that is not UTF-8 could pass it
    // where the scan stopped early and never saw the nesting behind; in UTF-8 the two agree.
    if (!isUtf8AsDecoded(bytes)) {
        result.error = QJsonParseError::IllegalUTF8String;
        return {};
    }
    const JsonBounds::Scan scan = bounds.scan(QByteArrayView(bytes).sliced(byteOrderMarkLength(bytes)));
    if (scan.outcome == JsonBounds::Scan::Outcome::Over || !worthParsing(scan)) {
        result.error = scan.bound == JsonBounds::kDepthText ? QJsonParseError::DeepNesting : QJsonParseError::IllegalValue;
        return {};
    }
    return QJsonDocument::fromJson(bytes, &result);
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds)
{
    return parseStrictJsonObject(bytes, bounds, kTexts);
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes, qsizetype limit, const StrictJsonTexts &texts)
{
    return parseStrictJsonObject(bytes, JsonBounds{.size = limit}, texts);
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds, const StrictJsonTexts &texts)
{
    if (bytes.isEmpty() || bytes.size() > bounds.size)
        refuse(texts.size);

    if (!isUtf8AsDecoded(bytes))
        refuse(texts.utf8);

    const qint64 start = byteOrderMarkLength(bytes);
    using Outcome = JsonBounds::Scan::Outcome;
    const JsonBounds::Scan scan = bounds.scan(QByteArrayView(bytes).sliced(start));
    if (!worthParsing(scan))
        refuse(texts.json);
    BasicStrictJsonScanner<QByteArrayView> scanner{bytes, start, bounds};
    if (scan.outcome == Outcome::Over) {
        // A repeated key before the bound is the first fault.
        scanner.parseValue(0);
        refuse(scan.bound);
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse(texts.json);

    // Qt's parser keeps one member per key, so objects that hold as many members in the text as in
    // the parsed document repeat no key. Any other outcome is walked again key by key, which finds
    // the first fault in the text's order.
    if (scan.outcome == Outcome::Within && scan.members == parsedMemberCount(document.object()))
        return document.object();
    scanner.parseValue(0);
    scanner.skipWhitespace();
    if (scanner.position != scanner.text.size())
        refuse(texts.trailing);
    return document.object();
}

bool tryParseStrictJsonObject(const QByteArray &bytes, QJsonObject *object, const JsonBounds &bounds)
{
    try {
        *object = parseStrictJsonObject(bytes, bounds);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString readBoundedString(const QJsonValue &value, int maximumLength, bool allowEmpty)
{
    if (!value.isString())
        refuse("Invalid string");
    const QString text = value.toString();
    if (text.size() > maximumLength || (text.isEmpty() && !allowEmpty))
        refuse("Invalid string");
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.category() == QChar::Other_Control)
            refuse("Control character rejected");
    }
    return text;
}

double readNumber(const QJsonValue &value, double minimum, double maximum, bool integral, const char *text)
{
    if (!value.isDouble())
        refuse(text);
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < minimum || number > maximum
        || (integral && std::floor(number) != number))
        refuse(text);
    return number;
}

void readEnum(const QJsonValue &value, const QStringList &allowed, const char *text)
{
    if (!value.isString() || !allowed.contains(value.toString(), Qt::CaseSensitive))
        refuse(text);
}

QString requireCanonicalUuid(const QJsonValue &value)
{
    const QString text = readBoundedString(value, 36, false);
    if (!Identity::isCanonicalUuid(text))
        refuse("Canonical UUID required");
    return text;
}

void requireExactKeySet(const QJsonObject &object, QStringList required, QStringList optional)
{
    requireExactKeySet(object, required, optional, "Missing field", "Unknown field/version; original preserved");
}

void requireExactKeySet(const QJsonObject &object, const QStringList &required, const QStringList &optional,
                        const char *missingText, const char *unknownText)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            refuse(missingText);
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!required.contains(it.key(), Qt::CaseSensitive) && !optional.contains(it.key(), Qt::CaseSensitive))
            refuse(unknownText);
    }
}

void requireServiceOwner(const QString &owner)
{
    if (owner.isEmpty())
        return;
    if (!matchesWhole(owner, QStringLiteral("social:[a-f0-9]{64}:[A-Za-z0-9_-]{1,128}")))
        refuse("Invalid service-qualified owner");
}

bool isSha256Hex(const QString &text)
{
    return matchesWhole(text, QStringLiteral("[a-f0-9]{64}"));
}
