/*
 * Sends one weather request at a time to an HTTPS service and emits weatherFinished with either a
 * record map or an error text. fetchWeather checks the id, the in-flight flag and the coordinates,
 * postWeatherRequest builds the JSON body, and postJson sends it. A reply reaches
 * handleWeatherReply only if its serial is still current, and finishWeather clears the in-flight
 * state only for the current request id. Records are parsed strictly within fixed bounds, and
 * every number in them becomes a double.
 */
#include "tools/weatherclient.h"

#include "net/jsonhttp.h"
#include "storage/strictjson.h"
#include "tools/place.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cmath>

namespace {

// JSON as the weather record is read: every number a double, whatever its text looked like.
QVariant withDoubles(const QJsonValue &value)
{
    // Integer-looking and fractional numbers alike become doubles, so 3 and 3.0 read the same
    // downstream.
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
        // The client's own manager uses manual redirects, so a redirect arrives with its own
        // status and is rejected below because it is not 200.
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_ownNetwork->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network = m_ownNetwork.get();
    }
}

WeatherClient::~WeatherClient()
{
    if (m_currentReply) {
        // Disconnected first so that aborting the reply delivers nothing to this object while it
        // is being destroyed.
        m_currentReply->disconnect(this);
        m_currentReply->abort();
    }
}

bool WeatherClient::serviceConfigured() const
{
    // Only an https URL with a non-empty host counts as configured.
    return m_baseUrl.isValid() && m_baseUrl.scheme() == QLatin1String("https") && !m_baseUrl.host().isEmpty();
}

void WeatherClient::fetchWeather(const QString &requestId, double latitude, double longitude)
{
    // Each refusal emits at once with the caller's id and leaves any request in flight untouched.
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
    // Each request gets a new serial, and replies that carry an older one are ignored in postJson.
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
             [this, requestId](const QByteArray &reply, int status, bool transportFailed) {
                 handleWeatherReply(requestId, reply, status, transportFailed);
             });
}

void WeatherClient::postJson(const QString &path, const QByteArray &body, quint64 serial, ReplyHandler handler)
{
    QUrl url = m_baseUrl;
    // The given path replaces any path the base URL had.
    url.setPath(path);
    JsonHttp::Request request;
    request.url = url;
    request.body = body;
    request.timeoutMs = timeoutMs;
    request.maxBytes = maxReplyBytes;
    m_currentReply = JsonHttp::send(
        *m_network, request, this,
        [this, serial, handler = std::move(handler)](const JsonHttp::Result &result) {
            // A reply for an older serial is dropped without touching m_currentReply.
            if (serial != m_requestSerial)
                return;
            m_currentReply = nullptr;
            handler(result.body, result.http, !result.ok());
        },
        m_abortTimer);
}

void WeatherClient::handleWeatherReply(const QString &requestId, const QByteArray &body, int status,
                                       bool transportFailed)
{
    if (transportFailed) {
        finishWeather(requestId, {}, transportFailureText());
        return;
    }
    // Only status 200 with a body within maxWeatherBytes is parsed; any other status, or a larger
    // body, is reported as an invalid response.
    if (status == 200 && body.size() <= maxWeatherBytes) {
        QJsonObject document;
        // The body is parsed strictly within recordBounds, and a body that fails gives the
        // invalid-data error and no record.
        if (!tryParseStrictJsonObject(body, &document, recordBounds)) {
            finishWeather(requestId, {}, QStringLiteral("天气数据无效。"));
            return;
        }
        finishWeather(requestId, withDoubles(document).toMap(), QString());
        return;
    }
    finishWeather(requestId, {}, QStringLiteral("天气响应无效。"));
}

void WeatherClient::finishWeather(const QString &requestId, const QVariantMap &snapshot, const QString &error)
{
    // A reply for any request id other than the current one finishes nothing.
    if (m_currentRequestId != requestId)
        return;
    m_currentRequestId.clear();
    // The in-flight flag is cleared before emitting, so a slot can start the next fetch from
    // within the signal.
    m_inFlight = false;
    emit weatherFinished(requestId, snapshot, error);
}
