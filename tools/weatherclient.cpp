#include "tools/weatherclient.h"

#include "tools/place.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cmath>

namespace {

// One more byte than a reply may have, so that an over-long reply is told from one at the limit.
constexpr qint64 readLimit = WeatherClient::maxReplyBytes + 1;

struct ReplyState
{
    QByteArray body;
    bool tooLarge = false;
};

void readCapped(QNetworkReply *reply, ReplyState &state)
{
    if (!reply->isOpen())
        return;
    const qint64 room = readLimit - state.body.size();
    if (room > 0)
        state.body.append(reply->read(room));
    if (state.body.size() >= readLimit) {
        state.tooLarge = true;
        reply->abort();
    }
}

// Content errors (201-299) and server errors (401-499) still carry the service's own answer.
bool passesWithStatus(QNetworkReply::NetworkError error, int status)
{
    const int code = int(error);
    return (status >= 400 && status <= 599 && code >= 201 && code <= 299)
        || (status >= 500 && status <= 599 && code >= 401 && code <= 499);
}

// JSON as the weather record is read: every number a double, whatever its text looked like.
QVariant withDoubles(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isObject()) {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), withDoubles(it.value()));
        return map;
    }
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &entry : value.toArray())
            list.append(withDoubles(entry));
        return list;
    }
    return value.toVariant();
}

} // namespace

WeatherClient::WeatherClient(const QUrl &baseUrl, QNetworkAccessManager *network, AbortTimer abortTimer,
                             QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_network(network)
    , m_abortTimer(std::move(abortTimer))
{
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_ownNetwork->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network = m_ownNetwork.get();
    }
    if (!m_abortTimer) {
        m_abortTimer = [](QNetworkReply *reply, int ms, std::function<void()> fire) {
            auto *timer = new QTimer(reply);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, reply, std::move(fire));
            timer->start(ms);
        };
    }
}

WeatherClient::~WeatherClient()
{
    if (m_currentReply) {
        m_currentReply->disconnect(this);
        m_currentReply->abort();
    }
}

bool WeatherClient::serviceConfigured() const
{
    return m_baseUrl.isValid() && m_baseUrl.scheme() == QLatin1String("https") && !m_baseUrl.host().isEmpty();
}

void WeatherClient::fetchWeather(const QString &requestId, double latitude, double longitude)
{
    if (requestId.isEmpty() || requestId.size() > maxRequestIdLength) {
        emit weatherFinished(requestId, {}, QStringLiteral("天气请求标识无效。"));
        return;
    }
    if (m_inFlight) {
        emit weatherFinished(requestId, {}, QStringLiteral("天气请求正在进行，请稍后再试。"));
        return;
    }
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0
        || std::fabs(longitude) > 180.0) {
        emit weatherFinished(requestId, {}, QStringLiteral("天气请求坐标无效。"));
        return;
    }
    m_inFlight = true;
    m_currentRequestId = requestId;
    ++m_requestSerial;
    postWeatherRequest(requestId, m_requestSerial, Place::roundCoordinate(latitude), Place::roundCoordinate(longitude));
}

void WeatherClient::postWeatherRequest(const QString &requestId, quint64 serial, double latitude, double longitude)
{
    const QJsonObject body {
        {QStringLiteral("product"), QStringLiteral("pet-mipo")},
        {QStringLiteral("action"), QStringLiteral("/v1/weather")},
        {QStringLiteral("latitude"), latitude},
        {QStringLiteral("longitude"), longitude},
        {QStringLiteral("systemVersion"), QSysInfo::prettyProductName()},
        // The service tells its clients apart by this value; it stays as the service knows it.
        {QStringLiteral("system"), QStringLiteral("windows")},
    };
    postJson(QStringLiteral("/v1/weather"), QJsonDocument(body).toJson(QJsonDocument::Compact), serial,
             [this, requestId](const QByteArray &reply, int status, const QString &transportError) {
                 handleWeatherReply(requestId, reply, status, transportError);
             });
}

void WeatherClient::postJson(const QString &path, const QByteArray &body, quint64 serial, ReplyHandler handler)
{
    QUrl url = m_baseUrl;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMs);

    QNetworkReply *reply = m_network->post(request, body);
    m_currentReply = reply;
    auto state = std::make_shared<ReplyState>();
    connect(reply, &QIODevice::readyRead, this, [reply, state] { readCapped(reply, *state); });
    m_abortTimer(reply, timeoutMs, [reply = QPointer<QNetworkReply>(reply)] {
        if (reply)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, state, serial, handler = std::move(handler)] {
        reply->deleteLater();
        if (m_currentReply == reply)
            m_currentReply = nullptr;
        if (serial != m_requestSerial)
            return;
        readCapped(reply, *state);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString transportError;
        if (state->tooLarge || state->body.size() > maxReplyBytes)
            transportError = QStringLiteral("reply larger than %1 bytes").arg(maxReplyBytes);
        else if (status >= 300 && status <= 399)
            transportError = QStringLiteral("redirect %1 not followed").arg(status);
        else if (reply->error() != QNetworkReply::NoError && !passesWithStatus(reply->error(), status))
            transportError = reply->errorString().isEmpty() ? QStringLiteral("network error") : reply->errorString();
        handler(state->body, status, transportError);
    });
}

void WeatherClient::handleWeatherReply(const QString &requestId, const QByteArray &body, int status,
                                       const QString &transportError)
{
    if (!transportError.isEmpty()) {
        finishWeather(requestId, {}, QStringLiteral("天气更新失败，保留本地氛围。"));
        return;
    }
    if (status == 200 && body.size() <= maxWeatherBytes) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            finishWeather(requestId, {}, QStringLiteral("天气数据无效。"));
            return;
        }
        finishWeather(requestId, withDoubles(document.object()).toMap(), QString());
        return;
    }
    finishWeather(requestId, {}, QStringLiteral("天气响应无效。"));
}

void WeatherClient::finishWeather(const QString &requestId, const QVariantMap &snapshot, const QString &error)
{
    if (m_currentRequestId != requestId)
        return;
    m_currentRequestId.clear();
    m_inFlight = false;
    emit weatherFinished(requestId, snapshot, error);
}
