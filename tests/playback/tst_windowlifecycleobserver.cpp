/*
 * Tests WindowLifecycleObserver. Once attached to a QWindow, it looks up the process's session,
 * registers the window's native handle with a SessionNotifications object, and keeps a JSON log of
 * session, power and application-state events. Most tests inject FakeSessionNotifications. The
 * fake controls what the session query and registration return, and it lists the handles it saw
 * registered and unregistered. The tests push SessionNotifications::Message values through
 * nativeEventFilter and then read records() back by their "event" names and fields. The last two
 * tests drive the observer through a PlaybackRig controller, which owns the observer and
 * reattaches it when the pet window changes.
 */
#include "playbackrig.h"
#include "playback/unavailablesessionnotifications.h"
#include "playback/windowlifecycleobserver.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QWindow>
#include <QTest>

using namespace PetPlayback;

namespace {

// Native message numbers fed through nativeEventFilter. The data rows map codes under
// SessionChange to session events and codes under PowerBroadcast to system suspend and resume
// events.
constexpr quint32 SessionChange = 0x02B1;
constexpr quint32 PowerBroadcast = 0x0218;
// The event type the observer acts on; a row using any other type expects nothing to be logged.
const QByteArray WindowsMessage = QByteArrayLiteral("windows_generic_MSG");

// Collects each record's "event" string in log order, so a whole log can be compared in one
// QCOMPARE; a record without the field contributes an empty string.
QStringList events(const QJsonArray &records)
{
    QStringList names;
    for (const QJsonValue &record : records)
        names.append(record.toObject().value(QStringLiteral("event")).toString());
    return names;
}

// The value compared with the fake's registered and unregistered lists, and placed in a Message so
// that the message targets this window.
quintptr handleOf(QWindow &window)
{
    return static_cast<quintptr>(window.winId());
}

} // namespace

class TestWindowLifecycleObserver : public QObject
{
    Q_OBJECT

private slots:
    void recordsTheInitialSession_data();
    void recordsTheInitialSession();
    void stopsWhenTheSessionIsUnknown();
    void recordsSessionAndPowerMessages_data();
    void recordsSessionAndPowerMessages();
    void recordsApplicationStateWhileAttached();
    void keepsABoundedLog();
    void thisMachineReportsNoSessionService();
    void aNewPetWindowUnregistersTheOldOne();
    void aSessionLockDoesNotPausePlayback();
};

// A 232-byte level-1 session record yields connectState and sessionFlags. One byte fewer (231), or
// level 2, yields no extra keys. A failed query yields only queryError. A failed registration
// still keeps the session fields.
void TestWindowLifecycleObserver::recordsTheInitialSession_data()
{
    QTest::addColumn<bool>("queryOk");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("registerOk");
    QTest::addColumn<QStringList>("extraKeys");
    QTest::newRow("full record") << true << qint64(232) << 1 << true << QStringList{"connectState", "sessionFlags"};
    QTest::newRow("short record") << true << qint64(231) << 1 << true << QStringList{};
    QTest::newRow("other level") << true << qint64(400) << 2 << true << QStringList{};
    QTest::newRow("query fails") << false << qint64(0) << 0 << true << QStringList{"queryError"};
    QTest::newRow("registration fails") << true << qint64(232) << 1 << false
                                        << QStringList{"connectState", "sessionFlags"};
}

void TestWindowLifecycleObserver::recordsTheInitialSession()
{
    QFETCH(bool, queryOk);
    QFETCH(qint64, bytes);
    QFETCH(int, level);
    QFETCH(bool, registerOk);
    QFETCH(QStringList, extraKeys);
    auto platform = std::make_shared<FakeSessionNotifications>();
    // The last two values come back as connectState 4 and sessionFlags 2; 1008 is the error code
    // expected back as queryError when the query fails.
    platform->info = {queryOk, queryOk ? 0u : 1008u, bytes, level, 4, 2};
    platform->registerOk = registerOk;
    QWindow window;
    WindowLifecycleObserver observer(nullptr, platform);
    observer.attach(&window);

    QVERIFY(observer.isAttached());
    QCOMPARE(observer.isRegistered(), registerOk);
    // The handle is listed even when registration fails, so attach makes exactly one registration
    // attempt either way.
    QCOMPARE(platform->registered, QList<quintptr>{handleOf(window)});
    // A failed registration surfaces as the call name followed by the fake's error code.
    QCOMPARE(observer.lastError(), registerOk ? QString() : QStringLiteral("WTSRegisterSessionNotification: 5"));
    const QJsonArray records = observer.records();
    QCOMPARE(events(records), QStringList{"initial-session"});
    QJsonObject record = records.at(0).toObject();
    // The session id 3 comes from the fake's own default, which the message tests also use as the
    // observer's own session.
    QCOMPARE(record.value("sessionId").toInt(), 3);
    QCOMPARE(record.value("registered").toBool(), registerOk);
    QVERIFY(record.value("diagnosticNs").isDouble());
    QVERIFY(record.value("elapsedMs").isDouble());
    // Removes the fields that every initial record carries, so only the row-dependent extras are
    // left to compare, sorted, against extraKeys.
    for (const char *key : {"sessionId", "registered", "diagnosticNs", "event", "elapsedMs"})
        record.remove(QLatin1String(key));
    QStringList keys = record.keys();
    keys.sort();
    QCOMPARE(keys, extraKeys);
    if (extraKeys.contains("queryError"))
        QCOMPARE(record.value("queryError").toInt(), 1008);
    if (extraKeys.contains("connectState")) {
        QCOMPARE(record.value("connectState").toInt(), 4);
        QCOMPARE(record.value("sessionFlags").toInt(), 2);
    }
}

// If the session id cannot be found, attach stops before registering and logs nothing. A later
// detach then unregisters nothing but still logs observer-detached.
void TestWindowLifecycleObserver::stopsWhenTheSessionIsUnknown()
{
    auto platform = std::make_shared<FakeSessionNotifications>();
    platform->sessionOk = false;
    platform->sessionError = 87;
    QWindow window;
    WindowLifecycleObserver observer(nullptr, platform);
    observer.attach(&window);
    QCOMPARE(observer.lastError(), QStringLiteral("ProcessIdToSessionId: 87"));
    QVERIFY(platform->registered.isEmpty());
    QVERIFY(observer.records().isEmpty());
    observer.detach();
    QVERIFY(platform->unregistered.isEmpty());
    QCOMPARE(events(observer.records()), QStringList{"observer-detached"});
}

// An empty event means nothing is logged beyond initial-session. This covers another session (4
// against the own 3), another window, a foreign event type, and power code 10. An unnamed session
// code such as 5 is logged as session-other instead of being dropped.
void TestWindowLifecycleObserver::recordsSessionAndPowerMessages_data()
{
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quintptr>("code");
    QTest::addColumn<qintptr>("session");
    QTest::addColumn<bool>("ownWindow");
    QTest::addColumn<QString>("event");
    QTest::newRow("lock") << WindowsMessage << SessionChange << quintptr(7) << qintptr(3) << true << "session-lock";
    QTest::newRow("unlock") << WindowsMessage << SessionChange << quintptr(8) << qintptr(3) << true << "session-unlock";
    QTest::newRow("console connect") << WindowsMessage << SessionChange << quintptr(1) << qintptr(3) << true
                                     << "console-connect";
    QTest::newRow("remote disconnect") << WindowsMessage << SessionChange << quintptr(4) << qintptr(3) << true
                                       << "remote-disconnect";
    QTest::newRow("log-off") << WindowsMessage << SessionChange << quintptr(6) << qintptr(3) << true
                             << "session-logoff";
    QTest::newRow("desktop ready") << WindowsMessage << SessionChange << quintptr(15) << qintptr(3) << true
                                   << "desktop-ready";
    QTest::newRow("unnamed change") << WindowsMessage << SessionChange << quintptr(5) << qintptr(3) << true
                                    << "session-other";
    // The session id must match the observer's own session; the code alone is not enough.
    QTest::newRow("another session") << WindowsMessage << SessionChange << quintptr(7) << qintptr(4) << true << "";
    QTest::newRow("another window") << WindowsMessage << SessionChange << quintptr(7) << qintptr(3) << false << "";
    QTest::newRow("not a window message") << QByteArrayLiteral("xcb_generic_event_t") << SessionChange << quintptr(7)
                                          << qintptr(3) << true << "";
    QTest::newRow("suspend") << WindowsMessage << PowerBroadcast << quintptr(4) << qintptr(0) << true
                             << "system-suspend";
    QTest::newRow("resume critical") << WindowsMessage << PowerBroadcast << quintptr(6) << qintptr(0) << true
                                     << "system-resume-critical";
    QTest::newRow("resume interactive") << WindowsMessage << PowerBroadcast << quintptr(7) << qintptr(0) << true
                                        << "system-resume-interactive";
    QTest::newRow("resume automatic") << WindowsMessage << PowerBroadcast << quintptr(18) << qintptr(0) << true
                                      << "system-resume-automatic";
    QTest::newRow("other power code") << WindowsMessage << PowerBroadcast << quintptr(10) << qintptr(0) << true << "";
}

void TestWindowLifecycleObserver::recordsSessionAndPowerMessages()
{
    QFETCH(QByteArray, eventType);
    QFETCH(quint32, message);
    QFETCH(quintptr, code);
    QFETCH(qintptr, session);
    QFETCH(bool, ownWindow);
    QFETCH(QString, event);
    auto platform = std::make_shared<FakeSessionNotifications>();
    QWindow window;
    WindowLifecycleObserver observer(nullptr, platform);
    observer.attach(&window);

    // Field order is handle, message, code, session, time. For another window the handle is
    // shifted by one so it cannot match. The time 4242 is checked later as nativeMessageTime.
    SessionNotifications::Message native{ownWindow ? handleOf(window) : handleOf(window) + 1, message, code, session,
                                         4242};
    qintptr result = 0;
    // The filter must return false even for messages it logs, so the message still reaches other
    // handlers. A non-null result pointer is reported as nativeResultPointerPresent true.
    QVERIFY(!observer.nativeEventFilter(eventType, &native, &result));
    const QJsonArray records = observer.records();
    if (event.isEmpty()) {
        // Only the initial-session record from attach is present.
        QCOMPARE(records.size(), 1);
        return;
    }
    QCOMPARE(records.size(), 2);
    const QJsonObject record = records.at(1).toObject();
    QCOMPARE(record.value("event").toString(), event);
    QCOMPARE(record.value("playbackAction").toString(), QStringLiteral("none"));
    QCOMPARE(record.value("nativeCode").toInt(), int(code));
    // Session-change records carry the session and message details; power records carry no
    // sessionId.
    if (message == SessionChange) {
        QCOMPARE(record.value("sessionId").toInt(), 3);
        QCOMPARE(record.value("nativeMessage").toInt(), int(SessionChange));
        QCOMPARE(record.value("nativeMessageTime").toInt(), 4242);
        QCOMPARE(record.value("nativeResultPointerPresent").toBool(), true);
    } else {
        QVERIFY(!record.contains("sessionId"));
    }
}

// Application-state changes are logged only between attach and detach. Signals before attach and
// after detach add nothing.
void TestWindowLifecycleObserver::recordsApplicationStateWhileAttached()
{
    QWindow window;
    WindowLifecycleObserver observer(nullptr, std::make_shared<FakeSessionNotifications>());
    // Emitting the signal directly simulates a state change without touching the real application
    // state.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(observer.records().isEmpty());
    observer.attach(&window);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    observer.detach();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    const QJsonArray records = observer.records();
    QCOMPARE(events(records), QStringList({"initial-session", "application-state", "observer-detached"}));
    QCOMPARE(records.at(1).toObject().value("state").toInt(), int(Qt::ApplicationInactive));
    QCOMPARE(records.at(1).toObject().value("playbackAction").toString(), QStringLiteral("none"));
}

// 128 lock records plus the initial-session record make 129 entries. Exactly one is dropped, so
// the two checks together pin MaxLogRecords at 128.
void TestWindowLifecycleObserver::keepsABoundedLog()
{
    QWindow window;
    WindowLifecycleObserver observer(nullptr, std::make_shared<FakeSessionNotifications>());
    observer.attach(&window);
    SessionNotifications::Message lock{handleOf(window), SessionChange, 7, 3, 0};
    for (int i = 0; i < 128; ++i)
        observer.nativeEventFilter(WindowsMessage, &lock, nullptr);
    QCOMPARE(observer.records().size(), WindowLifecycleObserver::MaxLogRecords);
    QCOMPARE(observer.droppedRecords(), quint64(1));
    // A null result pointer is logged as false.
    QCOMPARE(observer.records().last().toObject().value("nativeResultPointerPresent").toBool(), false);
}

// The default constructor uses the real platform. Here the session lookup fails with code 120, so
// nothing is registered, yet the observer still counts as attached. Application-state changes are
// still logged, and they are the only records.
void TestWindowLifecycleObserver::thisMachineReportsNoSessionService()
{
    QWindow window;
    WindowLifecycleObserver observer;
    observer.attach(&window);
    QVERIFY(observer.isAttached());
    QVERIFY(!observer.isRegistered());
    QCOMPARE(observer.lastError(), QStringLiteral("ProcessIdToSessionId: 120"));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    QCOMPARE(events(observer.records()), QStringList{"application-state"});
}

// Giving the controller a second pet window makes its observer detach from the first window, which
// unregisters that handle, and then attach to the second. Destroying the controller unregisters
// the second handle.
void TestWindowLifecycleObserver::aNewPetWindowUnregistersTheOldOne()
{
    auto platform = std::make_shared<FakeSessionNotifications>();
    PetPlaybackController::Environment environment;
    environment.sessionNotifications = platform;
    PlaybackRig rig(environment);
    QWindow first;
    QWindow second;
    rig.c().setPetWindowHost(&first);
    rig.c().setPetWindowHost(&second);
    WindowLifecycleObserver *observer = rig.c().lifecycleObserver();
    // One observer instance serves both windows; its log runs across the switch.
    QCOMPARE(events(observer->records()), QStringList({"initial-session", "observer-detached", "initial-session"}));
    QCOMPARE(platform->registered, QList<quintptr>({handleOf(first), handleOf(second)}));
    QCOMPARE(platform->unregistered, QList<quintptr>{handleOf(first)});
    QVERIFY(observer->isUnregistered());

    // Destroying the controller detaches the observer, so the second window's handle is
    // unregistered too.
    rig.controller.reset();
    QCOMPARE(platform->unregistered, QList<quintptr>({handleOf(first), handleOf(second)}));
}

// With playback running, a lock and a suspend aimed at the pet window are logged but do not pause
// playback.
void TestWindowLifecycleObserver::aSessionLockDoesNotPausePlayback()
{
    auto platform = std::make_shared<FakeSessionNotifications>();
    PetPlaybackController::Environment environment;
    environment.sessionNotifications = platform;
    PlaybackRig rig(environment);
    auto &c = rig.c();
    QWindow pet;
    pet.resize(64, 64);
    c.setPetWindowHost(&pet);
    pet.show();
    // The window must be exposed and playback must actually be playing before the messages arrive,
    // or the pause check would prove nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&pet));
    QVERIFY(c.playAction(QStringLiteral("idle")));
    QVERIFY(waitFor([&] { return c.status() == QLatin1String("playing"); }));

    SessionNotifications::Message lock{handleOf(pet), SessionChange, 7, 3, 0};
    SessionNotifications::Message suspend{handleOf(pet), PowerBroadcast, 4, 0, 0};
    c.lifecycleObserver()->nativeEventFilter(WindowsMessage, &lock, nullptr);
    c.lifecycleObserver()->nativeEventFilter(WindowsMessage, &suspend, nullptr);
    // Lets any queued reaction to the logged events run before the paused state is read.
    QCoreApplication::processEvents();
    const QStringList logged = events(c.lifecycleObserver()->records());
    // Only the last two records matter; earlier ones come from attach and from playback start-up.
    QCOMPARE(logged.mid(logged.size() - 2), QStringList({"session-lock", "system-suspend"}));
    QVERIFY(!c.paused());
    QCOMPARE(c.status(), QStringLiteral("playing"));
}

QTEST_MAIN(TestWindowLifecycleObserver)
#include "tst_windowlifecycleobserver.moc"
