#pragma once

#include "privatebusservice.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace MipoTest {

// A system tray over D-Bus on a private bus, as the panels of GNOME (its app indicator extension), KDE
// and Xfce offer: org.kde.StatusNotifierWatcher with a host registered, which takes the items that
// register with it. Destroying it takes the service off the bus, as a panel that quits does: D-Bus
// clients are told, the X server is not.
class FakeStatusNotifierWatcher final : public PrivateBusService
{
public:
    explicit FakeStatusNotifierWatcher(const QString &busAddress);

    // The items registered so far (RegisterStatusNotifierItem), as they named themselves.
    QStringList items() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace MipoTest
