#pragma once

#include "storage/clock.h"

#include <QtCore/QString>

#include <atomic>
#include <memory>

namespace PetDevice {

class ShutdownExecutor;

// Where this machine's shutdown executor finds the session and the login manager.
struct LoginManagerAccess
{
    QString busAddress;                                       // empty: the system bus
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    Clock clock;                                              // the submission's stopwatch is its tick
    // Set by the first submit whose session check passes; empty: the one flag of the process.
    std::shared_ptr<std::atomic_bool> submitted;
};

// The session identity from the machine id and user id, the boot id, the host name and the login
// manager's session of this process (else the one $XDG_SESSION_ID names, else the user's graphical
// session); valid while that session is active, local and not locked. The session is read in the
// background, when the login manager announces a change and when asked (refresh), so reading the
// identity never waits for the bus. A shutdown is offered only where the login manager allows it
// without asking for a password; one non-interactive PowerOff per process.
std::shared_ptr<ShutdownExecutor> makeLinuxShutdown(LoginManagerAccess access = {});

} // namespace PetDevice
