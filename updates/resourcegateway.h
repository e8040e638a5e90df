#pragma once

#include "updates/resourcenetworkseams.h"
#include "updates/resourcesession.h"

#include <QtCore/QUrl>

#include <memory>

namespace PetUpdates {

// The release service's resource endpoint and the sessions downloads run under. Invalidating it
// stops every running download within 100 ms and makes all earlier sessions invalid for good.
class ResourceGateway
{
public:
    // The base address must be https on the release service's host, without port, user, query,
    // fragment or path: else "Invalid fixed resource gateway".
    explicit ResourceGateway(const QUrl &gatewayUrl, ResourceNetworkSeams seams = {});
    ~ResourceGateway();
    ResourceGateway(const ResourceGateway &) = delete;
    ResourceGateway &operator=(const ResourceGateway &) = delete;

    std::shared_ptr<const ResourceSession> session() const;
    void invalidate();

private:
    std::shared_ptr<ResourceSession::State> m_state;
};

} // namespace PetUpdates
