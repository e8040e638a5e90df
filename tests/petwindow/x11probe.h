#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// A connection of its own to the X server, to look at windows as X sees them and to send input the way
// a person would (through XTEST, routed by the server like real clicks).
class X11Probe
{
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe &) = delete;
    X11Probe &operator=(const X11Probe &) = delete;

    bool isOpen() const;
    // The first mapped window titled `title` (Qt may append " — <display name>"), or 0.
    unsigned long findWindow(const QString &title) const;
    // Position and size in root coordinates.
    QRect geometry(unsigned long window) const;
    // Pixels of the window that take input (bounding shape ∩ input shape), one byte per pixel.
    QByteArray inputFootprint(unsigned long window) const;
    // The pixels of each shape alone (a window without that shape: all of it).
    enum class Shape { Bounding, Input };
    QByteArray shapeFootprint(unsigned long window, Shape shape) const;
    // Counts the window's shape changes, as the server reports them, from now on.
    void watchShapes(unsigned long window);
    int shapeChanges();
    bool isViewable(unsigned long window) const;
    // The window's _NET_WM_NAME and the names of the atoms in its _NET_WM_STATE.
    QString title(unsigned long window) const;
    QStringList netWmState(unsigned long window) const;
    // The window the window manager put this one into, or 0 when it is a child of the root.
    unsigned long frame(unsigned long window) const;

    // The window's WM_CLASS class ("MipoQt"), and the windows below it at any depth.
    QString windowClass(unsigned long window) const;
    QList<unsigned long> descendants(unsigned long window) const;

    // An ordinary window of this connection, as any other program's: titled, filled with one colour
    // (0xRRGGBB) and mapped; 0 on failure. It goes with the probe.
    unsigned long openWindow(const QString &title, const QRect &geometry, unsigned long colour);
    void destroyWindow(unsigned long window);
    // What a person does to a window through the window manager: bring it to the front with the focus
    // (a click on its task bar entry), minimise it, maximise it (its title bar's button), close it (its
    // close button).
    void activate(unsigned long window);
    void minimize(unsigned long window);
    void maximize(unsigned long window);
    void close(unsigned long window);
    // The window as the X server stacks it: itself, or the frame a window manager put it in.
    unsigned long topLevel(unsigned long window) const;
    // The children of the root in the X server's stacking order, bottom first.
    QList<unsigned long> rootStacking() const;
    // The window manager's stacking order of its clients, bottom first (_NET_CLIENT_LIST_STACKING).
    QList<unsigned long> clientStacking() const;
    // The colour (0xRRGGBB) the screen shows at a root position.
    unsigned long screenPixel(const QPoint &rootPosition) const;

    void movePointer(const QPoint &rootPosition);
    void pressLeft();
    void releaseLeft();
    // The innermost window that holds the pointer at the root position (inside a window manager's
    // frame: the framed window), or 0 for the root.
    unsigned long windowAt(const QPoint &rootPosition) const;
    // Takes and gives back an active pointer grab from this connection.
    bool grabPointer();
    void ungrabPointer();
    void sync();
    // Waits until the window manager has handled everything sent to the server so far: it answers a
    // request for a window's frame extents after it, in order. A window manager that is given a button
    // press on a client it grabs (xfwm4, to focus on click) and is given the next one before it let the
    // first go drops that one. True at once where no window manager runs; false if it did not answer.
    bool windowManagerCaughtUp(int timeoutMs = 5000);

    // Owns a manager selection of the screen from its own connection, as a desktop service does:
    // _NET_WM_CM_S<screen> of a compositing manager, _NET_SYSTEM_TRAY_S<screen> of a system tray (which
    // also announces itself on the root, as the tray protocol asks). A manager lets go by disowning the
    // selection, by its window going away or by its connection closing (a panel that quits or crashes).
    class ManagerSelection
    {
    public:
        enum class Release { Disown, DestroyWindow, CloseConnection };
        static constexpr const char *compositor = "_NET_WM_CM_S";
        static constexpr const char *tray = "_NET_SYSTEM_TRAY_S";
        // The selection's name without the screen number.
        explicit ManagerSelection(const char *prefix = compositor);
        ~ManagerSelection();
        ManagerSelection(const ManagerSelection &) = delete;
        ManagerSelection &operator=(const ManagerSelection &) = delete;
        bool owned() const;
        void release(Release how);
        // For a tray: the icons that asked it to take them so far (SYSTEM_TRAY_REQUEST_DOCK).
        int dockRequests();

    private:
        void *m_display = nullptr;
        unsigned long m_window = 0;
        unsigned long m_atom = 0;
        int m_dockRequests = 0;
    };

private:
    class Private;
    std::unique_ptr<Private> d;
};
