/*
 * Reads the X clipboard off the GUI thread: each read queues one task on a single-thread pool, and
 * that task opens a fresh xcb connection with a hidden input-only window (Conversation), asks the
 * owner for TARGETS, fetches the offered mark formats, then converts the preferred text format. A
 * shared serial counter makes every older read stale. A queued task checks it before it connects,
 * and a running one checks it, along with its own deadline, between 50 ms waits for events. The
 * result, possibly partial, reaches the caller through the QFuture as a ClipboardContent.
 */
#include "tools/x11clipboardreader.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDeadlineTimer>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

// TARGETS is read with at most 1024 × 4 = 4096 bytes, because each atom is four bytes.
constexpr qsizetype maxTargets = 1024;
// Each mark's data is capped at 1 KiB; a larger value still counts as answered, but its bytes come
// back empty and flagged.
constexpr qsizetype maxMarkBytes = 1024;
// The longest single wait, so a stale read or an expired deadline is noticed within about 50 ms.
constexpr int pollSliceMs = 50;

// xcb hands out replies and events allocated with malloc, so this owner releases them with free
// when it goes out of scope.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

// When tooLong is set, bytes are always left empty.
struct Transfer
{
    QByteArray bytes;
    bool tooLong = false;
};

// One conversation with the clipboard's owner: a hidden window of its own on a connection of its own.
class Conversation
{
public:
    // If the connection fails, the screen index is past the roots or any atom fails to intern,
    // m_ready stays false and readClipboard returns empty content. The window only listens for
    // property changes, which the incremental transfer waits on.
    Conversation(QDeadlineTimer deadline, std::function<bool()> current)
        : m_deadline(deadline)
        , m_current(std::move(current))
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // screenNumber is the default screen that xcb_connect reported; this steps the roots
        // iterator to it.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        m_clipboard = atom("CLIPBOARD");
        m_property = atom("MIPO_CLIPBOARD");
        m_incr = atom("INCR");
        m_ready = m_clipboard && m_property && m_incr;
    }

    ~Conversation()
    {
        if (m_window)
            xcb_destroy_window(m_connection, m_window);
        xcb_disconnect(m_connection);
    }

    Conversation(const Conversation &) = delete;
    Conversation &operator=(const Conversation &) = delete;

    bool ready() const { return m_ready; }

    // A failed intern gives XCB_ATOM_NONE, which convert refuses as a target.
    xcb_atom_t atom(const char *name)
    {
        auto reply = owned(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The formats offered, by atom and by name; nothing when the owner refused or did not answer.
    QList<std::pair<xcb_atom_t, QString>> targets()
    {
        QList<std::pair<xcb_atom_t, QString>> offered;
        const std::optional<Transfer> list = convert(atom("TARGETS"), maxTargets * 4);
        if (!list)
            return offered;
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(list->bytes.constData());
        // A trailing partial atom is dropped by the integer division; a too-long list has empty
        // bytes, so it gives no formats.
        const qsizetype count = list->bytes.size() / qsizetype(sizeof(xcb_atom_t));
        QList<xcb_get_atom_name_cookie_t> cookies;
        // All name requests are sent before any reply is awaited, so the lookups share round trips
        // instead of taking one per atom.
        for (qsizetype i = 0; i < count; ++i)
            cookies.append(xcb_get_atom_name(m_connection, atoms[i]));
        for (qsizetype i = 0; i < count; ++i) {
            auto name = owned(xcb_get_atom_name_reply(m_connection, cookies.at(i), nullptr));
            // An atom whose name cannot be fetched is left out of the offered list.
            if (name) {
                offered.append({atoms[i], QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                            xcb_get_atom_name_name_length(name.get()))});
            }
        }
        return offered;
    }

    // The selection converted to `target`: its bytes, at most `maxBytes` of them (beyond is only
    // flagged); nothing when the owner refused, did not answer in time or a newer read began.
    std::optional<Transfer> convert(xcb_atom_t target, qsizetype maxBytes)
    {
        if (!target)
            return std::nullopt;
        // Clears any value left by an earlier conversion, so only the owner's new answer is read.
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        // Other events that arrive meanwhile are dropped; only the SelectionNotify for this window
        // and CLIPBOARD ends the wait.
        const auto notify = awaitEvent<xcb_selection_notify_event_t>(
            XCB_SELECTION_NOTIFY, [this](const xcb_selection_notify_event_t &event) {
                return event.requestor == m_window && event.selection == m_clipboard;
            });
        // A notify whose property is NONE is the owner's refusal.
        if (!notify || notify->property == XCB_ATOM_NONE)
            return std::nullopt;
        auto reply = property(maxBytes);
        if (!reply)
            return std::nullopt;
        if (reply->type == m_incr)
            return incremental(*reply, maxBytes);
        Transfer transfer;
        transfer.bytes = valueOf(*reply);
        // Example: maxBytes 4096 asks for 1026 longs (4104 bytes). A 4100-byte value arrives whole
        // but exceeds 4096 and is flagged by the size test; a 5000-byte value leaves bytes_after
        // 896.
        transfer.tooLong = reply->bytes_after > 0 || transfer.bytes.size() > maxBytes;
        if (transfer.tooLong)
            transfer.bytes.clear();
        return transfer;
    }

private:
    Reply<xcb_get_property_reply_t> property(qsizetype maxBytes)
    {
        // Deleting the property as it is read tells an incremental owner to send the next piece.
        const uint32_t longs = uint32_t(maxBytes / 4 + 2);
        return owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
            nullptr));
    }

    static QByteArray valueOf(xcb_get_property_reply_t &reply)
    {
        return QByteArray(static_cast<const char *>(xcb_get_property_value(&reply)),
                          xcb_get_property_value_length(&reply));
    }

    // An owner with much to send sends it in pieces, each when the last was taken.
    std::optional<Transfer> incremental(xcb_get_property_reply_t &announcement, qsizetype maxBytes)
    {
        Transfer transfer;
        const QByteArray size = valueOf(announcement);
        // The announcement's first four bytes are the total size; a size above maxBytes is flagged
        // at once, without taking any piece.
        if (size.size() >= 4 && qsizetype(*reinterpret_cast<const quint32 *>(size.constData())) > maxBytes) {
            transfer.tooLong = true;
            return transfer;
        }
        for (;;) {
            // Each piece is announced by a NewValue notify on this window's property; property()
            // deletes it, which asks for the next.
            const auto notify = awaitEvent<xcb_property_notify_event_t>(
                XCB_PROPERTY_NOTIFY, [this](const xcb_property_notify_event_t &event) {
                    return event.window == m_window && event.atom == m_property
                        && event.state == XCB_PROPERTY_NEW_VALUE;
                });
            if (!notify)
                return std::nullopt;
            auto piece = property(maxBytes);
            if (!piece)
                return std::nullopt;
            const QByteArray bytes = valueOf(*piece);
            // A zero-length piece ends the transfer.
            if (bytes.isEmpty())
                return transfer;
            transfer.bytes += bytes;
            // The running total is checked after each piece, so an owner that sends more than
            // announced is still cut off.
            if (transfer.bytes.size() > maxBytes) {
                transfer.bytes.clear();
                transfer.tooLong = true;
                return transfer;
            }
        }
    }

    // The next event of `type` that `wanted` accepts; nothing once the wait has to end.
    template<typename Event, typename Wanted>
    std::optional<Event> awaitEvent(uint8_t type, Wanted wanted)
    {
        for (;;) {
            auto event = nextEvent();
            if (!event)
                return std::nullopt;
            // Masking with 0x7f clears the flag that marks events sent by another client, so those
            // still match their type.
            if ((event->response_type & 0x7f) != type)
                continue;
            // The event is copied before its owning pointer frees it at the end of the iteration.
            const Event copy = *reinterpret_cast<const Event *>(event.get());
            if (wanted(copy))
                return copy;
        }
    }

    // The next event, waiting no longer than the deadline and ending as soon as the read is stale.
    Reply<xcb_generic_event_t> nextEvent()
    {
        for (;;) {
            // Queued events are taken first; staleness and the deadline are checked only when none
            // is waiting.
            if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
                return owned(event);
            if (xcb_connection_has_error(m_connection) || !m_current() || m_deadline.hasExpired())
                return Reply<xcb_generic_event_t>(nullptr, &std::free);
            pollfd descriptor {xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, int(std::min<qint64>(m_deadline.remainingTime(), pollSliceMs)));
        }
    }

    QDeadlineTimer m_deadline;
    std::function<bool()> m_current;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    bool m_ready = false;
};

// Order matters: all formats are listed first, then the marks are fetched, and only then can
// wantText judge them before any text is fetched.
ClipboardContent readClipboard(const QStringList &marks, const X11ClipboardReader::WantText &wantText,
                               qsizetype maxTextBytes, QDeadlineTimer deadline, std::function<bool()> current)
{
    ClipboardContent content;
    Conversation owner(deadline, std::move(current));
    if (!owner.ready())
        return content;
    const QList<std::pair<xcb_atom_t, QString>> offered = owner.targets();
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t latin1 = XCB_ATOM_NONE;
    for (const auto &[atom, name] : offered) {
        content.formats.append(name);
        // The first text form in order of preference; STRING is Latin-1, the others UTF-8.
        if (!utf8 && (name == QLatin1String("UTF8_STRING") || name == QLatin1String("text/plain;charset=utf-8")))
            utf8 = atom;
        else if (name == QLatin1String("STRING"))
            latin1 = atom;
        else if (!utf8 && name == QLatin1String("text/plain"))
            utf8 = atom;
    }
    // Marks are fetched in offer order. A mark that is refused or times out is absent, and a
    // too-long one is stored with empty data.
    for (const auto &[atom, name] : offered) {
        if (!marks.contains(name))
            continue;
        if (const std::optional<Transfer> mark = owner.convert(atom, maxMarkBytes))
            content.marks.insert(name, mark->bytes);
    }
    if ((!utf8 && !latin1) || (wantText && !wantText(content)))
        return content;
    const std::optional<Transfer> text = owner.convert(utf8 ? utf8 : latin1, maxTextBytes);
    if (!text)
        return content;
    // Text that is too long sets textTooLong and leaves hasText false.
    content.textTooLong = text->tooLong;
    if (!text->tooLong) {
        content.hasText = true;
        content.text = utf8 ? QString::fromUtf8(text->bytes) : QString::fromLatin1(text->bytes);
    }
    return content;
}

} // namespace

// A single thread runs reads one after another; a newer read queues behind the running one, whose
// next staleness check ends it.
X11ClipboardReader::X11ClipboardReader(int timeoutMs)
    : m_latest(std::make_shared<std::atomic<quint64>>(0))
    , m_timeoutMs(timeoutMs)
{
    m_pool.setMaxThreadCount(1);
}

X11ClipboardReader::~X11ClipboardReader()
{
    // The bump makes the running read stale, so its event wait ends at the next slice before
    // waitForDone returns.
    ++*m_latest;
    m_pool.waitForDone();
}

QFuture<ClipboardContent> X11ClipboardReader::read(const QStringList &marks, WantText wantText, qsizetype maxTextBytes)
{
    // Each read takes the next serial; the task holds the counter through its own shared pointer.
    const quint64 serial = ++*m_latest;
    const std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    const int timeoutMs = m_timeoutMs;
    return QtConcurrent::run(&m_pool, [marks, wantText = std::move(wantText), maxTextBytes, serial, latest, timeoutMs] {
        const auto current = [serial, latest] { return latest->load() == serial; };
        // A read that went stale while queued returns empty content without connecting.
        if (!current())
            return ClipboardContent();
        // The deadline runs from when the read starts, not from when it was queued.
        return readClipboard(marks, wantText, maxTextBytes, QDeadlineTimer(timeoutMs), current);
    });
}
