#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QStringView>

#include <limits>

// The bounds of one format's JSON documents. Qt's parser builds the whole tree before anything can
// look at it, so the strict reader first walks the bytes against these, keeping nothing but a bit per
// open container, and refuses a document past one of them before any tree is built.
struct JsonBounds
{
    static constexpr const char *kDepthText = "JSON nesting exceeds bound";
    static constexpr const char *kValuesText = "JSON value count exceeds bound";
    static constexpr const char *kStringText = "JSON string exceeds bound";

    qsizetype size = 33554432; // bytes of the whole document
    int depth = 64;            // the deepest value; the top-level value lies at depth 0
    // Values in the document: the top-level one, every member value and every array element.
    qint64 values = std::numeric_limits<qint64>::max();
    // The longest string, key or value, in UTF-16 units once its escapes are decoded.
    qint64 stringLength = std::numeric_limits<qint64>::max();

    struct Scan
    {
        enum class Outcome {
            Within,    // a well-formed object inside every bound
            Over,      // a well-formed object past a bound
            Malformed, // an object that is not well-formed
            NotObject, // the document opens with anything but an object; not walked
        };
        Outcome outcome = Outcome::Malformed;
        // The text of the first bound passed, in the document's order; null when none was.
        const char *bound = nullptr;
        // Within: the members of every object, nested ones included.
        qint64 members = 0;
    };

    // Walks a document (UTF-8, after a byte order mark) without recursion. Well-formed is what Qt's
    // parser takes, short of the range of a number: white space is space, tab, line feed and carriage
    // return; a number is Qt's shape (".5" and "1." pass); any ASCII character may follow a backslash.
    // Past a bound the walk goes on only to tell a well-formed document from a malformed one.
    Scan scan(QByteArrayView bytes) const;

    // The UTF-16 length of a well-formed string's text as written between its quotes (UTF-8 bytes or
    // UTF-16), escapes decoded.
    static qint64 decodedLength(QByteArrayView raw);
    static qint64 decodedLength(QStringView raw);
};
