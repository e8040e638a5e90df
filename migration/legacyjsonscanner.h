#pragma once

#include <QtCore/QByteArray>

namespace PetMigration {

// Structural pass over one JSON document before Qt parses it: bounded depth and value count,
// duplicate keys refused. Token contents (numbers, literals, escapes) are left to Qt's parser.
class LegacyJsonScanner
{
public:
    explicit LegacyJsonScanner(const QByteArray &bytes) : m_bytes(bytes) {}

    void parseValue(int depth);
    QByteArray readString();
    void skipWhitespace();
    qint64 position() const { return m_position; }

    static constexpr int kMaxDepth = 40;
    static constexpr qint32 kMaxValues = 250000;

private:
    void parseObject(int depth);
    void parseArray(int depth);
    // readString's token, viewed in place.
    QByteArrayView scanString();
    bool atEnd() const { return m_position >= m_bytes.size(); }
    char current() const { return m_bytes.at(m_position); }

    const QByteArray &m_bytes;
    qint64 m_position = 0;
    qint32 m_values = 0;
};

} // namespace PetMigration
