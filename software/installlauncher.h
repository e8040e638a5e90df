#pragma once

#include "software/checks/releasemanifest.h"
#include "software/checks/softwareplatform.h"
#include "software/softwaredriveroptions.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace PetSoftware {

// Hands a verified installer over to MipoUpdateHelper: a private staging folder with the helper,
// the checked release document and installer, three named events, the helper started, then either
// committed (the program quits) or withdrawn and the folder removed. Every call returns at once.
// Failures throw std::runtime_error "Windows update handoff rejected".
class WindowsInstallLauncher
{
public:
    virtual ~WindowsInstallLauncher();
    virtual InstallState currentInstall() = 0;
    virtual QString stage() = 0;
    // The folder stage() made, as it was opened then, for writing the release into; -1 before a stage
    // and after its cleanup. It stays the launcher's.
    virtual int stagingFolder() const = 0;
    virtual void checkStagedManifest(const QString &folder) = 0;
    virtual void verifyStaged(const QString &folder) = 0;
    virtual void launch(const QString &folder, const ReleaseManifest &manifest) = 0;
    // 2: the helper is gone or was never started; 1: it is ready; 0: waiting.
    virtual int poll() = 0;
    // True once the helper has ended and the handles are closed.
    virtual bool cancel() = 0;
    // Withdraws the handoff and removes the staging folder once the helper is gone; never throws.
    virtual void cleanup() = 0;
    virtual void commit() = 0;
};

// What the launcher takes from its surroundings besides the options; tests replace the platform and the id.
struct LauncherSeams
{
    std::shared_ptr<SoftwarePlatform> platform;
    // A new lower-case UUID without braces for each handoff.
    std::function<QString()> newHandoffId;
};

LauncherSeams defaultLauncherSeams();
// Throws unless this program runs from its installation with the installed build.
std::shared_ptr<WindowsInstallLauncher> makeInstallLauncher(const SoftwareDriverOptions &options,
                                                            LauncherSeams seams = defaultLauncherSeams());

// Removes what handoffs that are over left in the software cache: each staging folder that nobody holds
// any more (not the launcher that staged it, nor the helper or what the helper started in it) and that
// holds only files of the user, with its handoff's three events. Under the cache's lock, taken without
// waiting: while another start sweeps the cache, this one leaves it. Never throws.
void sweepEndedHandoffs(const QString &cacheRoot, const SoftwarePlatform &platform);

// "Local\MipoR52Update-<handoff id>".
QString handoffEventPrefix(const QString &handoffId);

} // namespace PetSoftware
