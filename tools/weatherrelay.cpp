/*
 * Routes the tools' weather requests to the client and its results back as direct calls, then
 * tells the tools whether a service address is configured.
 */
#include "tools/weatherrelay.h"

#include "tools/localtools.h"
#include "tools/weatherclient.h"

namespace WeatherRelay {

void connect(LocalTools &tools, WeatherClient &client)
{
    QObject::connect(&tools, &LocalTools::weatherRequested, &client, &WeatherClient::fetchWeather,
                     Qt::DirectConnection);
    QObject::connect(&client, &WeatherClient::weatherFinished, &tools, &LocalTools::applyWeatherResult,
                     Qt::DirectConnection);
    tools.setNetworkAvailable(client.serviceConfigured());
}

} // namespace WeatherRelay
