#pragma once

#include "storage/clock.h"

#include <QtCore/QtGlobal>

#include <functional>

class QJsonObject;
class QNetworkAccessManager;
class QObject;

namespace PetSocial {

// What the social client takes from its surroundings besides its arguments: the clocks it reads
// and the network it sends through. Empty members mean the real ones; tests pass fakes.
struct SocialClientSeams
{
    // The wall clock, and the boot-time tick every deadline and proof is measured on (it keeps
    // counting while the machine sleeps, so a proof taken before a suspend expires across it).
    Clock clock;
    // Makes the network manager, a child of the given parent. The client installs its own cookie
    // jar on it; the addresses it asks for are never changed by the client.
    std::function<QNetworkAccessManager *(QObject *parent)> network;
    // The absolute deadline of a request; every request of the client uses it.
    int requestTimeoutMs = 15000;
    // The whitelist of the portable configuration sections, applied to what the client stores in
    // the cloud and to what the cloud returns. Without one, no configuration passes.
    std::function<bool(const QJsonObject &sections)> cloudSectionsCheck;
};

} // namespace PetSocial
