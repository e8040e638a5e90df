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

// "Local\MipoR52Update-<handoff id>".
QString handoffEventPrefix(const QString &handoffId);

} // namespace PetSoftware
