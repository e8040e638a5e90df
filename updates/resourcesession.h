#pragma once

#include "updates/resourcenetworkseams.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <atomic>
#include <memory>

namespace PetUpdates {

// One download's right to run: valid while its gateway has not been invalidated since the session
// was made, and never again afterwards. Fetches block the calling thread, never the GUI thread.
class ResourceSession
{
public:
    // Shared by a gateway and every session made from it.
    struct State
    {
        QUrl gatewayUrl;
        std::atomic<qint64> counter {1};
        ResourceNetworkSeams seams;
    };

    ResourceSession(std::shared_ptr<State> state, qint64 capturedCounter);

    bool valid() const;
    // POSTs a request for "content/protected-v1.json" or "assets/<sha256>" to "/v1/resource" and
    // returns the answer's bytes (at most limit). Throws std::runtime_error.
    QByteArray fetch(const QString &path, qint64 limit, int clientBuild) const;

private:
    std::shared_ptr<State> m_state;
    qint64 m_capturedCounter;
};

} // namespace PetUpdates
