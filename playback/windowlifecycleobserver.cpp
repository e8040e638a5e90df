/*
 * Keeps a capped JSON log of what happens to one native window's session, the system's power state
 * and the application's state, without acting on any of it. attach hooks QGuiApplication's state
 * signal, records the window handle, asks the platform for this process's session id, installs
 * this object as a native event filter, registers the window for session notifications and logs
 * the starting session. nativeEventFilter passes each generic Windows message through the
 * platform's decode and logs session changes and the named power events for the attached window.
 * detach, also run by the destructor, undoes attach, and every record goes through log, which
 * stamps it and stops appending at MaxLogRecords.
 */
#include "playback/windowlifecycleobserver.h"

#include "playback/diagnosticclock.h"
#include "playback/sessionnotifications.h"
#include "playback/unavailablesessionnotifications.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QWindow>

namespace PetPlayback {

namespace {

constexpr quint32 SessionChangeMessage = 0x02B1; // WM_WTSSESSION_CHANGE
constexpr quint32 PowerBroadcastMessage = 0x0218; // WM_POWERBROADCAST
// Session details are logged only when the query reports more than this many bytes at level 1; a
// shorter answer adds neither connectState nor sessionFlags.
constexpr qint64 SessionInfoMinimumBytes = 231;

// Maps a session-change code to its event name; a code not listed still gets a record, named
// session-other.
QString sessionEventName(quintptr code)
{
    switch (code) {
    case 1:
        return QStringLiteral("console-connect");
    case 2:
        return QStringLiteral("console-disconnect");
    case 3:
        return QStringLiteral("remote-connect");
    case 4:
        return QStringLiteral("remote-disconnect");
    case 6:
        return QStringLiteral("session-logoff");
    case 7:
        return QStringLiteral("session-lock");
    case 8:
        return QStringLiteral("session-unlock");
    case 15:
        return QStringLiteral("desktop-ready");
    default:
        return QStringLiteral("session-other");
    }
}

// Only the four listed power codes have names; the empty string for any other code makes the
// filter skip it.
QString powerEventName(quintptr code)
{
    switch (code) {
    case 4:
        return QStringLiteral("system-suspend");
    case 6:
        return QStringLiteral("system-resume-critical");
    case 7:
        return QStringLiteral("system-resume-interactive");
    case 18:
        return QStringLiteral("system-resume-automatic");
    default:
        return QString();
    }
}

const QString PlaybackActionKey = QStringLiteral("playbackAction");
const QString NoPlaybackAction = QStringLiteral("none");

} // namespace

class WindowLifecycleObserver::Private
{
public:
    std::shared_ptr<SessionNotifications> platform;
    Clock clock;
    // Tick taken at construction; elapsedMs counts from it, so a record logged at tick 1250 by an
    // observer built at tick 1000 says 250.
    qint64 clockBase = 0;
    QJsonArray records;
    quint64 dropped = 0;
    // attached stops a second attach and makes detach a no-op until the next attach;
    // filterInstalled lets detach remove only a filter that attach installed.
    bool attached = false;
    bool registered = false;
    bool unregistered = false;
    bool filterInstalled = false;
    QString lastError;
    QMetaObject::Connection stateConnection;
    quintptr window = 0;
    quint32 sessionId = 0;

    qint64 elapsedMs() const { return clock.tick() - clockBase; }
};

WindowLifecycleObserver::WindowLifecycleObserver(QObject *parent, std::shared_ptr<SessionNotifications> platform,
                                                 Clock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->platform = platform ? std::move(platform) : std::make_shared<UnavailableSessionNotifications>();
    d->clock = std::move(clock);
    d->clockBase = d->clock.tick();
}

WindowLifecycleObserver::~WindowLifecycleObserver()
{
    detach();
}

void WindowLifecycleObserver::attach(QWindow *window)
{
    if (d->attached || !window)
        return;
    // Set before the steps that can fail, so after a failed session lookup detach still
    // disconnects the state signal.
    d->attached = true;
    // Without a QGuiApplication instance no application-state records are made; the other steps
    // still run.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        d->stateConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                     [this](Qt::ApplicationState state) {
                                         log(QStringLiteral("application-state"),
                                             QJsonObject{{QStringLiteral("state"), static_cast<int>(state)},
                                                         {PlaybackActionKey, NoPlaybackAction}});
                                     });
    }
    d->window = static_cast<quintptr>(window->winId());

    quint32 error = 0;
    // Without a session id nothing else is set up: no filter, no registration and no
    // initial-session record, only lastError.
    if (!d->platform->processSessionId(&d->sessionId, &error)) {
        d->lastError = QStringLiteral("ProcessIdToSessionId: %1").arg(error);
        return;
    }
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        d->filterInstalled = true;
    }
    // A failed registration goes to lastError, but the filter stays installed and the initial
    // record is still logged, with registered false.
    d->registered = d->platform->registerWindow(d->window, &error);
    if (!d->registered)
        d->lastError = QStringLiteral("WTSRegisterSessionNotification: %1").arg(error);

    QJsonObject fields{{QStringLiteral("sessionId"), static_cast<double>(d->sessionId)},
                       {QStringLiteral("registered"), d->registered}};
    const SessionNotifications::SessionInfo info = d->platform->querySessionInfo(d->sessionId);
    if (!info.ok) {
        fields.insert(QStringLiteral("queryError"), static_cast<double>(info.error));
    } else if (info.bytes > SessionInfoMinimumBytes && info.level == 1) {
        fields.insert(QStringLiteral("connectState"), info.connectState);
        fields.insert(QStringLiteral("sessionFlags"), static_cast<double>(info.sessionFlags));
    }
    log(QStringLiteral("initial-session"), fields);
}

void WindowLifecycleObserver::detach()
{
    if (!d->attached)
        return;
    d->attached = false;
    disconnect(d->stateConnection);
    if (d->filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    d->filterInstalled = false;
    // Unregistering happens only after a successful registration; unregistered keeps the outcome
    // for isUnregistered after registered is cleared.
    if (d->registered) {
        quint32 error = 0;
        d->unregistered = d->platform->unregisterWindow(d->window, &error);
        if (!d->unregistered)
            d->lastError = QStringLiteral("WTSUnRegisterSessionNotification: %1").arg(error);
        d->registered = false;
    }
    d->window = 0;
    log(QStringLiteral("observer-detached"), QJsonObject());
}

bool WindowLifecycleObserver::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    // Only Qt's generic Windows message type is examined; any other event type, or any event while
    // detached, is passed on untouched.
    if (!d->attached || eventType != "windows_generic_MSG")
        return false;
    const std::optional<SessionNotifications::Message> decoded = d->platform->decode(message);
    if (!decoded || decoded->window != d->window)
        return false;
    if (decoded->message == SessionChangeMessage) {
        // A session change whose lParam is not this process's session id is ignored.
        if (static_cast<quint32>(decoded->lParam) != d->sessionId)
            return false;
        log(sessionEventName(decoded->wParam),
            QJsonObject{{QStringLiteral("sessionId"), static_cast<double>(d->sessionId)},
                        {QStringLiteral("nativeCode"), static_cast<double>(decoded->wParam)},
                        {QStringLiteral("nativeMessage"), static_cast<double>(decoded->message)},
                        {QStringLiteral("nativeMessageTime"), static_cast<double>(decoded->time)},
                        {QStringLiteral("nativeResultPointerPresent"), result != nullptr},
                        {PlaybackActionKey, NoPlaybackAction}});
    } else if (decoded->message == PowerBroadcastMessage) {
        const QString name = powerEventName(decoded->wParam);
        if (!name.isEmpty()) {
            log(name, QJsonObject{{QStringLiteral("nativeCode"), static_cast<double>(decoded->wParam)},
                                  {PlaybackActionKey, NoPlaybackAction}});
        }
    }
    // The filter never consumes a message: every path returns false, so Qt handles it as usual and
    // result is never written.
    return false;
}

QJsonArray WindowLifecycleObserver::records() const
{
    return d->records;
}

quint64 WindowLifecycleObserver::droppedRecords() const
{
    return d->dropped;
}

bool WindowLifecycleObserver::isAttached() const
{
    return d->attached;
}

bool WindowLifecycleObserver::isRegistered() const
{
    return d->registered;
}

bool WindowLifecycleObserver::isUnregistered() const
{
    return d->unregistered;
}

QString WindowLifecycleObserver::lastError() const
{
    return d->lastError;
}

void WindowLifecycleObserver::log(const QString &event, const QJsonObject &fields)
{
    // Past MaxLogRecords records, later events only increment dropped: with the cap of 128, the
    // 129th call is the first one dropped.
    if (d->records.size() >= MaxLogRecords) {
        ++d->dropped;
        return;
    }
    // The three stamped keys are inserted after the caller's fields, so they replace any fields of
    // the same names.
    QJsonObject record = fields;
    record.insert(QStringLiteral("diagnosticNs"), static_cast<double>(diagnosticNs()));
    record.insert(QStringLiteral("event"), event);
    record.insert(QStringLiteral("elapsedMs"), static_cast<double>(d->elapsedMs()));
    d->records.append(record);
}

} // namespace PetPlayback
