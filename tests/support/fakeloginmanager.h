#pragma once

#include "privatebusservice.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

#include <memory>

namespace MipoTest {

// A stand-in for the login manager (org.freedesktop.login1) on a private bus: one session with
// scriptable Id, Active, Remote and LockedHint, the user of this process with that session as its
// Display (or none), CanPowerOff and PowerOff. A change of the session is announced with
// PropertiesChanged unless announcements are off. Every call is recorded.
class FakeLoginManager final : public PrivateBusService
{
public:
    explicit FakeLoginManager(const QString &busAddress);

    void setSessionId(const QString &id);
    void setActive(bool active);
    void setRemote(bool remote);
    void setLocked(bool locked);
    // False: GetSessionByPID fails, so only a session named by the environment is found.
    void setSessionByPid(bool found);
    // False: the user has no graphical session (Display is ("", "/")).
    void setUserDisplay(bool present);
    // False: session changes are made silently, seen only by whoever reads again.
    void setAnnounceChanges(bool announce);
    void setCanPowerOff(const QString &answer);
    // A D-Bus error name PowerOff answers with; empty: PowerOff succeeds.
    void setPowerOffError(const QString &errorName);

    // The method names received, in order.
    QStringList calls() const;
    // The arguments of every PowerOff received.
    QList<QVariantList> powerOffCalls() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace MipoTest
