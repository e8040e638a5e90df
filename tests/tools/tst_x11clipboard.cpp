// The clipboard history on a real X server (the test runs under its own Xvfb): what other programs
// offer is read off the GUI thread, and an owner that never answers holds nothing up.
#include "clipboardcases.h"
#include "eventloopgaps.h"
#include "toolsfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace ToolsFixture;

namespace {

// Returns the "text" field of each history entry, in the order clipboardItems() gives them;
// entries without text yield an empty string.
QStringList texts(const LocalTools &tools)
{
    QStringList out;
    for (const QVariant &entry : tools.clipboardItems())
        out.append(entry.toMap().value(QStringLiteral("text")).toString());
    return out;
}

// Another X client that takes the clipboard. Left alone it never reads a request for it; serving,
// it offers one UTF-8 text and sends it in pieces (the INCR protocol), as owners of large texts do.
class OtherOwner
{
public:
    // Connects to the display named by the environment, and xcb fills in the default screen
    // number. The walk below reaches that screen's root.
    OtherOwner()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        // On a failed connection m_owns stays false, so the test's owns() check fails.
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        // A 1×1 input-only window is enough to own a selection and to be named in SelectionRequest
        // events.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_utf8 = atom("UTF8_STRING");
        m_incr = atom("INCR");
        // Taking ownership is not confirmed by the server, so the owner is queried back to check
        // it.
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        // xcb replies are malloc'd and must be freed with free.
        std::free(owner);
    }
    ~OtherOwner()
    {
        // The serve loop wakes at least every 20 ms to check m_stop, so the join is bounded. It
        // must end before the connection it uses is closed.
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        xcb_disconnect(m_connection);
    }
    OtherOwner(const OtherOwner &) = delete;
    OtherOwner &operator=(const OtherOwner &) = delete;

    bool owns() const { return m_owns; }

    // Until this runs, no one reads the connection's events, so requests for the clipboard go
    // unanswered; that is the silent owner. Call it at most once, because assigning to a joinable
    // std::thread calls std::terminate.
    void serveInPieces(const QByteArray &text, int pieceBytes)
    {
        m_server = std::thread([this, text, pieceBytes] { serve(text, pieceBytes); });
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    // A SelectionNotify naming the property tells the requestor the data is there. ATOM_NONE
    // refuses the target.
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t answer {};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request.time;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&answer));
    }

    void serve(const QByteArray &text, int pieceBytes)
    {
        std::optional<xcb_selection_request_event_t> sending;
        qsizetype sent = 0;
        while (!m_stop) {
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                // No event is queued, so this waits on the socket for up to 20 ms and then
                // rechecks m_stop.
                pollfd descriptor {xcb_get_file_descriptor(m_connection), POLLIN, 0};
                ::poll(&descriptor, 1, 20);
                continue;
            }
            // Clears the high bit that marks events sent by another client.
            const int type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                const auto request = *reinterpret_cast<const xcb_selection_request_event_t *>(event);
                if (request.target == m_targets) {
                    // TARGETS is answered with a 32-bit list of two atoms: TARGETS itself and
                    // UTF8_STRING.
                    const xcb_atom_t offered[] {m_targets, m_utf8};
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                        XCB_ATOM_ATOM, 32, 2, offered);
                    notify(request, request.property);
                } else if (request.target == m_utf8) {
                    // Announce the size, then send a piece each time the reader took the last one.
                    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    // Selects PropertyChange on the reader's window so its deletions come back
                    // here. Each deletion asks for the next piece.
                    xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
                    const uint32_t size = uint32_t(text.size());
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                        m_incr, 32, 1, &size);
                    notify(request, request.property);
                    sending = request;
                    sent = 0;
                } else {
                    notify(request, XCB_ATOM_NONE);
                }
            } else if (type == XCB_PROPERTY_NOTIFY && sending) {
                const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                if (change->window == sending->requestor && change->atom == sending->property
                    && change->state == XCB_PROPERTY_DELETE) {
                    const QByteArray piece = text.mid(sent, pieceBytes);
                    sent += piece.size();
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, sending->requestor, sending->property,
                                        m_utf8, 8, uint32_t(piece.size()), piece.constData());
                    // A zero-length piece ends an INCR transfer, so the transfer stops after
                    // sending it.
                    if (piece.isEmpty())
                        sending.reset();
                }
            }
            std::free(event);
            // Flushes after every event, so answers leave even when no request follows.
            xcb_flush(m_connection);
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    bool m_owns = false;
    // Atomic because it is set on the test thread and read on the server thread.
    std::atomic<bool> m_stop {false};
    std::thread m_server;
};

} // namespace

class X11ClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void whatIsRecorded_data();
    void whatIsRecorded();
    void anOwnerThatNeverAnswersHoldsNothingUp();
    void theToolsEndWhileAnOwnerIsSilent();
    void aTextSentInPieces_data();
    void aTextSentInPieces();

private:
    std::unique_ptr<Profile> m_profile;
};

void X11ClipboardTest::initTestCase()
{
    // The X11 behaviour under test exists only on the xcb platform.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void X11ClipboardTest::init()
{
    // A fresh profile with the clipboard history on, for each test.
    m_profile = std::make_unique<Profile>();
    m_profile->start().setClipboardEnabled(true);
}

// This process offers the clipboard through Qt, as any program would; the history reads it back
// through the X server.
void X11ClipboardTest::whatIsRecorded_data()
{
    clipboardCases();
}

void X11ClipboardTest::whatIsRecorded()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(bool, recorded);
    LocalTools &tools = *m_profile->tools;
    // The history has dealt with an offer once this counter grows. Waiting on it, rather than on
    // the list, also covers offers that are rightly not recorded.
    const int taken = m_profile->native->clipboardResultsTaken;
    // QClipboard takes ownership of the mime data.
    auto *mime = new QMimeData;
    mime->setText(text);
    if (!format.isEmpty())
        mime->setData(format, data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    QTRY_VERIFY(m_profile->native->clipboardResultsTaken > taken);
    QCOMPARE(texts(tools), recorded ? QStringList {text} : QStringList());
}

void X11ClipboardTest::anOwnerThatNeverAnswersHoldsNothingUp()
{
    LocalTools &tools = *m_profile->tools;
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    EventLoopGaps gaps;
    // Watches the event loop for the whole test. The check at the end fails with the report if it
    // ever stalled.
    gaps.start();
    {
        OtherOwner silent;
        QVERIFY(silent.owns());
        // Waits until Qt sees another client take the clipboard, which starts the history's read
        // of the silent owner.
        QTRY_VERIFY(changes.size() > 0);
        // The history is on and asks the silent owner; the event loop keeps running meanwhile.
        QTest::qWait(1500);
        QVERIFY(tools.clipboardItems().isEmpty());
        // The next copy is recorded as soon as it is made, whatever the silent owner still holds up.
        QGuiApplication::clipboard()->setText(QStringLiteral("after the silent owner"));
        QTRY_COMPARE(texts(tools), QStringList {QStringLiteral("after the silent owner")});
        QTest::qWait(300);
    }
    QString report;
    QVERIFY2(!gaps.stalled(&report), qPrintable(report));
}

void X11ClipboardTest::theToolsEndWhileAnOwnerIsSilent()
{
    // This machine's own backend, held by the tools alone: ending them ends the read they started.
    QTemporaryDir folder;
    // Native tools made here rather than through the profile, so the tools alone hold the backend.
    auto tools = std::make_unique<LocalTools>(folder.filePath(QStringLiteral("tools")), kProfile, kPet,
                                              PetTools::makeNativeTools());
    tools->setClipboardEnabled(true);
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    OtherOwner silent;
    QVERIFY(silent.owns());
    QTRY_VERIFY(changes.size() > 0);
    QTest::qWait(200);
    // The test passes only if destroying the tools returns while their read of the silent owner is
    // still outstanding.
    tools.reset();
    QVERIFY(!tools);
}

void X11ClipboardTest::aTextSentInPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("recorded");
    // 10000 UTF-16 units of '汉' become 30000 UTF-8 bytes in the pieces.
    QTest::newRow("10000 units in pieces of 4096 bytes") << QString(10000, u'汉') << true;
    // 16001 single-byte units are refused, while 10000 units were kept above.
    QTest::newRow("16001 units announced") << QString(16001, u'a') << false;
    QTest::newRow("20000 units, more than any text kept") << QString(20000, u'汉') << false;
}

void X11ClipboardTest::aTextSentInPieces()
{
    QFETCH(QString, text);
    QFETCH(bool, recorded);
    LocalTools &tools = *m_profile->tools;
    const int taken = m_profile->native->clipboardResultsTaken;
    OtherOwner owner;
    QVERIFY(owner.owns());
    owner.serveInPieces(text.toUtf8(), 4096);
    QTRY_VERIFY(m_profile->native->clipboardResultsTaken > taken);
    QCOMPARE(texts(tools), recorded ? QStringList {text} : QStringList());
}

QTEST_MAIN(X11ClipboardTest)
#include "tst_x11clipboard.moc"
