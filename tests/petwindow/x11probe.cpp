/*
 * Inspects and drives an X server from tests through Xlib: finds windows by title, reads geometry,
 * properties, shapes and stacking, reads screen pixels, and sends window-manager requests and
 * synthetic pointer motion and button events. One display connection, opened in the constructor
 * and held in Private, serves all probe methods; most queries return an empty or zero value when
 * it failed to open. ManagerSelection opens a second, independent connection to claim a manager
 * selection and count the dock requests sent to its window. The error handler installed by the
 * constructor applies to every Xlib connection in the process, so vanished windows never end a
 * test.
 */
#include "x11probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <functional>

#include <unistd.h>

// Holds the connection and the shape-event state: the extension's event base, needed to recognise
// ShapeNotify, and a running count of shape changes since watchShapes.
class X11Probe::Private
{
public:
    Display *display = nullptr;
    int shapeEventBase = 0;
    int shapeChanges = 0;

    // Reads _NET_WM_NAME as UTF8_STRING, at most 1024 32-bit units; with 8-bit data count is the
    // byte length. A window without the property gives an empty title.
    QString titleOf(Window window) const
    {
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        QString title;
        if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
                == Success
            && data) {
            title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
            XFree(data);
        }
        return title;
    }

    // Adds one to every cell of bits covered by a shape rectangle of the given kind, each
    // rectangle first clipped to the window size. Cells are row-major, so with width 120 the pixel
    // (3, 2) is index 2*120+3 = 243. Called twice on one buffer, a cell at 2 lies in both shapes.
    void paint(QByteArray &bits, const QSize &size, int kind, Window window) const
    {
        int count = 0;
        int ordering = 0;
        XRectangle *rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
        for (int i = 0; i < count; ++i) {
            const QRect rect = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height)
                                   .intersected(QRect(QPoint(0, 0), size));
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    ++bits[qsizetype(y) * size.width() + x];
        }
        if (rects)
            XFree(rects);
    }
};

namespace {

// A window manager creates and destroys frames while the probe walks the tree: a window that went away
// between two requests is no error of the test. Anything else still ends it, as Xlib's own handler does.
int ignoreVanishedWindows(Display *display, XErrorEvent *error)
{
    // Returning 0 lets Xlib carry on after the error.
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    // Any other error is fatal, so the return after it is reached only if qFatal is configured not
    // to abort.
    qFatal("X error: %s (request %d)", text, int(error->request_code));
    return 0;
}

} // namespace

X11Probe::X11Probe()
    : d(std::make_unique<Private>())
{
    // A null name uses the DISPLAY environment variable; on failure display stays null, which
    // isOpen reports.
    d->display = XOpenDisplay(nullptr);
    XSetErrorHandler(ignoreVanishedWindows);
}

X11Probe::~X11Probe()
{
    if (d->display)
        XCloseDisplay(d->display);
}

bool X11Probe::isOpen() const
{
    return d->display;
}

// Depth-first search from the root, stopping at the first match. A child whose title matches but
// which is not viewable is not accepted; its subtree is searched instead. Returns 0 when nothing
// matches or the connection is closed. The std::function lets the lambda call itself.
unsigned long X11Probe::findWindow(const QString &title) const
{
    if (!d->display)
        return 0;
    std::function<Window(Window)> search = [&](Window parent) -> Window {
        Window root = 0;
        Window up = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d->display, parent, &root, &up, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            const QString name = d->titleOf(children[i]);
            // Qt on X appends " — <application display name>" to a title that lacks it.
            if ((name == title || name.startsWith(title + QStringLiteral(" \u2014 "))) && isViewable(children[i]))
                found = children[i];
            else
                found = search(children[i]);
        }
        if (children)
            XFree(children);
        return found;
    };
    return search(DefaultRootWindow(d->display));
}

QRect X11Probe::geometry(unsigned long window) const
{
    XWindowAttributes attributes;
    // The size comes from the attributes; the position is translated to root coordinates, so a
    // window inside a manager's frame still gets its position on the screen.
    if (!d->display || !window || !XGetWindowAttributes(d->display, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d->display, window, DefaultRootWindow(d->display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

bool X11Probe::isViewable(unsigned long window) const
{
    XWindowAttributes attributes;
    // IsViewable means the window and all its ancestors are mapped; a failed attribute query
    // counts as not viewable.
    return d->display && window && XGetWindowAttributes(d->display, window, &attributes)
        && attributes.map_state == IsViewable;
}

QString X11Probe::title(unsigned long window) const
{
    return d->display ? d->titleOf(window) : QString();
}

// Returns the atom names held in _NET_WM_STATE, in property order; empty when the property is
// absent or the connection is closed.
QStringList X11Probe::netWmState(unsigned long window) const
{
    QStringList names;
    if (!d->display)
        return names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d->display, window, XInternAtom(d->display, "_NET_WM_STATE", False), 0, 1024, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char *name = XGetAtomName(d->display, atoms[i]);
            names.append(QString::fromLatin1(name));
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

unsigned long X11Probe::frame(unsigned long window) const
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!d->display || !XQueryTree(d->display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    // A window directly under the root has no frame and gives 0, as does a failed query; this 0 is
    // what stops topLevel's climb.
    return parent == root ? 0 : parent;
}

// One byte per pixel, row-major over the window's size. After painting both shapes a cell holds 2
// only when both cover it; a pixel in the bounding shape alone holds 1 and becomes 0.
QByteArray X11Probe::inputFootprint(unsigned long window) const
{
    const QSize size = geometry(window).size();
    QByteArray bits(qsizetype(size.width()) * size.height(), '\0');
    d->paint(bits, size, ShapeBounding, window);
    d->paint(bits, size, ShapeInput, window);
    // A pixel takes input only when both shapes hold it.
    for (char &bit : bits)
        bit = bit == 2 ? 1 : 0;
    return bits;
}

QByteArray X11Probe::shapeFootprint(unsigned long window, Shape shape) const
{
    const QSize size = geometry(window).size();
    QByteArray bits(qsizetype(size.width()) * size.height(), '\0');
    d->paint(bits, size, shape == Shape::Bounding ? ShapeBounding : ShapeInput, window);
    // Overlapping rectangles can push a cell above 1, so any non-zero count becomes 1.
    for (char &bit : bits)
        bit = bit ? 1 : 0;
    return bits;
}

// Learns the event base, asks for shape notifications on the window, then syncs and drains
// whatever is already queued, so the counter, reset to 0 here, counts only later changes.
void X11Probe::watchShapes(unsigned long window)
{
    int errorBase = 0;
    XShapeQueryExtension(d->display, &d->shapeEventBase, &errorBase);
    XShapeSelectInput(d->display, window, ShapeNotifyMask);
    XSync(d->display, False);
    shapeChanges();
    d->shapeChanges = 0;
}

int X11Probe::shapeChanges()
{
    // The sync makes the server deliver events caused by earlier requests before the queue is
    // drained; all events other than ShapeNotify are discarded. The result is the total since
    // watchShapes, not since the last call.
    XSync(d->display, False);
    while (XPending(d->display)) {
        XEvent event;
        XNextEvent(d->display, &event);
        if (event.type == d->shapeEventBase + ShapeNotify)
            ++d->shapeChanges;
    }
    return d->shapeChanges;
}

X11Probe::ManagerSelection::ManagerSelection(const char *prefix)
{
    // A separate connection, so the selection, its window and any messages sent to that window
    // belong to this object alone.
    Display *display = XOpenDisplay(nullptr);
    m_display = display;
    if (!display)
        return;
    // The selection name is the prefix followed by the default screen number: prefix "P_S" on
    // screen 0 gives "P_S0". The owner window is 1x1, off-screen and never mapped.
    const QByteArray name = prefix + QByteArray::number(DefaultScreen(display));
    m_atom = XInternAtom(display, name.constData(), False);
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, m_atom, m_window, CurrentTime);
    // The MANAGER message on the root tells clients that a new manager owns the selection.
    XEvent manager = {};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = DefaultRootWindow(display);
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = long(m_atom);
    manager.xclient.data.l[2] = long(m_window);
    XSendEvent(display, DefaultRootWindow(display), False, StructureNotifyMask, &manager);
    XSync(display, False);
}

X11Probe::ManagerSelection::~ManagerSelection()
{
    // Closing the connection also makes the server drop the window and the ownership it held.
    release(Release::CloseConnection);
}

bool X11Probe::ManagerSelection::owned() const
{
    auto *display = static_cast<Display *>(m_display);
    return display && XGetSelectionOwner(display, m_atom) == m_window;
}

// Each call does one thing: Disown gives up ownership and keeps the window, DestroyWindow destroys
// the window, which also ends ownership, and CloseConnection closes the connection, after which
// further calls do nothing. The final sync makes the change visible to other clients before
// returning.
void X11Probe::ManagerSelection::release(Release how)
{
    auto *display = static_cast<Display *>(m_display);
    if (!display)
        return;
    if (how == Release::Disown && m_window)
        XSetSelectionOwner(display, m_atom, None, CurrentTime);
    if (how == Release::DestroyWindow && m_window) {
        XDestroyWindow(display, m_window);
        m_window = 0;
    }
    if (how == Release::CloseConnection) {
        XCloseDisplay(display);
        m_display = nullptr;
        return;
    }
    XSync(display, False);
}

// Counts opcode client messages with data.l[1] equal to 0, keeping a running total; once the
// connection is closed the last total is returned unchanged.
int X11Probe::ManagerSelection::dockRequests()
{
    auto *display = static_cast<Display *>(m_display);
    if (!display)
        return m_dockRequests;
    // A client message sent to a window with no event mask goes to the client that made the window.
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0)
            ++m_dockRequests;
    }
    return m_dockRequests;
}

QString X11Probe::windowClass(unsigned long window) const
{
    // Returns the class part of WM_CLASS; empty when the window has no class hint. Both strings
    // Xlib allocated are freed.
    XClassHint hint = {nullptr, nullptr};
    if (!d->display || !XGetClassHint(d->display, window, &hint))
        return {};
    const QString name = QString::fromLatin1(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

// Pre-order: each child is followed by its own subtree, stacking order kept within each level.
QList<unsigned long> X11Probe::descendants(unsigned long window) const
{
    QList<unsigned long> found;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!d->display || !XQueryTree(d->display, window, &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i)
        found << children[i] << descendants(children[i]);
    if (children)
        XFree(children);
    return found;
}

// Creates a plain top-level window with both the UTF-8 and the legacy title, so findWindow can
// match it. WM_DELETE_WINDOW makes a manager's close arrive as a message instead of killing the
// connection. Mapped and synced before returning.
unsigned long X11Probe::openWindow(const QString &title, const QRect &geometry, unsigned long colour)
{
    if (!d->display)
        return 0;
    const Window window = XCreateSimpleWindow(d->display, DefaultRootWindow(d->display), geometry.x(), geometry.y(),
                                              unsigned(geometry.width()), unsigned(geometry.height()), 0, 0, colour);
    const QByteArray name = title.toUtf8();
    XChangeProperty(d->display, window, XInternAtom(d->display, "_NET_WM_NAME", False),
                    XInternAtom(d->display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(name.constData()), int(name.size()));
    XStoreName(d->display, window, name.constData());
    // Placed where asked, as a program that remembers its place is.
    XSizeHints hints = {};
    hints.flags = USPosition | USSize;
    XSetWMNormalHints(d->display, window, &hints);
    Atom deleteWindow = XInternAtom(d->display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d->display, window, &deleteWindow, 1);
    XMapWindow(d->display, window);
    XSync(d->display, False);
    return window;
}

void X11Probe::destroyWindow(unsigned long window)
{
    if (!d->display)
        return;
    XDestroyWindow(d->display, window);
    XSync(d->display, False);
}

namespace {

// Builds a 32-bit client message about the window and sends it to the root with the substructure
// masks, the route by which a window manager receives such requests; synced so it leaves before
// the function returns.
void sendToRoot(Display *display, Window window, const char *message, long first, long second, long third = 0,
                long fourth = 0)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[2] = third;
    event.xclient.data.l[3] = fourth;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

// Reads a property holding a list of window ids, at most 4096 items; empty when it is absent or of
// another type.
QList<unsigned long> windowList(Display *display, Window window, const char *property)
{
    QList<unsigned long> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success && data) {
        const auto *ids = reinterpret_cast<const Window *>(data);
        for (unsigned long i = 0; i < count; ++i)
            windows << ids[i];
        XFree(data);
    }
    return windows;
}

} // namespace

void X11Probe::activate(unsigned long window)
{
    // Source 2: a pager or task bar, which window managers always obey.
    sendToRoot(d->display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

void X11Probe::minimize(unsigned long window)
{
    // WM_CHANGE_STATE with IconicState asks the manager to iconify the window.
    sendToRoot(d->display, window, "WM_CHANGE_STATE", IconicState, 0);
}

void X11Probe::maximize(unsigned long window)
{
    // Add both maximised states, from a pager (source 2).
    sendToRoot(d->display, window, "_NET_WM_STATE", 1, long(XInternAtom(d->display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
               long(XInternAtom(d->display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2);
}

void X11Probe::close(unsigned long window)
{
    // Sent to the window itself with an empty event mask, so it goes to the client that created
    // the window, as the manager's own close request would.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d->display, window, False, NoEventMask, &event);
    XSync(d->display, False);
}

// Climbs parent frames until the next parent is the root, returning the outermost frame, or the
// window itself when it has none.
unsigned long X11Probe::topLevel(unsigned long window) const
{
    unsigned long current = window;
    while (const unsigned long parent = frame(current))
        current = parent;
    return current;
}

// XQueryTree lists the root's children in stacking order, bottom first, so this is the server's
// real stacking including frames.
QList<unsigned long> X11Probe::rootStacking() const
{
    QList<unsigned long> windows;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!d->display || !XQueryTree(d->display, DefaultRootWindow(d->display), &root, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i)
        windows << children[i];
    if (children)
        XFree(children);
    return windows;
}

QList<unsigned long> X11Probe::clientStacking() const
{
    // The manager's own client list, bottom first; empty when no manager sets it.
    return d->display ? windowList(d->display, DefaultRootWindow(d->display), "_NET_CLIENT_LIST_STACKING")
                      : QList<unsigned long>();
}

// Reads one root pixel, masked to its low 24 bits. A closed connection or failed read gives 0, the
// same value as a black pixel.
unsigned long X11Probe::screenPixel(const QPoint &rootPosition) const
{
    if (!d->display)
        return 0;
    XImage *image = XGetImage(d->display, DefaultRootWindow(d->display), rootPosition.x(), rootPosition.y(), 1, 1,
                              AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

void X11Probe::movePointer(const QPoint &rootPosition)
{
    // Screen -1 means the pointer's current screen; XFlush sends the event without waiting for the
    // server.
    XTestFakeMotionEvent(d->display, -1, rootPosition.x(), rootPosition.y(), CurrentTime);
    XFlush(d->display);
}

void X11Probe::pressLeft()
{
    // Button 1 is the left button; pressed here, released by releaseLeft.
    XTestFakeButtonEvent(d->display, 1, True, CurrentTime);
    XFlush(d->display);
}

void X11Probe::releaseLeft()
{
    XTestFakeButtonEvent(d->display, 1, False, CurrentTime);
    XFlush(d->display);
}

unsigned long X11Probe::windowAt(const QPoint &rootPosition) const
{
    // Down through a window manager's frames to the window that takes the pointer.
    Window current = DefaultRootWindow(d->display);
    Window found = 0;
    // Each step translates the point into the current window and takes the child under it; a 0
    // child means no mapped child holds the point. The depth limit of 16 bounds the descent.
    for (int depth = 0; depth < 16; ++depth) {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(d->display, DefaultRootWindow(d->display), current, rootPosition.x(), rootPosition.y(),
                              &x, &y, &child);
        if (!child)
            break;
        found = child;
        current = child;
    }
    return found;
}

bool X11Probe::grabPointer()
{
    // Grabs on the root for button and motion events without confining the cursor; it fails,
    // returning false, when another client already holds a grab.
    const int result = XGrabPointer(d->display, DefaultRootWindow(d->display), False,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    XSync(d->display, False);
    return result == GrabSuccess;
}

void X11Probe::ungrabPointer()
{
    XUngrabPointer(d->display, CurrentTime);
    XSync(d->display, False);
}

void X11Probe::sync()
{
    XSync(d->display, False);
}

bool X11Probe::windowManagerCaughtUp(int timeoutMs)
{
    Display *display = d->display;
    // Without _NET_SUPPORTING_WM_CHECK there is no manager to wait for, so the answer is an
    // immediate true.
    if (windowList(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").isEmpty())
        return true;
    // An unmapped window of our own: asking for its extents changes nothing on the screen.
    XSetWindowAttributes attributes = {};
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, CWEventMask, &attributes);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // The manager answers this request by setting _NET_FRAME_EXTENTS on the window, which the
    // event mask above turns into a PropertyNotify.
    sendToRoot(display, window, "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
    bool answered = false;
    // Polls in 5 ms steps, so timeoutMs 1000 allows about 200 sleeps. Only PropertyNotify events
    // for this window are taken; other events stay queued, and a change to any other property
    // keeps the loop going.
    for (int waited = 0; waited < timeoutMs && !answered; waited += 5) {
        XEvent event;
        while (!answered && XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
            answered = event.xproperty.atom == extents;
        if (!answered)
            usleep(5000);
    }
    // The window is destroyed whether or not the answer came.
    XDestroyWindow(display, window);
    XSync(display, False);
    return answered;
}
