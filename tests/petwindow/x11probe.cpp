#include "x11probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <functional>

class X11Probe::Private
{
public:
    Display *display = nullptr;
    int shapeEventBase = 0;
    int shapeChanges = 0;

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

X11Probe::X11Probe()
    : d(std::make_unique<Private>())
{
    d->display = XOpenDisplay(nullptr);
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
    if (!d->display || !XGetWindowAttributes(d->display, window, &attributes))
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
    return d->display && XGetWindowAttributes(d->display, window, &attributes)
        && attributes.map_state == IsViewable;
}

QString X11Probe::title(unsigned long window) const
{
    return d->display ? d->titleOf(window) : QString();
}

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
    return parent == root ? 0 : parent;
}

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
    for (char &bit : bits)
        bit = bit ? 1 : 0;
    return bits;
}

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
    XSync(d->display, False);
    while (XPending(d->display)) {
        XEvent event;
        XNextEvent(d->display, &event);
        if (event.type == d->shapeEventBase + ShapeNotify)
            ++d->shapeChanges;
    }
    return d->shapeChanges;
}

X11Probe::CompositorSelection::CompositorSelection()
{
    Display *display = XOpenDisplay(nullptr);
    m_display = display;
    if (!display)
        return;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    m_atom = XInternAtom(display, name.constData(), False);
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, m_atom, m_window, CurrentTime);
    XSync(display, False);
}

X11Probe::CompositorSelection::~CompositorSelection()
{
    release(Release::CloseConnection);
}

bool X11Probe::CompositorSelection::owned() const
{
    auto *display = static_cast<Display *>(m_display);
    return display && XGetSelectionOwner(display, m_atom) == m_window;
}

void X11Probe::CompositorSelection::release(Release how)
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

void X11Probe::movePointer(const QPoint &rootPosition)
{
    XTestFakeMotionEvent(d->display, -1, rootPosition.x(), rootPosition.y(), CurrentTime);
    XFlush(d->display);
}

void X11Probe::pressLeft()
{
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
