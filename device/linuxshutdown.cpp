/*
 * Implements the shutdown executor on Linux through the login manager's D-Bus interface. Each
 * reading starts from files: a hash of the machine id and user id, the boot id and the host name.
 * It then looks up this process's login session and that session's state, and asks whether a
 * power-off is allowed. Background readings come from refresh() and from the login manager's
 * signals; they are coalesced and published through the event loop to one observer. submit()
 * instead reads the session synchronously, claims the process-wide flag, re-checks permission,
 * session and clocks, and sends one non-interactive PowerOff.
 */
#include "device/linuxshutdown.h"

#include "device/shutdownexecutor.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"

#include <QtCore/QObject>
#include <QtCore/QSysInfo>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>

#include <functional>
#include <unistd.h>

namespace PetDevice {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kUser = QStringLiteral("org.freedesktop.login1.User");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Millisecond timeouts: every query waits up to 2 s, the PowerOff call itself up to 10 s.
constexpr int kQueryTimeoutMs = 2000;
constexpr int kPowerOffTimeoutMs = 10000;

// Created once, on the first call; every executor built without its own flag shares this one, so
// across all such instances at most one submit gets past the flag.
std::shared_ptr<std::atomic_bool> processFlag()
{
    static const auto flag = std::make_shared<std::atomic_bool>(false);
    return flag;
}

// The detail is a bus error name or the CanPowerOff answer, set in full-width parentheses and
// followed by a full stop.
QString busText(const QString &text, const QString &detail)
{
    return text + QStringLiteral("（D-Bus ") + detail + QStringLiteral("）。");
}

// Error replies and replies without arguments count as unanswered, so callers may read
// constFirst() after this returns true.
bool answered(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Empty for any unanswered reply, which makes a failed lookup fall through to the next place to
// ask.
QString objectPath(const QDBusMessage &reply)
{
    return answered(reply) ? qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path() : QString();
}

// The session path of a user's "Display" property, (so); empty when the user has none.
QString displaySessionPath(const QDBusMessage &reply)
{
    if (!answered(reply))
        return {};
    // Properties.Get wraps the value in a variant; the (so) structure inside arrives still
    // marshalled as a QDBusArgument.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // An empty id, an empty path or the root path "/" all mean that the user has no display
    // session.
    if (id.isEmpty() || path.path().isEmpty() || path.path() == QLatin1String("/"))
        return {};
    return path.path();
}

// One reading of the session and of whether a shutdown needs no password.
struct Reading
{
    SessionIdentity identity;
    QString canPowerOff;
    bool noLoginManager = false; // no system bus, or nobody serves the login manager's name on it

    // Compares every field, device included, unlike SessionIdentity::matches(); a host-name change
    // alone therefore counts as news in publish() and reaches the observer.
    bool operator==(const Reading &other) const
    {
        return identity.deviceUser == other.identity.deviceUser && identity.logon == other.identity.logon
            && identity.boot == other.identity.boot && identity.device == other.identity.device
            && identity.valid == other.identity.valid && canPowerOff == other.canPowerOff
            && noLoginManager == other.noLoginManager;
    }
};

// Only these two errors mean nobody owns the name. Other errors, such as a timeout or a refusal,
// let read() go on to the next place to ask.
bool serviceMissing(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"));
}

class LinuxShutdown final : public QObject, public ShutdownExecutor
{
    Q_OBJECT

public:
    // Starts with the file-based identity, which is never valid, so sessionIdentity() has user,
    // boot and device before the first bus reading arrives.
    explicit LinuxShutdown(LoginManagerAccess access)
        : m_access(std::move(access))
        , m_bus(connectBus(m_access.busAddress))
    {
        if (!m_access.submitted)
            m_access.submitted = processFlag();
        m_reading.identity = fileIdentity();
        if (m_bus.isConnected()) {
            for (const char *signal : {"SessionNew", "SessionRemoved", "UserNew", "UserRemoved", "PrepareForSleep"})
                m_bus.connect(kService, kManagerPath, kManager, QLatin1String(signal), this, SLOT(loginManagerChanged()));
            // Active, Remote and LockedHint of the session, Display of the user.
            m_bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                          SLOT(loginManagerChanged()));
        }
        refresh();
    }

    SessionIdentity sessionIdentity() override { return m_reading.identity; }

    QString actionText() const override { return QStringLiteral("向登录管理器提交非强制关机请求"); }

    // Anything but "yes" would mean a password prompt or a certain refusal, so none is offered.
    bool available() override
    {
        // Once any submit in the process has claimed the flag, no shutdown is offered again.
        return !m_access.submitted->load() && m_reading.identity.valid && m_reading.canPowerOff == QLatin1String("yes");
    }

    QString unusableReason() const override
    {
        // Empty before the first reading or while the session is valid; otherwise noLoginManager
        // picks between the two texts.
        if (!m_read || m_reading.identity.valid)
            return {};
        if (m_reading.noLoginManager)
            return QStringLiteral("没有找到系统的登录管理器（systemd-logind 或 elogind），无法确认这是你正在使用的本机会话，"
                                  "文件整理与本机关机暂不可用。");
        return QStringLiteral("当前会话不是正在使用的本地会话，或已锁屏，文件整理与本机关机暂不可用。");
    }

    void setObserver(std::function<void()> observer) override { m_observer = std::move(observer); }

    // At most one reading runs at a time. Requests that come meanwhile only set m_again, so a
    // burst of signals during a read yields a single further read.
    void refresh() override
    {
        if (m_inFlight) {
            m_again = true;
            return;
        }
        m_inFlight = true;
        // Through the event loop also where the answer is known at once (no bus), so that it comes
        // after whoever asked has set its observer.
        read(false, [this](const Reading &reading) {
            QMetaObject::invokeMethod(this, [this, reading] { publish(reading); }, Qt::QueuedConnection);
        });
    }

    // The flag is claimed only after the fresh session matches, because || stops early. Once
    // claimed it is never cleared, so any later failure in this method still leaves no second
    // attempt in this process.
    bool submit(const SessionIdentity &expected, QString &message) override
    {
        // Right before the request the session is read afresh, not taken from the last reading.
        if (!readNow().identity.matches(expected) || m_access.submitted->exchange(true)) {
            message = QStringLiteral("本机会话已变化或本进程已经提交过请求。");
            return false;
        }
        // Both the monotonic tick and the wall clock are sampled so that a suspend during the
        // permission query is noticed.
        const qint64 started = m_access.clock.tick();
        const qint64 wallBefore = m_access.clock.wall();

        if (!m_bus.isConnected()) {
            message = busText(QStringLiteral("无法打开关机权限"), m_bus.lastError().name());
            return false;
        }
        const QDBusMessage can = m_bus.call(
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("CanPowerOff")),
            QDBus::Block, kQueryTimeoutMs);
        if (!answered(can)) {
            message = busText(QStringLiteral("关机权限不可用"), can.errorName());
            return false;
        }
        const QString answer = can.arguments().constFirst().toString();
        if (answer != QLatin1String("yes")) {
            message = busText(QStringLiteral("当前用户没有关机权限"), answer);
            return false;
        }

        // Refused when the session changed, when more than 5000 ticks passed, or when the wall
        // clock went backwards or moved more than 5000. For example, a wall before of 1000 and
        // after of 7000 gives 6000 and stops the request.
        const qint64 wallAfter = m_access.clock.wall();
        if (!readNow().identity.matches(expected) || m_access.clock.tick() - started > 5000 || wallAfter < wallBefore
            || wallAfter - wallBefore > 5000) {
            message = QStringLiteral("系统调用准备期间会话变化或长时间挂起，未提交。");
            return false;
        }

        QDBusMessage powerOff =
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("PowerOff"));
        powerOff << false; // not interactive: never ask for a password on the user's behalf
        const QDBusMessage reply = m_bus.call(powerOff, QDBus::Block, kPowerOffTimeoutMs);
        // Any normal reply counts as accepted; its arguments are not examined.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            message = busText(QStringLiteral("系统未接受关机请求"), reply.errorName());
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void loginManagerChanged() { refresh(); }

private:
    using Next = std::function<void(const QDBusMessage &)>;
    using Done = std::function<void(const Reading &)>;

    // Qt returns the existing connection when one with the same name is already open, so executors
    // sharing an address share one connection.
    static QDBusConnection connectBus(const QString &address)
    {
        if (address.isEmpty())
            return QDBusConnection::systemBus();
        return QDBusConnection::connectToBus(address, QStringLiteral("mipo-login-manager:") + address);
    }

    // The parts that come from files: this computer and user, the boot and the host name.
    SessionIdentity fileIdentity() const
    {
        // The host name is always set. Without a readable, non-empty machine id, deviceUser and
        // boot stay empty, and read() then never asks the bus.
        SessionIdentity identity;
        identity.device = QSysInfo::machineHostName();
        const StateFile::ReadResult machine = StateFile::readBounded(m_access.machineIdPath, 4096);
        const QString machineId = QString::fromUtf8(machine.bytes).trimmed();
        if (machine.status != StateFile::Status::Ok || machineId.isEmpty())
            return identity;
        // The hash input is the trimmed machine id, a '|' and the decimal user id.
        identity.deviceUser = sha256Hex((machineId + QLatin1Char('|') + QString::number(::getuid())).toUtf8());
        identity.boot = QString::fromLatin1(QSysInfo::bootUniqueId());
        return identity;
    }

    // A blocking call answers before this returns; otherwise the answer comes through the event loop,
    // and not at all once this object is gone.
    void call(const QDBusMessage &message, bool block, Next next)
    {
        if (block) {
            next(m_bus.call(message, QDBus::Block, kQueryTimeoutMs));
            return;
        }
        // The watcher is parented to this object, so destroying the executor drops pending calls
        // and their callbacks never run; each watcher deletes itself after handing over its reply.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kQueryTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, next = std::move(next)] {
            watcher->deleteLater();
            next(watcher->reply());
        });
    }

    QDBusMessage managerCall(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
        message.setArguments(arguments);
        return message;
    }

    // The session of this process; else the one the environment names; else the user's graphical
    // session, which is where a program started by the user's service manager (autostart) belongs.
    void read(bool block, Done done)
    {
        Reading reading;
        reading.identity = fileIdentity();
        reading.noLoginManager = !m_bus.isConnected();
        if (reading.identity.deviceUser.isEmpty() || !m_bus.isConnected()) {
            done(reading);
            return;
        }
        // A reply naming a session is read; otherwise the next place is asked.
        const auto sessionOr = [this, block, reading, done](std::function<QString(const QDBusMessage &)> pathOf,
                                                            std::function<void()> otherwise) -> Next {
            return [this, block, reading, done, pathOf, otherwise](const QDBusMessage &reply) {
                const QString path = pathOf(reply);
                if (path.isEmpty())
                    otherwise();
                else
                    readSession(path, block, reading, done);
            };
        };
        const auto byDisplay = [this, block, reading, done, sessionOr] {
            call(managerCall(QStringLiteral("GetUser"), {quint32(::getuid())}), block,
                 [this, block, reading, done, sessionOr](const QDBusMessage &user) {
                     const QString userPath = objectPath(user);
                     if (userPath.isEmpty()) {
                         done(reading);
                         return;
                     }
                     QDBusMessage get = QDBusMessage::createMethodCall(kService, userPath, kProperties,
                                                                       QStringLiteral("Get"));
                     get << kUser << QStringLiteral("Display");
                     call(get, block, sessionOr(displaySessionPath, [reading, done] { done(reading); }));
                 });
        };
        const auto byEnvironment = [this, block, sessionOr, byDisplay] {
            const QString named = qEnvironmentVariable("XDG_SESSION_ID");
            if (named.isEmpty())
                byDisplay();
            else
                call(managerCall(QStringLiteral("GetSession"), {named}), block, sessionOr(objectPath, byDisplay));
        };
        const Next byPid = sessionOr(objectPath, byEnvironment);
        call(managerCall(QStringLiteral("GetSessionByPID"), {quint32(::getpid())}), block,
             [reading, done, byPid](const QDBusMessage &reply) mutable {
                 // Only this first call tells a missing login manager apart; failures at later
                 // steps just fall through.
                 if (serviceMissing(reply)) {
                     reading.noLoginManager = true;
                     done(reading);
                     return;
                 }
                 byPid(reply);
             });
    }

    void readSession(const QString &path, bool block, Reading reading, Done done)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
        get << kSession;
        call(get, block, [this, block, reading, done](const QDBusMessage &reply) mutable {
            if (!answered(reply)) {
                done(reading);
                return;
            }
            // GetAll returns a dictionary of Session properties; an absent or empty Id ends the
            // reading as invalid.
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
            SessionIdentity &identity = reading.identity;
            identity.logon = properties.value(QStringLiteral("Id")).toString();
            if (identity.logon.isEmpty()) {
                done(reading);
                return;
            }
            // When the system reports no boot id, the session id takes its place, so matches() can
            // still require a non-empty boot.
            if (identity.boot.isEmpty())
                identity.boot = identity.logon;
            // The active local session, not behind its lock screen.
            identity.valid = properties.value(QStringLiteral("Active")).toBool()
                && !properties.value(QStringLiteral("Remote"), true).toBool()
                && !properties.value(QStringLiteral("LockedHint"), false).toBool();
            // A failed query leaves canPowerOff empty, which keeps available() false.
            call(managerCall(QStringLiteral("CanPowerOff")), block, [reading, done](const QDBusMessage &can) mutable {
                if (answered(can))
                    reading.canPowerOff = can.arguments().constFirst().toString();
                done(reading);
            });
        });
    }

    // Every call in a blocking chain answers before read() returns, so done has filled now by the
    // time it is returned.
    Reading readNow()
    {
        Reading now;
        read(true, [&now](const Reading &reading) { now = reading; });
        return now;
    }

    // Whether the reading is news is decided before it replaces m_reading. A pending repeat starts
    // before the observer runs, and the observer runs only on the first reading or a changed one.
    void publish(const Reading &reading)
    {
        m_inFlight = false;
        const bool news = !m_read || !(reading == m_reading);
        m_read = true;
        m_reading = reading;
        if (m_again) {
            m_again = false;
            refresh();
        }
        if (news && m_observer)
            m_observer();
    }

    LoginManagerAccess m_access;
    QDBusConnection m_bus;
    Reading m_reading;     // the last reading; before the first one only what the files tell
    bool m_read = false;   // a reading has come in
    bool m_inFlight = false;
    bool m_again = false;  // asked again while a reading was under way
    std::function<void()> m_observer;
};

} // namespace

// The executor is a QObject, so it must be created and used on a thread with a running event loop
// for its queued readings and signals to arrive.
std::shared_ptr<ShutdownExecutor> makeLinuxShutdown(LoginManagerAccess access)
{
    return std::make_shared<LinuxShutdown>(std::move(access));
}

} // namespace PetDevice

#include "linuxshutdown.moc"
