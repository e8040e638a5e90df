#include "strictjson.h"

#include "identity.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

#include <cmath>
#include <stdexcept>

namespace {

constexpr qsizetype kMaximumPayload = 33554432;
constexpr int kMaximumDepth = 64;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

bool matchesWhole(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

} // namespace

void StrictJsonScanner::skipWhitespace()
{
    while (position < text.size() && text.at(position).isSpace())
        ++position;
}

QString StrictJsonScanner::readString()
{
    skipWhitespace();
    if (position >= text.size() || text.at(position) != u'"')
        refuse("Expected JSON string");
    const qint64 start = position;
    ++position;
    for (;;) {
        if (position >= text.size())
            refuse("Unterminated JSON string");
        const QChar c = text.at(position++);
        if (c == u'\\') {
            if (position >= text.size())
                refuse("Truncated escape");
            ++position;
        } else if (c == u'"') {
            break;
        }
    }
    // Let Qt decode the escapes, so keys compare by their decoded text.
    const QByteArray token = QStringView(text).mid(start, position - start).toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson('[' + token + ']');
    const QJsonArray array = document.array();
    if (!document.isArray() || array.size() != 1 || !array.at(0).isString())
        refuse("Invalid JSON string");
    return array.at(0).toString();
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
        QSet<QString> keys;
        for (;;) {
            const QString key = readString();
            if (keys.contains(key))
                refuse("Duplicate JSON key");
            keys.insert(key);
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
        readString();
        return;
    }
    while (position < text.size()) {
        const QChar s = text.at(position);
        if (s == u',' || s == u']' || s == u'}')
            break;
        ++position;
    }
}

QJsonObject parseStrictJsonObject(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaximumPayload)
        refuse("Invalid payload size");

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse("Invalid UTF-8");

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse("Invalid JSON");

    StrictJsonScanner scanner{text, 0};
    scanner.parseValue(0);
    scanner.skipWhitespace();
    if (scanner.position != scanner.text.size())
        refuse("Trailing JSON content");
    return document.object();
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

double readNumber(const QJsonValue &value, double minimum, double maximum, bool integral)
{
    if (!value.isDouble())
        refuse("Invalid number");
    const double number = value.toDouble();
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
    const QString text = readBoundedString(value, 36, false);
    if (!Identity::isCanonicalUuid(text))
        refuse("Canonical UUID required");
    return text;
}

void requireExactKeySet(const QJsonObject &object, QStringList required, QStringList optional)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            refuse("Missing field");
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!required.contains(it.key(), Qt::CaseSensitive) && !optional.contains(it.key(), Qt::CaseSensitive))
            refuse("Unknown field/version; original preserved");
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
