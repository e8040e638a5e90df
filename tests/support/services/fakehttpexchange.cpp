/*
 * Gives the fake request record its header, path, body and token views, and builds the fake
 * answers a handler returns.
 */
#include "fakehttprequest.h"
#include "fakehttpresponse.h"

#include <QtCore/QJsonDocument>

QByteArray FakeHttpRequest::header(const QByteArray &name) const
{
    QByteArray value;
    // Keeps scanning after a match so a repeated header yields its last value.
    for (const auto &[key, content] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            value = content;
    }
    return value;
}

bool FakeHttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray FakeHttpRequest::route() const
{
    const qsizetype query = path.indexOf('?');
    return query < 0 ? path : path.left(query);
}

QJsonObject FakeHttpRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString FakeHttpRequest::bearer() const
{
    const QByteArray authorization = header("Authorization");
    // The prefix is matched with case and everything after its seven characters is the token:
    // "Bearer abc" gives "abc".
    return authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
}

FakeHttpResponse FakeHttpResponse::json(int status, const QJsonObject &object)
{
    return raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeHttpResponse FakeHttpResponse::error(int status, const QString &code)
{
    return json(status, QJsonObject{{QStringLiteral("error"), code}});
}

FakeHttpResponse FakeHttpResponse::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    // An empty content type leaves the header out; error builds on this through json with a body
    // of {"error": code}.
    if (!contentType.isEmpty())
        response.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    return response;
}

// Returns the same response so calls chain, as in json(...).withHeader(...).deliveredAs(...).
FakeHttpResponse &FakeHttpResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeHttpResponse &FakeHttpResponse::deliveredAs(Delivery how)
{
    delivery = how;
    return *this;
}
