/*
 * Parses payloads that must be a single JSON object, with extra checks on top of Qt's parser: size
 * bounds, strict UTF-8, and, once QJsonDocument has accepted the bytes, a second pass by
 * StrictJsonScanner over the decoded text that refuses duplicate keys, nesting past a fixed depth
 * and trailing content. Every refusal throws std::runtime_error with a fixed or caller-chosen
 * text; tryParseStrictJsonObject turns that into a bool. The read and require helpers then check
 * single values of a parsed object (bounded strings, ranged numbers, enums, canonical UUIDs, exact
 * key sets, owner and SHA-256 formats) and throw the same way.
 */
#include "profile/strictjson.h"

#include "profile/identity.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

#include <cmath>
#include <deque>
#include <stdexcept>

namespace {

// Default byte limit, 32 MiB, used by the one-argument parseStrictJsonObject.
constexpr qsizetype kMaximumPayload = 33554432;
// The top-level value has depth 0 and each container adds one; parseValue refuses any value deeper
// than 64.
constexpr int kMaximumDepth = 64;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

bool matchesWhole(const QString &text, const QString &pattern)
{
    // The pattern is anchored, so it must span the whole text rather than a substring; it is
    // compiled anew on every call.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

} // namespace

void StrictJsonScanner::skipWhitespace()
{
    // QChar::isSpace accepts a wider set than JSON's four whitespace characters; the scanner only
    // sees text QJsonDocument has already accepted.
    while (position < text.size() && text.at(position).isSpace())
        ++position;
}

QString StrictJsonScanner::readString()
{
    // The local storage holds the decoded text when escapes occur; toString copies the result out
    // before storage goes away.
    QString storage;
    return scanString(&storage).toString();
}

QStringView StrictJsonScanner::scanString(QString *storage)
{
    skipWhitespace();
    if (position >= text.size() || text.at(position) != u'"')
        refuse("Expected JSON string");
    ++position;
    // Escapes are decoded as Qt's parser decodes them, so keys compare by the text Qt keeps: the
    // usual one-letter escapes, \u with four hex digits, and any other ASCII character as itself.
    // A token Qt would refuse (a bad \u, an escaped non-ASCII character) is refused here too, but
    // only once its closing quote is known, as a token is always delimited first. A string without
    // escapes is not copied: the result then views the document's own text.
    const QChar *data = text.constData();
    const qint64 size = text.size();
    const qint64 start = position;
    bool escaped = false;
    bool valid = true;
    // run marks where the plain stretch since the last escape begins; it is copied into storage
    // only once an escape or the closing quote ends it.
    qint64 run = position;
    for (;;) {
        if (position >= size)
            refuse("Unterminated JSON string");
        const char16_t c = data[position].unicode();
        if (c == u'"')
            break;
        if (c != u'\\') {
            ++position;
            continue;
        }
        // At the first escape storage is cleared and the plain text since the opening quote copied
        // in; later escapes append only the stretch since the previous one. Example: for a\"b
        // storage gets a, then the quote, then b after the loop.
        if (storage) {
            if (!escaped)
                storage->clear();
            storage->append(data + run, position - run);
        }
        escaped = true;
        ++position;
        if (position >= size)
            refuse("Truncated escape");
        // The escape letter is consumed here, so an escaped quote or backslash falls to default,
        // stands for itself and never ends the string.
        const char16_t letter = data[position++].unicode();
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
                const char16_t h = data[position + digits].unicode();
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
            // Any other ASCII character is kept as itself; a non-ASCII one marks the token
            // invalid.
            valid = valid && letter < 0x80;
            break;
        }
        if (storage)
            storage->append(QChar(unit));
        run = position;
    }
    // end is the closing quote's index; position moves past it.
    const qint64 end = position++;
    if (!valid)
        refuse("Invalid JSON string");
    // Without storage the call only validates and skips the string, as parseValue does for string
    // values.
    if (!storage)
        return {};
    // No escape means storage was never touched, which parseValue relies on when it tests storage
    // for emptiness.
    if (!escaped)
        return QStringView(data + start, end - start);
    storage->append(data + run, end - run);
    return *storage;
}

void StrictJsonScanner::parseValue(int depth)
{
    if (depth > kMaximumDepth)
        refuse("JSON nesting exceeds bound");
    skipWhitespace();
    if (position >= text.size())
        refuse("Missing JSON value");

    const QChar c = text.at(position);
    if (c == u'{') {
        ++position;
        skipWhitespace();
        if (position < text.size() && text.at(position) == u'}') {
            ++position;
            return;
        }
        // Keys view the document's text; only keys with escapes need storage of their own, which a
        // deque keeps in place while the set points into it.
        QSet<QStringView> keys;
        std::deque<QString> escapedKeys;
        QString storage;
        for (;;) {
            // Storage is empty unless this key had an escape, since it is reset after each move,
            // so its emptiness tells which form the key took.
            const QStringView key = scanString(&storage);
            const qsizetype known = keys.size();
            if (!storage.isEmpty()) {
                escapedKeys.push_back(std::move(storage));
                keys.insert(escapedKeys.back());
                storage = QString();
            } else {
                keys.insert(key);
            }
            // An insert that leaves the size unchanged means the key was already there;
            // QJsonObject keeps one value per key, so a duplicate is refused here instead of being
            // collapsed.
            if (keys.size() == known)
                refuse("Duplicate JSON key");
            skipWhitespace();
            if (position >= text.size() || text.at(position) != u':')
                refuse("Missing colon");
            ++position;
            parseValue(depth + 1);
            skipWhitespace();
            if (position >= text.size())
                refuse("Truncated object");
            const QChar separator = text.at(position++);
            if (separator == u'}')
                return;
            if (separator != u',')
                refuse("Invalid object separator");
        }
    }
    if (c == u'[') {
        ++position;
        skipWhitespace();
        if (position < text.size() && text.at(position) == u']') {
            ++position;
            return;
        }
        for (;;) {
            parseValue(depth + 1);
            skipWhitespace();
            if (position >= text.size())
                refuse("Truncated array");
            const QChar separator = text.at(position++);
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
    // Numbers, true, false and null are skipped up to the next separator or closing bracket with
    // no checks of their own, as Qt's parser has already accepted them; whitespace after them is
    // skipped too.
    while (position < text.size()) {
        const QChar s = text.at(position);
        if (s == u',' || s == u']' || s == u'}')
            break;
        ++position;
    }
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes)
{
    return parseStrictJsonObject(bytes, kMaximumPayload,
                                 {"Invalid payload size", "Invalid UTF-8", "Invalid JSON", "Trailing JSON content"});
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes, qsizetype limit, const StrictJsonTexts &texts)
{
    // An empty payload counts as a size failure, as does one over the limit in bytes.
    if (bytes.isEmpty() || bytes.size() > limit)
        refuse(texts.size);

    // Any decoding error fails the payload; the scanner reads this decoded text, so its positions
    // count UTF-16 units.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse(texts.utf8);

    QJsonParseError error;
    // Qt parses the original bytes; a valid document whose root is an array or a scalar is refused
    // as well.
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse(texts.json);

    StrictJsonScanner scanner{text, 0};
    scanner.parseValue(0);
    scanner.skipWhitespace();
    // Anything but whitespace after the root object is refused.
    if (scanner.position != scanner.text.size())
        refuse(texts.trailing);
    return document.object();
}

bool tryParseStrictJsonObject(const QByteArray &bytes, QJsonObject *object)
{
    // *object is assigned only when parsing succeeds; on a refusal it keeps its previous value.
    try {
        *object = parseStrictJsonObject(bytes);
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
    // Length counts UTF-16 code units; an empty string passes only with allowEmpty.
    if (text.size() > maximumLength || (text.isEmpty() && !allowEmpty))
        refuse("Invalid string");
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.category() == QChar::Other_Control)
            refuse("Control character rejected");
    }
    return text;
}

double readNumber(const QJsonValue &value, double minimum, double maximum, bool integral)
{
    if (!value.isDouble())
        refuse("Invalid number");
    const double number = value.toDouble();
    // Infinities and NaN fail before the range check; integral compares with floor, so 3.0 passes
    // and 3.5 fails.
    if (!std::isfinite(number) || number < minimum || number > maximum
        || (integral && std::floor(number) != number))
        refuse("Invalid number");
    return number;
}

void readEnum(const QJsonValue &value, QStringList allowed)
{
    if (!value.isString() || !allowed.contains(value.toString(), Qt::CaseSensitive))
        refuse("Invalid enum");
}

QString requireCanonicalUuid(const QJsonValue &value)
{
    // At most 36 characters and non-empty before Identity judges the form.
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
    // Missing keys are checked first, so an object that both lacks and adds keys reports
    // missingText.
    for (const QString &key : required) {
        if (!object.contains(key))
            refuse(missingText);
    }
    // Matching is case-sensitive: Name does not satisfy name.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!required.contains(it.key(), Qt::CaseSensitive) && !optional.contains(it.key(), Qt::CaseSensitive))
            refuse(unknownText);
    }
}

void requireServiceOwner(const QString &owner)
{
    // An empty owner is accepted without a pattern check.
    if (owner.isEmpty())
        return;
    // Otherwise it must be social:, 64 lowercase hex digits, a colon, then 1 to 128 letters,
    // digits, underscores or hyphens.
    if (!matchesWhole(owner, QStringLiteral("social:[a-f0-9]{64}:[A-Za-z0-9_-]{1,128}")))
        refuse("Invalid service-qualified owner");
}

bool isSha256Hex(const QString &text)
{
    // Uppercase hex digits are refused.
    return matchesWhole(text, QStringLiteral("[a-f0-9]{64}"));
}
