#include "app/x11inputidlesource.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <xcb/screensaver.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

X11InputIdleSource::X11InputIdleSource(const QByteArray &display)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (!extension || !extension->present || screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    m_root = screens.data->root;
    m_connection = connection;
    setUpAlarm();
}

X11InputIdleSource::~X11InputIdleSource()
{
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11InputIdleSource::setUpAlarm()
{
    const xcb_query_extension_reply_t *sync = xcb_get_extension_data(m_connection, &xcb_sync_id);
    if (!sync || !sync->present)
        return;
    std::free(xcb_sync_initialize_reply(m_connection, xcb_sync_initialize(m_connection, 3, 1), nullptr));
    xcb_sync_list_system_counters_reply_t *list =
        xcb_sync_list_system_counters_reply(m_connection, xcb_sync_list_system_counters(m_connection), nullptr);
    if (!list)
        return;
    static constexpr char name[] = "IDLETIME";
    for (xcb_sync_systemcounter_iterator_t it = xcb_sync_list_system_counters_counters_iterator(list); it.rem > 0;
         xcb_sync_systemcounter_next(&it)) {
        // The name follows the 14 bytes of counter, resolution and length on the wire; the C struct
        // is padded to 16, so xcb_sync_systemcounter_name points two bytes too far.
        const char *wireName = reinterpret_cast<const char *>(it.data) + 14;
        if (it.data->name_len == sizeof name - 1 && std::memcmp(wireName, name, sizeof name - 1) == 0) {
            m_idleCounter = it.data->counter;
            break;
        }
    }
    std::free(list);
    if (m_idleCounter == 0)
        return;
    // Created silent and set for real by each reading (armAlarm). No delta: the default delta of 1 with
    // the default comparison (counter >= 0) would have the server step the value up to the counter.
    const xcb_sync_alarm_t alarm = xcb_generate_id(m_connection);
    xcb_sync_create_alarm_value_list_t values{};
    values.counter = m_idleCounter;
    values.testType = XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION;
    values.events = 0;
    const uint32_t mask = XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS;
    xcb_generic_error_t *error =
        xcb_request_check(m_connection, xcb_sync_create_alarm_aux_checked(m_connection, alarm, mask, &values));
    if (error) {
        std::free(error);
        return;
    }
    m_alarm = alarm;
    m_alarmEvent = sync->first_event + XCB_SYNC_ALARM_NOTIFY;
    if (!QAbstractEventDispatcher::instance())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        // Take what arrived, or the notifier would fire again at once; a closed connection stays readable.
        const bool input = takeAlarmEvents(true);
        if (xcb_connection_has_error(m_connection))
            m_notifier->setEnabled(false);
        if (input) {
            m_alarmSeen = true;
            inputSeen();
        }
    });
}

// Fires once the counter is at or below the value, that is once input has set the idle time back
// (it is at least the reading until then). A comparison fires at once when that already happened
// before the alarm was set; with no delta it then goes inactive until it is set again.
bool X11InputIdleSource::armAlarm(quint64 below)
{
    xcb_sync_change_alarm_value_list_t values{};
    values.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
    values.value.hi = int32_t(below >> 32);
    values.value.lo = uint32_t(below);
    values.testType = XCB_SYNC_TESTTYPE_NEGATIVE_COMPARISON;
    values.events = 1;
    const uint32_t mask =
        XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS;
    xcb_generic_error_t *error =
        xcb_request_check(m_connection, xcb_sync_change_alarm_aux_checked(m_connection, m_alarm, mask, &values));
    if (error) {
        std::free(error);
        return false;
    }
    return true;
}

// Takes the alarm events xcb holds, reading the socket for more only when asked to: the server is
// never asked anything here.
bool X11InputIdleSource::takeAlarmEvents(bool readSocket)
{
    bool input = false;
    if (readSocket)
        ++m_eventReads;
    while (xcb_generic_event_t *event =
               readSocket ? xcb_poll_for_event(m_connection) : xcb_poll_for_queued_event(m_connection)) {
        if ((event->response_type & 0x7f) == m_alarmEvent)
            input = true;
        std::free(event);
    }
    return input;
}

bool X11InputIdleSource::inputSinceReading()
{
    // Replies read by the last reading may have brought events along; those are queued already.
    const bool input = takeAlarmEvents(!m_notifier) || m_alarmSeen;
    m_alarmSeen = false;
    return input;
}

std::optional<quint64> X11InputIdleSource::idleMilliseconds()
{
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        m_readingValid = false;
        return std::nullopt;
    }
    // Whatever the alarm sent so far is older than the reading taken below.
    const bool input = m_alarm != 0 && inputSinceReading();
    if (m_readingValid && !input)
        return m_reading + quint64(m_readAt.elapsed());
    m_readingValid = false;
    xcb_generic_error_t *error = nullptr;
    xcb_screensaver_query_info_reply_t *reply = xcb_screensaver_query_info_reply(
        m_connection, xcb_screensaver_query_info(m_connection, m_root), &error);
    std::free(error);
    if (!reply)
        return std::nullopt;
    const quint64 idle = reply->ms_since_user_input;
    std::free(reply);
    // A reading of 0 or 1 ms leaves no value below it to wait for: ask again next time.
    if (m_alarm != 0 && idle >= 2 && armAlarm(idle - 1)) {
        m_reading = idle;
        m_readAt.start();
        m_readingValid = true;
    }
    return idle;
}
