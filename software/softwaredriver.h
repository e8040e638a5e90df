#pragma once

#include "software/installlauncher.h"
#include "software/softwaredriveroptions.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace PetSoftware {

// The platform work of a software update, for SoftwareUpdateController: the signed release
// document, the installer downloaded and checked as it arrives, the handoff to MipoUpdateHelper.
class SoftwareDriver
{
public:
    virtual ~SoftwareDriver();
    virtual bool busy() const = 0;
    virtual void check(const QUrl &url) = 0;
    virtual void cancel() = 0;
    virtual bool canInstall() const = 0;
    virtual void install() = 0;
    virtual bool canShowWindow() const = 0;
    virtual void showWindow() = 0;
};

// What the driver takes from its surroundings besides the options; tests route the network to a fake
// service.
struct SoftwareDriverSeams
{
    LauncherSeams launcher = defaultLauncherSeams();
    // The transport; empty for the machine's network.
    std::function<QNetworkAccessManager *(QObject *parent)> network;
    // Asks the application to quit.
    std::function<void()> quit;
};

SoftwareDriverSeams defaultSoftwareDriverSeams();

// Null when the key is not 32 bytes, the build is below 1, or this program does not run from its
// installation.
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()> permitted,
                                                   std::function<void(QString)> report,
                                                   SoftwareDriverOptions options);
std::unique_ptr<SoftwareDriver> makeSoftwareDriverWith(std::function<bool()> permitted,
                                                       std::function<void(QString)> report,
                                                       SoftwareDriverOptions options, SoftwareDriverSeams seams);

} // namespace PetSoftware
