#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QPair>

// What a fake server answers, and how it delivers it.
struct FakeHttpResponse
{
    enum class Delivery {
        Now,     // the whole answer at once
        Hold,    // kept until the server releases or drops its held answers
        Close,   // the connection is closed without an answer
        Trickle, // the header at once, then one body byte every trickleIntervalMs
        Delay,   // the whole answer after delayMs
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Delivery delivery = Delivery::Now;
    int trickleIntervalMs = 100;
    int delayMs = 0;

    static FakeHttpResponse json(int status, const QJsonObject &object);
    static FakeHttpResponse error(int status, const QString &code);
    static FakeHttpResponse raw(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    FakeHttpResponse &withHeader(const QByteArray &name, const QByteArray &value);
    FakeHttpResponse &deliveredAs(Delivery how);
};

Q_DECLARE_METATYPE(FakeHttpResponse)
