/*
 * Each function of this machine's backends calls its Linux factory anew on every call.
 */
#include "tools/devicebackends.h"

#include "device/linuxorganizer.h"
#include "device/linuxshutdown.h"

DeviceBackends DeviceBackends::thisMachine()
{
    return {[] { return PetDevice::makeLinuxOrganizer(); }, [] { return PetDevice::makeLinuxShutdown(); }};
}
