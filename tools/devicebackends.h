#pragma once

#include <functional>
#include <memory>

namespace PetDevice {
class Organizer;
class ShutdownExecutor;
} // namespace PetDevice

// How the device tasks that the tools host reach the computer: each new tasks object gets a new
// organizer and a new shutdown executor from these. Without either the tools host no device tasks.
struct DeviceBackends
{
    std::function<std::shared_ptr<PetDevice::Organizer>()> organizer;
    std::function<std::shared_ptr<PetDevice::ShutdownExecutor>()> shutdown;

    // This machine's: files moved below the home folder, the shutdown asked of the login manager.
    static DeviceBackends thisMachine();
};
