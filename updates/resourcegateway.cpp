/*
 * Validates the fixed gateway address and owns the state shared with its sessions. Each session
 * captures the counter's current value. invalidate bumps the counter, so every earlier session
 * reads as invalid while a later one captures the new value.
 */
#include "updates/resourcegateway.h"

#include "buildsettings.h"

#include <stdexcept>

namespace PetUpdates {

namespace {

bool acceptableGateway(const QUrl &url)
{
    // The allowed host comes from the build's release base URL; if that URL has no host, the
    // emptiness check refuses every gateway.
    const QString releaseHost = QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)).host(QUrl::FullyDecoded);
    const QString path = url.path(QUrl::FullyDecoded);
    return url.scheme() == QLatin1String("https") && !releaseHost.isEmpty()
        && url.host(QUrl::FullyDecoded) == releaseHost && url.port() == -1 && url.userInfo().isEmpty()
        && url.query().isEmpty() && url.fragment().isEmpty() && (path.isEmpty() || path == QLatin1String("/"));
}

} // namespace

ResourceGateway::ResourceGateway(const QUrl &gatewayUrl, ResourceNetworkSeams seams)
{
    if (!acceptableGateway(gatewayUrl))
        throw std::runtime_error("Invalid fixed resource gateway");
    m_state = std::make_shared<ResourceSession::State>();
    m_state->gatewayUrl = gatewayUrl;
    m_state->seams = std::move(seams);
}

ResourceGateway::~ResourceGateway()
{
    // Sessions still held keep the state alive, but none of them may fetch any more.
    invalidate();
}

std::shared_ptr<const ResourceSession> ResourceGateway::session() const
{
    return std::make_shared<const ResourceSession>(m_state, m_state->counter.load());
}

void ResourceGateway::invalidate()
{
    m_state->counter.fetch_add(1);
}

} // namespace PetUpdates
