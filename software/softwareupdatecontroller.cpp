/*
 * Sits between the settings window and one SoftwareDriver, which the factory makes with
 * readyToInstall as its permission and a report callback that becomes the status text. Each check
 * takes a fresh generation and records it as checkGeneration. Any reset bumps the generation, so
 * readyToInstall stays false for the driver's earlier work until the next check. While the driver
 * is busy, a 500 ms timer resets it if the host gate closes and re-emits changed. stop, also run
 * by the destructor, ends everything for good and destroys the driver.
 */
#include "software/softwareupdatecontroller.h"

#include "software/checks/releasemanifest.h"
#include "software/softwaredriver.h"

#include <QtCore/QTimer>

namespace PetSoftware {

namespace {

const QString kNotOpen = QStringLiteral("此内测版本的软件更新频道尚未开放。");
const QString kManual = QStringLiteral("可手动检查软件更新。");
const QString kPetBusy = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kCannotInstall = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelled = QStringLiteral("已取消软件更新，当前版本继续运行。");
const QString kReset = QStringLiteral("账号已变化，可重新检查软件更新。");

} // namespace

class SoftwareUpdateController::Private
{
public:
    QUrl serviceBase;
    std::function<bool()> hostGate;
    std::unique_ptr<SoftwareDriver> driver;
    QString status = kNotOpen;
    quint64 generation = 0;
    // Equal to generation only between a check and the next reset: a check sets both to 3, a reset
    // makes generation 4, and the next check sets both to 5.
    quint64 checkGeneration = 0;
    QTimer timer;
    bool stopped = false;
    bool cancelled = false;

    // An empty gate allows everything; a gate that throws counts as closed.
    bool allowed() const
    {
        if (!hostGate)
            return true;
        try {
            return hostGate();
        } catch (...) {
            return false;
        }
    }

    bool readyToInstall() const { return !stopped && generation == checkGeneration && allowed(); }
};

SoftwareUpdateController::SoftwareUpdateController(const QUrl &serviceBase, bool enabled,
                                                   const SoftwareDriverOptions &options, QObject *parent,
                                                   const DriverFactory &driverFactory)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->serviceBase = serviceBase;
    if (enabled && driverFactory) {
        d->driver = driverFactory([this] { return d->readyToInstall(); },
                                  [this](const QString &text) {
                                      // Reports arriving after cancel or stop are dropped, so a
                                      // stopping transfer cannot overwrite the cancelled text.
                                      if (d->stopped || d->cancelled)
                                          return;
                                      d->status = text;
                                      emit changed();
                                  },
                                  options);
        // A null driver leaves the not-open text in place and makes available() false.
        if (d->driver)
            d->status = kManual;
    }
    // While the driver is busy the gate may close at any time, and what may be installed with it; idle,
    // nothing here changes without a signal of its own.
    d->timer.setParent(this);
    d->timer.setObjectName(QStringLiteral("stateCheck"));
    d->timer.setInterval(500);
    connect(&d->timer, &QTimer::timeout, this, [this] {
        if (d->stopped)
            return;
        if (d->driver && d->driver->busy() && !d->allowed())
            reset();
        emit changed();
        // The timer restarts only in check, the one place that starts driver work.
        if (!busy())
            d->timer.stop();
    });
}

SoftwareUpdateController::~SoftwareUpdateController()
{
    stop();
}

void SoftwareUpdateController::check()
{
    if (!d->driver || d->driver->busy() || d->stopped)
        return;
    if (!d->allowed()) {
        d->status = kPetBusy;
        emit changed();
        return;
    }
    d->cancelled = false;
    // The report callback obeys cancelled, so it is cleared here before the driver runs again.
    d->checkGeneration = ++d->generation;
    const QUrl url = softwareEndpoint(d->serviceBase);
    // An empty endpoint for the service base clears the status and starts nothing.
    if (url.isEmpty())
        d->status.clear();
    else if (d->readyToInstall())
        d->driver->check(url);
    else
        reset();
    if (busy() && !d->timer.isActive())
        d->timer.start();
    emit changed();
}

void SoftwareUpdateController::showUpdateWindow()
{
    if (d->driver && d->driver->canShowWindow() && d->readyToInstall())
        d->driver->showWindow();
}

void SoftwareUpdateController::install()
{
    if (!d->driver)
        return;
    if (d->driver->canInstall() && d->readyToInstall()) {
        d->driver->install();
        return;
    }
    // reset cancels the driver and sets its own text, so the refusal text must come after it.
    reset();
    d->status = kCannotInstall;
    emit changed();
}

void SoftwareUpdateController::cancel()
{
    if (d->stopped || !d->driver || !d->driver->busy())
        return;
    // The flag is set before reset so reports the driver makes while cancelling are ignored.
    d->cancelled = true;
    reset();
    d->status = kCancelled;
    emit changed();
}

bool SoftwareUpdateController::available() const
{
    return d->driver != nullptr;
}

bool SoftwareUpdateController::busy() const
{
    return d->driver && d->driver->busy();
}

QString SoftwareUpdateController::status() const
{
    return d->status;
}

bool SoftwareUpdateController::canInstall() const
{
    return d->driver && d->driver->canInstall() && d->readyToInstall();
}

bool SoftwareUpdateController::canShowUpdateWindow() const
{
    return d->driver && d->driver->canShowWindow() && d->readyToInstall();
}

void SoftwareUpdateController::setHostGate(std::function<bool()> gate)
{
    d->hostGate = std::move(gate);
}

void SoftwareUpdateController::reset()
{
    // Bumping the generation closes readyToInstall for anything started before this point.
    ++d->generation;
    if (d->driver) {
        d->driver->cancel();
        d->status = kReset;
    }
    emit changed();
}

void SoftwareUpdateController::stop()
{
    if (d->stopped)
        return;
    // Set first so the timer and the report callback ignore everything from here on; reset then
    // cancels the driver before it is destroyed.
    d->stopped = true;
    d->timer.stop();
    reset();
    d->driver.reset();
}

} // namespace PetSoftware
