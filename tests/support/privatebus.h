#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

namespace MipoTest {

// A dbus-daemon of the test's own, listening on a socket in a temporary folder, so that nothing a
// test does reaches the machine's system or session bus. Stopped when destroyed.
class PrivateBus
{
public:
    // A session bus that starts the machine's installed session services on demand (as xfconfd for
    // xfwm4), or one with no services but those its clients bring.
    enum class Services { None, Installed };
    explicit PrivateBus(Services services = Services::None);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start; error() then says why.
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace MipoTest
