#include "devicebackends.h"

#include "linuxorganizer.h"
#include "linuxshutdown.h"

DeviceBackends DeviceBackends::thisMachine()
{
    return {[] { return PetDevice::makeLinuxOrganizer(); }, [] { return PetDevice::makeLinuxShutdown(); }};
}
