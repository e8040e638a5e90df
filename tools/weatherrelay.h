#pragma once

class LocalTools;
class WeatherClient;

// The tools' weather requests go to the weather client and its answers come back, both directly on
// the GUI thread, so that a refusal reaches the tools before their request returns; the tools may
// ask while the client has a service to ask.
namespace WeatherRelay {

void connect(LocalTools &tools, WeatherClient &client);

} // namespace WeatherRelay
