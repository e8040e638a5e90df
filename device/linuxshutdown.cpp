#include "device/linuxshutdown.h"

#include "profile/sha256hex.h"
#include "device/shutdownexecutor.h"
#include "profile/statefile.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSysInfo>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <unistd.h>

namespace PetDevice {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
constexpr int kQueryTimeoutMs = 2000;
constexpr int kPowerOffTimeoutMs = 10000;

std::shared_ptr<std::atomic_bool> processFlag()
{
    static const auto flag = std::make_shared<std::atomic_bool>(false);
    return flag;
}

QString busText(const QString &text, const QString &detail)
{
    return text + QStringLiteral("（D-Bus ") + detail + QStringLiteral("）。");
}

class LinuxShutdown final : public ShutdownExecutor
{
public:
    explicit LinuxShutdown(LoginManagerAccess access)
        : m_access(std::move(access))
    {
        if (!m_access.submitted)
            m_access.submitted = processFlag();
        if (!m_access.steadyMs) {
            auto timer = std::make_shared<QElapsedTimer>();
            timer->start();
            m_access.steadyMs = [timer] { return timer->elapsed(); };
        }
        if (!m_access.wallMs)
            m_access.wallMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    }

    SessionIdentity sessionIdentity() override
    {
        SessionIdentity identity;
        identity.device = QSysInfo::machineHostName();
        const StateFile::ReadResult machine = StateFile::readBounded(m_access.machineIdPath, 4096);
        const QString machineId = QString::fromUtf8(machine.bytes).trimmed();
        if (machine.status != StateFile::Status::Ok || machineId.isEmpty())
            return identity;
        identity.deviceUser = sha256Hex((machineId + QLatin1Char('|') + QString::number(::getuid())).toUtf8());

        const QString session = sessionPath();
        if (session.isEmpty())
            return identity;
        QDBusMessage get = QDBusMessage::createMethodCall(kService, session, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
        get << kSession;
        const QDBusMessage reply = bus().call(get, QDBus::Block, kQueryTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return identity;
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        identity.logon = properties.value(QStringLiteral("Id")).toString();
        if (identity.logon.isEmpty())
            return identity;
        identity.boot = QString::fromLatin1(QSysInfo::bootUniqueId());
        if (identity.boot.isEmpty())
            identity.boot = identity.logon;
        // The active local session, not behind its lock screen.
        identity.valid = properties.value(QStringLiteral("Active")).toBool()
            && !properties.value(QStringLiteral("Remote"), true).toBool()
            && !properties.value(QStringLiteral("LockedHint"), false).toBool();
        return identity;
    }

    QString actionText() const override { return QStringLiteral("向登录管理器提交非强制关机请求"); }

    bool available() override { return !m_access.submitted->load() && sessionIdentity().valid; }

    bool submit(const SessionIdentity &expected, QString &message) override
    {
        if (!sessionIdentity().matches(expected) || m_access.submitted->exchange(true)) {
            message = QStringLiteral("本机会话已变化或本进程已经提交过请求。");
            return false;
        }
        const qint64 started = m_access.steadyMs();
        const qint64 wallBefore = m_access.wallMs();

        QDBusConnection connection = bus();
        if (!connection.isConnected()) {
            message = busText(QStringLiteral("无法打开关机权限"), connection.lastError().name());
            return false;
        }
        const QDBusMessage can = connection.call(
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("CanPowerOff")),
            QDBus::Block, kQueryTimeoutMs);
        if (can.type() != QDBusMessage::ReplyMessage || can.arguments().isEmpty()) {
            message = busText(QStringLiteral("关机权限不可用"), can.errorName());
            return false;
        }
        // Anything but "yes" would need a password prompt or is refused outright.
        const QString answer = can.arguments().constFirst().toString();
        if (answer != QLatin1String("yes")) {
            message = busText(QStringLiteral("当前用户没有关机权限"), answer);
            return false;
        }

        const qint64 wallAfter = m_access.wallMs();
        if (!sessionIdentity().matches(expected) || m_access.steadyMs() - started > 5000 || wallAfter < wallBefore
            || wallAfter - wallBefore > 5000) {
            message = QStringLiteral("系统调用准备期间会话变化或长时间挂起，未提交。");
            return false;
        }

        QDBusMessage powerOff =
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("PowerOff"));
        powerOff << false; // not interactive: never ask for a password on the user's behalf
        const QDBusMessage reply = connection.call(powerOff, QDBus::Block, kPowerOffTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            message = busText(QStringLiteral("系统未接受关机请求"), reply.errorName());
            return false;
        }
        return true;
    }

private:
    QDBusConnection bus() const
    {
        if (m_access.busAddress.isEmpty())
            return QDBusConnection::systemBus();
        return QDBusConnection::connectToBus(m_access.busAddress,
                                             QStringLiteral("mipo-login-manager:") + m_access.busAddress);
    }

    // The login session of this process, or the one the environment names.
    QString sessionPath() const
    {
        QDBusConnection connection = bus();
        if (!connection.isConnected())
            return {};
        QDBusMessage byPid =
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
        byPid << quint32(::getpid());
        QDBusMessage reply = connection.call(byPid, QDBus::Block, kQueryTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            const QString named = qEnvironmentVariable("XDG_SESSION_ID");
            if (named.isEmpty())
                return {};
            QDBusMessage byId =
                QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSession"));
            byId << named;
            reply = connection.call(byId, QDBus::Block, kQueryTimeoutMs);
            if (reply.type() != QDBusMessage::ReplyMessage)
                return {};
        }
        if (reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    }

    LoginManagerAccess m_access;
};

} // namespace

std::shared_ptr<ShutdownExecutor> makeLinuxShutdown(LoginManagerAccess access)
{
    return std::make_shared<LinuxShutdown>(std::move(access));
}

} // namespace PetDevice
