#pragma once

#include "updates/resourcenetworkseams.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

namespace PetUpdates {

struct ResourceResponse
{
    QByteArray bytes;
    int status = 0;
};

// A POST that blocks the calling thread in an event loop of its own: a network manager for this
// request alone, no redirects followed, at most cap + 1 bytes buffered, aborted at the deadline or
// within 100 ms of stillValid turning false. Throws std::runtime_error.
ResourceResponse post(const QUrl &gatewayUrl, const QString &path, const QByteArray &body, qint64 cap,
                      const std::function<bool()> &stillValid, const ResourceNetworkSeams &seams);

} // namespace PetUpdates
