#pragma once

#include <QtCore/QString>

namespace PetDevice {

// Who and where the device tasks act: taken once when the tasks are built and compared with a
// fresh reading before every step that changes the computer.
struct SessionIdentity
{
    QString deviceUser; // this computer and this user account; stored in the record
    QString logon;      // the current login session
    QString boot;       // the current boot; stored with a shutdown request
    QString device;     // the computer's name, shown to the user
    bool valid = false; // the session is one in which the user can act

    // The same user, login and boot, all known, and both sessions usable; `device` takes no part.
    bool matches(const SessionIdentity &other) const
    {
        return valid && other.valid && !deviceUser.isEmpty() && !logon.isEmpty() && !boot.isEmpty()
            && deviceUser == other.deviceUser && logon == other.logon && boot == other.boot;
    }
};

} // namespace PetDevice
