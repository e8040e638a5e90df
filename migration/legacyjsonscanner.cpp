#include "migration/legacyjsonscanner.h"

#include "migration/legacyunit.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

namespace PetMigration {

namespace {

bool isWhitespace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

void LegacyJsonScanner::skipWhitespace()
{
    while (!atEnd() && isWhitespace(current()))
        ++m_position;
}

QByteArray LegacyJsonScanner::readString()
{
    if (atEnd() || current() != '"')
        throw Invalid("Expected JSON string");
    const qint64 start = m_position++;
    while (!atEnd()) {
        const char c = current();
        if (c == '\\') {
            m_position += 2;
            continue;
        }
        ++m_position;
        if (c == '"')
            return m_bytes.mid(start, m_position - start);
    }
    throw Invalid("Truncated JSON string");
}

void LegacyJsonScanner::parseValue(int depth)
{
    if (depth > kMaxDepth || ++m_values > kMaxValues)
        throw Invalid("JSON complexity limit");
    skipWhitespace();
    if (atEnd())
        throw Invalid("Truncated JSON");
    switch (current()) {
    case '{':
        parseObject(depth);
        return;
    case '[':
        parseArray(depth);
        return;
    case '"':
        readString();
        return;
    default:
        break;
    }
    const qint64 start = m_position;
    while (!atEnd()) {
        const char c = current();
        if (c == ',' || c == ']' || c == '}' || isWhitespace(c))
            break;
        ++m_position;
    }
    if (m_position == start)
        throw Invalid("Invalid JSON token");
}

void LegacyJsonScanner::parseObject(int depth)
{
    ++m_position;
    skipWhitespace();
    if (!atEnd() && current() == '}') {
        ++m_position;
        return;
    }
    QSet<QString> keys;
    for (;;) {
        skipWhitespace();
        if (atEnd() || current() != '"')
            throw Invalid("Expected JSON string");
        const QByteArray raw = readString();
        // Qt decodes the key's escapes, so an escaped and a plain spelling meet as one key.
        const QJsonDocument decoded = QJsonDocument::fromJson("[" + raw + "]");
        if (!decoded.isArray() || decoded.array().size() != 1 || !decoded.array().at(0).isString())
            throw Invalid("Invalid JSON key");
        const QString key = decoded.array().at(0).toString();
        if (keys.contains(key))
            throw Invalid("Duplicate JSON field");
        keys.insert(key);
        skipWhitespace();
        if (atEnd() || current() != ':')
            throw Invalid("Expected JSON colon");
        ++m_position;
        parseValue(depth + 1);
        skipWhitespace();
        if (atEnd())
            throw Invalid("Truncated JSON object");
        const char c = current();
        ++m_position;
        if (c == '}')
            return;
        if (c != ',')
            throw Invalid("Expected JSON comma");
    }
}

void LegacyJsonScanner::parseArray(int depth)
{
    ++m_position;
    skipWhitespace();
    if (!atEnd() && current() == ']') {
        ++m_position;
        return;
    }
    for (;;) {
        parseValue(depth + 1);
        skipWhitespace();
        if (atEnd())
            throw Invalid("Truncated JSON array");
        const char c = current();
        ++m_position;
        if (c == ']')
            return;
        if (c != ',')
            throw Invalid("Expected JSON comma");
    }
}

} // namespace PetMigration
