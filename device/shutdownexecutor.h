#pragma once

#include "device/sessionidentity.h"

#include <QtCore/QString>

namespace PetDevice {

// Reads the session identity and hands a non-forced shutdown request to the system.
class ShutdownExecutor
{
public:
    virtual ~ShutdownExecutor() = default;
    // The session as it is now.
    virtual SessionIdentity sessionIdentity() = 0;
    // What will be submitted, shown in the preview and stored with the request.
    virtual QString actionText() const = 0;
    // Whether a shutdown can be requested now.
    virtual bool available() = 0;
    // Hands one request to the system when the session still matches `expected`; true when the
    // system accepted it. `message` explains the outcome either way.
    virtual bool submit(const SessionIdentity &expected, QString &message) = 0;
};

} // namespace PetDevice
