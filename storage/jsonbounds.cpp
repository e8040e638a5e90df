#include "storage/jsonbounds.h"

#include <cstring>
#include <vector>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One walk over a document; every step returns false at the first byte Qt's parser would refuse.
class Walk
{
public:
    Walk(QByteArrayView bytes, const JsonBounds &bounds)
        : m_data(bytes.constData())
        , m_size(bytes.size())
        , m_bounds(bounds)
    {
    }

    JsonBounds::Scan run()
    {
        using Outcome = JsonBounds::Scan::Outcome;
        JsonBounds::Scan scan;
        skipSpace();
        if (!at('{')) {
            scan.outcome = Outcome::NotObject;
            return scan;
        }
        const bool wellFormed = value() && (skipSpace(), m_position == m_size);
        scan.bound = m_bound;
        scan.outcome = !wellFormed ? Outcome::Malformed : m_bound ? Outcome::Over : Outcome::Within;
        scan.members = m_members;
        return scan;
    }

private:
    bool at(char c) const { return m_position < m_size && m_data[m_position] == c; }

    void skipSpace()
    {
        while (m_position < m_size && isSpace(m_data[m_position]))
            ++m_position;
    }

    void pass(const char *text)
    {
        if (!m_bound)
            m_bound = text;
    }

    // A value begins at the position (white space skipped), at the depth of the open containers.
    void count()
    {
        if (m_bound)
            return;
        if (qint64(m_open.size()) > m_bounds.depth)
            pass(JsonBounds::kDepthText);
        else if (++m_values > m_bounds.values)
            pass(JsonBounds::kValuesText);
    }

    // The top-level value and everything in it, one value or container step at a time.
    bool value()
    {
        for (;;) {
            // A value starts here.
            count();
            if (m_position >= m_size)
                return false;
            const char c = m_data[m_position];
            if (c == '{' || c == '[') {
                ++m_position;
                skipSpace();
                if (at(c == '{' ? '}' : ']')) {
                    ++m_position;
                } else {
                    m_open.push_back(c == '{');
                    if (c == '{' && !member())
                        return false;
                    skipSpace();
                    continue;
                }
            } else if (c == '"') {
                if (!string())
                    return false;
            } else if (c == 't' || c == 'f' || c == 'n') {
                if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null"))
                    return false;
            } else if (!number()) {
                return false;
            }
            // A value ended: close what ends with it, then find where the next one starts.
            for (;;) {
                if (m_open.empty())
                    return true;
                skipSpace();
                if (m_position >= m_size)
                    return false;
                const char separator = m_data[m_position++];
                const bool object = m_open.back();
                if (separator == (object ? '}' : ']')) {
                    m_open.pop_back();
                    continue;
                }
                if (separator != ',')
                    return false;
                skipSpace();
                if (object && !member())
                    return false;
                skipSpace();
                break;
            }
        }
    }

    // A key and its colon, white space skipped before.
    bool member()
    {
        if (!at('"') || !string())
            return false;
        ++m_members;
        skipSpace();
        if (!at(':'))
            return false;
        ++m_position;
        skipSpace();
        return true;
    }

    bool string()
    {
        const qint64 start = ++m_position;
        // The next quote is searched once and kept until an escape passes it; backslashes are
        // searched only before it.
        qint64 quote = -1;
        for (;;) {
            if (quote < m_position) {
                const void *found = std::memchr(m_data + m_position, '"', size_t(m_size - m_position));
                if (!found)
                    return false;
                quote = static_cast<const char *>(found) - m_data;
            }
            const void *escape = std::memchr(m_data + m_position, '\\', size_t(quote - m_position));
            if (!escape)
                break;
            m_position = static_cast<const char *>(escape) - m_data + 1;
            if (m_position >= m_size)
                return false;
            const char letter = m_data[m_position++];
            if (letter == 'u') {
                for (int i = 0; i < 4; ++i, ++m_position) {
                    if (m_position >= m_size || !isHexDigit(m_data[m_position]))
                        return false;
                }
            } else if (uchar(letter) >= 0x80) {
                return false;
            }
        }
        m_position = quote + 1;
        if (!m_bound && quote - start > m_bounds.stringLength
            && JsonBounds::decodedLength(QByteArrayView(m_data + start, quote - start)) > m_bounds.stringLength)
            pass(JsonBounds::kStringText);
        return true;
    }

    bool literal(const char *word)
    {
        const qint64 length = qint64(std::strlen(word));
        if (m_size - m_position < length || std::memcmp(m_data + m_position, word, size_t(length)) != 0)
            return false;
        m_position += length;
        return true;
    }

    // Qt's shape of a number: a sign, an integral part (a single zero, or digits), a fraction, an
    // exponent with digits; at least one digit before the exponent.
    bool number()
    {
        const auto digits = [this] {
            const qint64 from = m_position;
            while (m_position < m_size && isDigit(m_data[m_position]))
                ++m_position;
            return m_position - from;
        };
        if (at('-'))
            ++m_position;
        qint64 mantissa = 0;
        if (at('0')) {
            ++m_position;
            mantissa = 1;
        } else {
            mantissa = digits();
        }
        if (at('.')) {
            ++m_position;
            mantissa += digits();
        }
        if (mantissa == 0)
            return false;
        if (at('e') || at('E')) {
            ++m_position;
            if (at('+') || at('-'))
                ++m_position;
            if (digits() == 0)
                return false;
        }
        return true;
    }

    const char *m_data;
    qint64 m_size;
    const JsonBounds &m_bounds;
    qint64 m_position = 0;
    qint64 m_values = 0;
    qint64 m_members = 0;
    const char *m_bound = nullptr;
    // One entry per open container, true for an object. A bit each, however deep the document.
    std::vector<bool> m_open;
};

// The UTF-16 units of a character's first code unit: UTF-8 counts a character at its lead byte,
// two beyond the basic plane.
int unitsAt(char c)
{
    const uchar byte = uchar(c);
    return (byte & 0xc0) == 0x80 ? 0 : byte >= 0xf0 ? 2 : 1;
}

int unitsAt(QChar)
{
    return 1;
}

template <typename View>
qint64 decodedUnits(View raw)
{
    qint64 units = 0;
    const qint64 size = raw.size();
    for (qint64 i = 0; i < size;) {
        if (raw.at(i) == u'\\' && i + 1 < size) {
            i += raw.at(i + 1) == u'u' && i + 5 < size ? 6 : 2;
            ++units;
        } else {
            units += unitsAt(raw.at(i++));
        }
    }
    return units;
}

} // namespace

JsonBounds::Scan JsonBounds::scan(QByteArrayView bytes) const
{
    return Walk(bytes, *this).run();
}

qint64 JsonBounds::decodedLength(QByteArrayView raw)
{
    return decodedUnits(raw);
}

qint64 JsonBounds::decodedLength(QStringView raw)
{
    return decodedUnits(raw);
}
