#pragma once

#include "software/softwaredriveroptions.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

namespace PetSoftware {

class SoftwareDriver;

// The settings window's view of software updates: when a check or an installation may start, one
// status text, and driver reports of an earlier check thrown away.
class SoftwareUpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
    Q_PROPERTY(bool canShowUpdateWindow READ canShowUpdateWindow NOTIFY changed)

public:
    using DriverFactory = std::function<std::unique_ptr<SoftwareDriver>(
        std::function<bool()>, std::function<void(QString)>, SoftwareDriverOptions)>;

    SoftwareUpdateController(const QUrl &serviceBase, bool enabled, const SoftwareDriverOptions &options,
                             QObject *parent, const DriverFactory &driverFactory);
    ~SoftwareUpdateController() override;

    Q_INVOKABLE void check();
    Q_INVOKABLE void showUpdateWindow();
    Q_INVOKABLE void install();
    Q_INVOKABLE void cancel();

    bool available() const;
    bool busy() const;
    QString status() const;
    bool canInstall() const;
    bool canShowUpdateWindow() const;

    // Whether the pet may be taken away now; empty allows everything.
    void setHostGate(std::function<bool()> gate);
    void reset();
    void stop();

signals:
    void changed();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetSoftware
