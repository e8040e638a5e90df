#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// The weather service client: one JSON POST at a time to "/v1/weather" at the service's base address,
// bounded in time (15 s) and size (32 KiB read, 16 KiB taken as weather), redirects not followed.
// Every call of fetchWeather is answered by exactly one weatherFinished for its id. GUI thread only.
class WeatherClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int timeoutMs = 15000;
    static constexpr qint64 maxReplyBytes = 32768;
    static constexpr qint64 maxWeatherBytes = 16384;
    // A weather record, as the service sends it and as the cache file keeps it, may carry keys of its
    // own beside the eight it names; its size alone bounds it.
    static constexpr JsonBounds recordBounds{.size = maxWeatherBytes};
    static constexpr int maxRequestIdLength = 128;
    // The error of a transport failure, which already says that the update failed.
    static QString transportFailureText() { return QStringLiteral("天气更新失败，保留本地氛围。"); }

    // Arms the abort of one request after `ms`; `fire` aborts it. The default is a single-shot timer
    // owned by the reply; tests keep `fire` and call it when their own clock says so.
    using AbortTimer = std::function<void(QNetworkReply *reply, int ms, std::function<void()> fire)>;
    // Body, HTTP status (0 when none) and whether the exchange failed before the service answered.
    using ReplyHandler = std::function<void(const QByteArray &body, int status, bool transportFailed)>;

    // A null network means a manager of the client's own; an injected one (the tests' transport) is
    // not owned. Requests never follow redirects either way.
    explicit WeatherClient(const QUrl &baseUrl, QNetworkAccessManager *network = nullptr, AbortTimer abortTimer = {},
                           QObject *parent = nullptr);
    ~WeatherClient() override;

    bool inFlight() const { return m_inFlight; }
    // The service may be asked: its base address is an https address with a host.
    bool serviceConfigured() const;

public slots:
    void fetchWeather(const QString &requestId, double latitude, double longitude);

signals:
    // The error is empty exactly when the snapshot is the service's reply object.
    void weatherFinished(const QString &requestId, const QVariantMap &snapshot, const QString &error);

private:
    void postWeatherRequest(const QString &requestId, quint64 serial, double latitude, double longitude);
    void postJson(const QString &path, const QByteArray &body, quint64 serial, ReplyHandler handler);
    void handleWeatherReply(const QString &requestId, const QByteArray &body, int status, bool transportFailed);
    void finishWeather(const QString &requestId, const QVariantMap &snapshot, const QString &error);

    QUrl m_baseUrl;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    AbortTimer m_abortTimer;
    bool m_inFlight = false;
    QString m_currentRequestId;
    quint64 m_requestSerial = 0;
    QPointer<QNetworkReply> m_currentReply;
};
