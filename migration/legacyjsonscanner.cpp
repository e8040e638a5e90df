#include "migration/legacyjsonscanner.h"

#include "migration/legacyunit.h"
#include "storage/strictjson.h"

#include <QtCore/QSet>

#include <vector>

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
    return scanString().toByteArray();
}

QByteArrayView LegacyJsonScanner::scanString()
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
            return QByteArrayView(m_bytes).sliced(start, m_position - start);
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
        scanString();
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
    // Keys meet as Qt decodes them, so an escaped and a plain spelling are one key. The strict
    // reader's string scan decodes them so in one pass, where asking Qt's parser for each key of a
    // large object took longer than reading the whole document. A key views the document's bytes;
    // only a key with escapes needs storage of its own, whose bytes stay in place as the list grows.
    QSet<QByteArrayView> keys;
    std::vector<QByteArray> escapedKeys;
    for (;;) {
        skipWhitespace();
        if (atEnd() || current() != '"')
            throw Invalid("Expected JSON string");
        BasicStrictJsonScanner<QByteArrayView> token{scanString()};
        QByteArray decoded;
        QByteArrayView key;
        try {
            key = token.scanString(&decoded);
        } catch (const std::runtime_error &) {
            throw Invalid("Invalid JSON key");
        }
        if (!decoded.isEmpty()) {
            escapedKeys.push_back(std::move(decoded));
            key = escapedKeys.back();
        }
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
