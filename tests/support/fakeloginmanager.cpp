/*
 * A fake login manager served on a private bus. Three objects answer for the manager, one session
 * and the current user, and all read and write one mutex-guarded State shared with the
 * FakeLoginManager the test holds. The session setters for Id, Active, Remote and LockedHint also
 * send a PropertiesChanged signal unless announcements are off. Every manager method, and each
 * read of the user's Display property, appends its name to a call log the test reads back. The
 * Display type is registered with the D-Bus type system in the constructor before the user object
 * is added.
 */
#include "fakeloginmanager.h"

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>

#include <unistd.h>

namespace MipoTest {

// The (so) of a user's Display property: session id and path.
struct FakeUserDisplay
{
    QString id;
    QDBusObjectPath path;
};

// Marshals as a D-Bus structure of a string followed by an object path; operator>> below reads the
// fields back in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const FakeUserDisplay &display)
{
    argument.beginStructure();
    argument << display.id << display.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakeUserDisplay &display)
{
    argument.beginStructure();
    argument >> display.id >> display.path;
    argument.endStructure();
    return argument;
}

} // namespace MipoTest

// Lets QVariant carry the struct, which the Display Q_PROPERTY and qDBusRegisterMetaType both
// need.
Q_DECLARE_METATYPE(MipoTest::FakeUserDisplay)

namespace MipoTest {

// Every access in this file locks the mutex first. The defaults are session "7", active, local and
// unlocked, found by pid, with the user's display present, announcements on, and a power-off
// answer of "yes" with no error.
struct FakeLoginManager::State
{
    // Mutable so that the const property getters of the session and user objects can lock it.
    mutable QMutex mutex;
    QString sessionId = QStringLiteral("7");
    bool active = true;
    bool remote = false;
    bool locked = false;
    // When false, GetSessionByPID fails for every pid.
    bool byPid = true;
    bool display = true;
    bool announce = true;
    QString canPowerOff = QStringLiteral("yes");
    // Empty means PowerOff succeeds; otherwise it is the D-Bus error name sent back as the reply.
    QString powerOffError;
    QStringList calls;
    // One list per PowerOff call, holding its interactive flag.
    QList<QVariantList> powerOffs;
    // The connection the service runs on, kept so that announce can send signals from it.
    QString connectionName;
};

namespace {

// The one session path that both lookups return, whatever id was asked for.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_37");

QString userPath()
{
    // Built from the caller's real uid, so the path GetUser returns is the same path the user
    // object is registered under.
    return QStringLiteral("/org/freedesktop/login1/user/_") + QString::number(::getuid());
}

// QDBusContext gives the slots sendErrorReply; after an error reply, the value the slot returns is
// not sent.
class FakeManagerObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit FakeManagerObject(std::shared_ptr<FakeLoginManager::State> state) : m_state(std::move(state)) {}

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("GetSessionByPID"));
        // A pid of 0 never has a session, even while byPid is true.
        if (!m_state->byPid || pid == 0) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("no session"));
            return {};
        }
        return QDBusObjectPath(kSessionPath);
    }

    QDBusObjectPath GetSession(const QString &id)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("GetSession"));
        // Only the current id resolves, so after setSessionId("8") a lookup of "7" gets
        // NoSuchSession.
        if (id != m_state->sessionId) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("no such session"));
            return {};
        }
        return QDBusObjectPath(kSessionPath);
    }

    QDBusObjectPath GetUser(uint uid)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("GetUser"));
        if (uid != ::getuid()) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchUser"), QStringLiteral("no such user"));
            return {};
        }
        return QDBusObjectPath(userPath());
    }

    QString CanPowerOff()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("CanPowerOff"));
        // The test's string is returned unchecked.
        return m_state->canPowerOff;
    }

    void PowerOff(bool interactive)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("PowerOff"));
        // The call is recorded before the refusal check, so refused calls appear in powerOffCalls
        // too.
        m_state->powerOffs.append(QVariantList{interactive});
        if (!m_state->powerOffError.isEmpty())
            sendErrorReply(m_state->powerOffError, QStringLiteral("refused"));
    }

private:
    std::shared_ptr<FakeLoginManager::State> m_state;
};

// The property values are read live from the shared state on every Get, so a setter's change is
// visible even when announcements are off.
class FakeSessionObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(bool Remote READ remote)
    Q_PROPERTY(bool LockedHint READ locked)

public:
    explicit FakeSessionObject(std::shared_ptr<FakeLoginManager::State> state) : m_state(std::move(state)) {}

    QString id() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->sessionId;
    }
    bool active() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->active;
    }
    bool remote() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->remote;
    }
    bool locked() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->locked;
    }

private:
    std::shared_ptr<FakeLoginManager::State> m_state;
};

class FakeUserObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.User")
    Q_PROPERTY(MipoTest::FakeUserDisplay Display READ display)

public:
    explicit FakeUserObject(std::shared_ptr<FakeLoginManager::State> state) : m_state(std::move(state)) {}

    FakeUserDisplay display() const
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->calls.append(QStringLiteral("Display"));
        // With the display off, the reply is an empty id and the root path.
        if (!m_state->display)
            return {QString(), QDBusObjectPath(QStringLiteral("/"))};
        return {m_state->sessionId, QDBusObjectPath(kSessionPath)};
    }

private:
    std::shared_ptr<FakeLoginManager::State> m_state;
};

// Tells listeners that a property of the session changed, as the login manager does.
void announce(const FakeLoginManager::State &state, const QString &property, const QVariant &value)
{
    // The body is the interface name, a map holding only the changed property, and an empty list
    // of invalidated properties.
    QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{property, value}} << QStringList();
    QDBusConnection(state.connectionName).send(signal);
}

// Changes a property of the session and announces it unless announcements are off.
template<typename T>
void setAnnounced(FakeLoginManager::State &state, T FakeLoginManager::State::*field, const T &value,
                  const QString &property)
{
    // The value is written and the announce flag read under the lock, but the signal goes out
    // after the lock is released, so the mutex is not held during a bus send.
    bool announced;
    {
        QMutexLocker lock(&state.mutex);
        state.*field = value;
        announced = state.announce;
    }
    if (announced)
        announce(state, property, QVariant::fromValue(value));
}

} // namespace

FakeLoginManager::FakeLoginManager(const QString &busAddress)
    : PrivateBusService(busAddress, QStringLiteral("org.freedesktop.login1"))
    , m_state(std::make_shared<State>())
{
    m_state->connectionName = connectionName();
    // Registered before the user object is added, so its Display property can be marshalled.
    qDBusRegisterMetaType<FakeUserDisplay>();
    addObject(QStringLiteral("/org/freedesktop/login1"), new FakeManagerObject(m_state));
    addObject(kSessionPath, new FakeSessionObject(m_state));
    addObject(userPath(), new FakeUserObject(m_state));
    publish();
}

void FakeLoginManager::setSessionId(const QString &id)
{
    setAnnounced(*m_state, &State::sessionId, id, QStringLiteral("Id"));
}

void FakeLoginManager::setActive(bool active)
{
    setAnnounced(*m_state, &State::active, active, QStringLiteral("Active"));
}

void FakeLoginManager::setRemote(bool remote)
{
    setAnnounced(*m_state, &State::remote, remote, QStringLiteral("Remote"));
}

void FakeLoginManager::setLocked(bool locked)
{
    setAnnounced(*m_state, &State::locked, locked, QStringLiteral("LockedHint"));
}

// This setter and the ones below change only the state: none of them sends a signal, whatever the
// announce flag says.
void FakeLoginManager::setSessionByPid(bool found)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->byPid = found;
}

void FakeLoginManager::setUserDisplay(bool present)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->display = present;
}

void FakeLoginManager::setAnnounceChanges(bool announce)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->announce = announce;
}

void FakeLoginManager::setCanPowerOff(const QString &answer)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->canPowerOff = answer;
}

void FakeLoginManager::setPowerOffError(const QString &errorName)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->powerOffError = errorName;
}

// Returns a copy taken under the lock, so the test sees a consistent snapshot even while bus calls
// keep arriving.
QStringList FakeLoginManager::calls() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->calls;
}

QList<QVariantList> FakeLoginManager::powerOffCalls() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->powerOffs;
}

} // namespace MipoTest

#include "fakeloginmanager.moc"
