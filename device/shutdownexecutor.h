#pragma once

#include "device/sessionidentity.h"

#include <QtCore/QString>

#include <functional>

namespace PetDevice {

// Reads the session identity and hands a non-forced shutdown request to the system.
class ShutdownExecutor
{
public:
    virtual ~ShutdownExecutor() = default;
    // The session as last read. Cheap: the tasks ask on every readiness check and snapshot.
    virtual SessionIdentity sessionIdentity() = 0;
    // What will be submitted, shown in the preview and stored with the request.
    virtual QString actionText() const = 0;
    // Whether a shutdown can be requested now.
    virtual bool available() = 0;
    // Why the session as last read is not one the tasks may act in (no login manager, a session in the
    // background or behind its lock screen); empty when it is, or before the first reading.
    virtual QString unusableReason() const { return {}; }
    // Hands one request to the system when the session still matches `expected`; true when the
    // system accepted it. `message` explains the outcome either way.
    virtual bool submit(const SessionIdentity &expected, QString &message) = 0;

    // Asks for a new reading of the session; an executor that reads it later reports through the
    // observer. The tasks ask on every tick of pending work.
    virtual void refresh() {}
    // Called on the GUI thread after a reading that may have changed sessionIdentity() or available();
    // an empty function removes the observer.
    virtual void setObserver(std::function<void()> observer) { Q_UNUSED(observer) }
};

} // namespace PetDevice
