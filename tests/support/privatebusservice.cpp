/*
 * Holds a named bus connection, a thread for the service's objects, and the list of registered
 * objects. Subclasses call addObject for each object and then publish. m_registered turns false at
 * the first failed step and stays false. Teardown runs in reverse: the name and objects leave the
 * bus, the connection closes, the thread stops, and only then are the objects deleted.
 */
#include "privatebusservice.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>

namespace MipoTest {

PrivateBusService::PrivateBusService(const QString &busAddress, const QString &serviceName)
    : m_serviceName(serviceName)
    , m_connectionName(QStringLiteral("mipo-fake:") + serviceName + u':' + busAddress)
{
    m_registered = QDBusConnection::connectToBus(busAddress, m_connectionName).isConnected();
    m_thread.start();
}

PrivateBusService::~PrivateBusService()
{
    {
        QDBusConnection connection(m_connectionName);
        connection.unregisterService(m_serviceName);
        for (const auto &[path, object] : std::as_const(m_objects))
            connection.unregisterObject(path);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
    // Deleted only after the thread they live in has finished.
    for (const auto &[path, object] : std::as_const(m_objects))
        delete object;
}

bool PrivateBusService::isRegistered() const
{
    return m_registered;
}

void PrivateBusService::addObject(const QString &path, QObject *object)
{
    m_objects.append({path, object});
    // Calls are delivered in the thread the object lives in.
    object->moveToThread(&m_thread);
    m_registered = m_registered
        && QDBusConnection(m_connectionName)
               .registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
}

void PrivateBusService::publish()
{
    m_registered = m_registered && QDBusConnection(m_connectionName).registerService(m_serviceName);
}

QString PrivateBusService::connectionName() const
{
    return m_connectionName;
}

} // namespace MipoTest
