/*
 * Serves org.kde.StatusNotifierWatcher at /StatusNotifierWatcher through a private QObject whose
 * slots and properties the bus exports. The item list lives in a State shared by that object and
 * the watcher. The object answers in the service's thread while tests call items() from their own,
 * so both sides lock the State's mutex. The object is added before the name is published, so a
 * client that sees the name also finds the object.
 */
#include "fakestatusnotifierwatcher.h"

#include <QtCore/QMutex>
#include <QtCore/QObject>

namespace MipoTest {

struct FakeStatusNotifierWatcher::State
{
    // Mutable so that the const readers can lock it.
    mutable QMutex mutex;
    QStringList items;
};

namespace {

class FakeWatcherObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit FakeWatcherObject(std::shared_ptr<FakeStatusNotifierWatcher::State> state) : m_state(std::move(state)) {}

    // Always true, so a client that checks for a host finds one.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        QMutexLocker lock(&m_state->mutex);
        // Duplicates are kept: a service that registers twice is listed twice.
        m_state->items.append(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    std::shared_ptr<FakeStatusNotifierWatcher::State> m_state;
};

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QString &busAddress)
    : PrivateBusService(busAddress, QStringLiteral("org.kde.StatusNotifierWatcher"))
    , m_state(std::make_shared<State>())
{
    addObject(QStringLiteral("/StatusNotifierWatcher"), new FakeWatcherObject(m_state));
    publish();
}

QStringList FakeStatusNotifierWatcher::items() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->items;
}

} // namespace MipoTest

#include "fakestatusnotifierwatcher.moc"
