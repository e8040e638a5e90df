#pragma once

#include "software/checks/softwareplatform.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

// MipoUpdateHelper: takes over a handoff from Mipo, waits for it to exit, checks everything again,
// runs the installer silently, records the outcome and starts the new program or the old one.
namespace PetSoftware {

inline constexpr int kHelperRejected = 30;

// The program's main function. The release key is the built-in one, in base64.
int updateHelperMain(int argc, char **argv, const QByteArray &releaseKeyBase64,
                     std::shared_ptr<SoftwarePlatform> platform = makeSystemPlatform());

// The event of the handoff, opened for waiting and setting.
Handle openHandoffEvent(const SoftwarePlatform &platform, const QString &prefix, const QString &suffix);
// True only when commit comes first; a cancel set at the same time wins.
bool waitForCommit(const SoftwarePlatform &platform, const PlatformHandle &cancel, const PlatformHandle &commit,
                   const PlatformHandle &parent, int timeoutMs);
// "<folder>/handoff-result.json", owner-only and replaced whole or not at all; false when it could not be
// written (the old file, if any, stays as it was). Never throws.
bool writeHandoffResult(const SoftwarePlatform &platform, const QString &folder, const QString &status,
                        int installerExit, bool installerRemoved);

} // namespace PetSoftware
