#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <algorithm>
#include <functional>

// Documents that reach one of a reader's JSON bounds exactly, or pass it by one: a document of the
// format with a filler member where the format keeps what it does not look into, the filler making up
// the difference. Counted as the bounds count: the top level lies at depth 0; every value, member value
// and array element is a value; a string's length is in UTF-16 units, keys included.
namespace BoundDocuments {

enum class Bound { Depth, Values, Text };

// The document with the filler put in its place.
using Place = std::function<QJsonObject(const QJsonValue &filler)>;

struct Measure
{
    int depth = 0;
    qint64 values = 0;
    qint64 longestText = 0;
};

inline void measure(const QJsonValue &value, int depth, Measure &found)
{
    found.depth = std::max(found.depth, depth);
    ++found.values;
    if (value.isString())
        found.longestText = std::max<qint64>(found.longestText, value.toString().size());
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            measure(element, depth + 1, found);
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            found.longestText = std::max<qint64>(found.longestText, it.key().size());
            measure(it.value(), depth + 1, found);
        }
    }
}

inline Measure measure(const QJsonObject &document)
{
    Measure found;
    measure(document, 0, found);
    return found;
}

inline qint64 of(const Measure &found, Bound bound)
{
    return bound == Bound::Depth ? found.depth : bound == Bound::Values ? found.values : found.longestText;
}

inline QJsonArray nested(qint64 levels)
{
    QJsonArray array;
    for (qint64 level = 1; level < levels; ++level)
        array = QJsonArray{array};
    return array;
}

// The compact document at `reach` of the bound; empty when the place cannot bring it there (the rest of
// the document is past it already).
inline QByteArray reaching(const Place &place, Bound bound, qint64 reach)
{
    QJsonValue filler;
    switch (bound) {
    case Bound::Depth:
        // A level at a time, until the filler lies deepest in the document, at the bound.
        for (qint64 levels = 1; levels <= reach + 1; ++levels) {
            filler = nested(levels);
            if (measure(place(filler)).depth >= reach)
                break;
        }
        break;
    case Bound::Values: {
        const qint64 zeros = reach - measure(place(QJsonArray())).values;
        filler = QJsonArray::fromVariantList(QVariantList(std::max<qint64>(zeros, 0), 0));
        break;
    }
    case Bound::Text:
        filler = QString(reach, u'x');
        break;
    }
    const QJsonObject document = place(filler);
    return of(measure(document), bound) == reach ? QJsonDocument(document).toJson(QJsonDocument::Compact) : QByteArray();
}

} // namespace BoundDocuments
