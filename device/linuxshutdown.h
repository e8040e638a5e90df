#pragma once

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>

namespace PetDevice {

class ShutdownExecutor;

// Where this machine's shutdown executor finds the session and the login manager.
struct LoginManagerAccess
{
    QString busAddress;                                       // empty: the system bus
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    std::function<qint64()> steadyMs;                         // empty: a monotonic clock
    std::function<qint64()> wallMs;                           // empty: the system clock
    // Set by the first submit whose session check passes; empty: the one flag of the process.
    std::shared_ptr<std::atomic_bool> submitted;
};

// The session identity from the machine id and user id, the login manager's session of this
// process (or $XDG_SESSION_ID), the boot id and the host name; valid while that session is active,
// local and not locked. Submits one non-interactive PowerOff to org.freedesktop.login1 per process.
std::shared_ptr<ShutdownExecutor> makeLinuxShutdown(LoginManagerAccess access = {});

} // namespace PetDevice
