/*
 * Finds the default screen's root window and the selection atom named by the prefix plus that
 * screen number, then reads the selection's current owner once. Where XFixes is present it also
 * asks for selection-owner notifies on the root and follows them through a native event filter on
 * the application. Private is both that filter and the shared state: the atom, the XFixes event
 * base and the last known ownership, which each notify is compared with before changed is emitted
 * on the owning object. Without XFixes the ownership read at construction is never updated.
 */
#include "playback/petwindow/x11selectionowner.h"

#include "playback/petwindow/xcbconnection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <cstdlib>

#include <xcb/xfixes.h>

class X11SelectionOwner::Private final : public QAbstractNativeEventFilter
{
public:
    explicit Private(X11SelectionOwner *owner) : q(owner) {}

    ~Private() override
    {
        // firstEvent is set only where the filter was installed, so it also tells whether there is
        // one to remove.
        if (firstEvent >= 0 && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    void watch(xcb_connection_t *connection, const QByteArray &prefix)
    {
        // With a null name the DISPLAY environment variable is parsed; only the screen number is
        // kept, and the host string it allocates is freed.
        int screen = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen))
            std::free(host);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The walk stops at the last screen, so a screen number beyond the setup's count falls
        // back to the last root instead of running off the list.
        for (int i = 0; i < screen && roots.rem > 1; ++i)
            xcb_screen_next(&roots);
        const xcb_window_t root = roots.data->root;

        // A prefix of _NET_WM_CM_S on screen 0, for example, gives _NET_WM_CM_S0.
        const QByteArray name = prefix + QByteArray::number(screen);
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
                                  nullptr);
        atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        // Without the atom nothing is watched, and owned stays false.
        if (atom == XCB_NONE)
            return;

        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            // The version handshake must come before other XFixes requests; its reply is only
            // freed.
            std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
            // XFixes events are numbered from this base, which the filter adds to the
            // selection-notify offset.
            firstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(connection, root, atom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        // The owner is read only after the notifies are selected, so a change in between still
        // arrives as an event.
        xcb_get_selection_owner_reply_t *current =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
        owned = current && current->owner != XCB_NONE;
        std::free(current);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // firstEvent stays negative without XFixes, and then no notify is expected.
        if (firstEvent < 0 || eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks events sent by another client and is masked off before the type is
        // compared.
        if ((event->response_type & 0x7f) != firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_xfixes_selection_notify_event_t *>(message);
        if (notify->selection != atom)
            return false;
        const bool nowOwned =
            notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE;
        // A manager that replaces another is a change too: whoever follows the owner sets up anew.
        const bool replaced = nowOwned && owned;
        // While owned, a new SetSelectionOwner notify gives nowOwned and replaced both true, so
        // changed(true) is emitted again; a window-destroy or client-close notify gives nowOwned
        // false and so changed(false).
        if (nowOwned != owned || replaced) {
            owned = nowOwned;
            emit q->changed(owned);
        }
        // Qt and other filters may follow the same selection.
        return false;
    }

    X11SelectionOwner *q;
    xcb_atom_t atom = XCB_NONE;
    int firstEvent = -1;
    // Set whenever Qt's xcb connection exists, even if the atom or XFixes could not be had.
    bool watching = false;
    bool owned = false;
};

X11SelectionOwner::X11SelectionOwner(const QByteArray &prefix, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // Off xcb there is no connection, so watching and owned both stay false.
    if (xcb_connection_t *connection = xcbConnection()) {
        d->watching = true;
        d->watch(connection, prefix);
    }
}

X11SelectionOwner::~X11SelectionOwner() = default;

bool X11SelectionOwner::watching() const
{
    return d->watching;
}

bool X11SelectionOwner::owned() const
{
    return d->owned;
}
