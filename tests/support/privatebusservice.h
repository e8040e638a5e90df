#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <utility>

class QObject;

namespace MipoTest {

// A service of the test's own on a private bus. Its objects answer from a thread of their own, so blocking
// calls made by the thread under test get through. Destroying it takes its name and objects off the bus,
// as a service that quits, and deletes the objects.
class PrivateBusService
{
public:
    PrivateBusService(const QString &busAddress, const QString &serviceName);
    virtual ~PrivateBusService();
    PrivateBusService(const PrivateBusService &) = delete;
    PrivateBusService &operator=(const PrivateBusService &) = delete;

    // Every object was registered and the service name was taken on the bus.
    bool isRegistered() const;

protected:
    // Registers the object, its slots and properties, at the path; it moves to the service's thread and
    // the service owns it.
    void addObject(const QString &path, QObject *object);
    // Takes the service name, once every object is there.
    void publish();
    // The connection the service answers on, for the signals it sends.
    QString connectionName() const;

private:
    QString m_serviceName;
    QString m_connectionName;
    QThread m_thread;
    QList<std::pair<QString, QObject *>> m_objects;
    bool m_registered = false;
};

} // namespace MipoTest
