#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPair>

// One request as a fake server received it.
struct FakeHttpRequest
{
    QByteArray method;
    QByteArray path;   // the target as sent, query included
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    quint64 connection = 0; // which connection carried it (numbered from 1)

    // The last value of the header (names compared without case); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The path without the query.
    QByteArray route() const;
    // The body as a JSON object; empty when it is none.
    QJsonObject json() const;
    // The token of "Authorization: Bearer <token>", empty without one.
    QString bearer() const;
};
