#pragma once

#include <QAbstractNativeEventFilter>
#include <QPoint>

#include <memory>
#include <optional>

class QWindow;

// Keeps the position Qt reports for each of the program's top-level windows equal to the one the X
// server has, in root coordinates. A reparenting window manager puts every window into a frame: the
// window's own configure events then carry positions inside the frame, and Qt reads the root position
// once, when it handles such an event; if the frame had not reached its place yet, Qt keeps a stale
// position (often 0,0) that nothing corrects. So on every map and reparent of our windows, every move
// of the frames around them and every sent configure event (whose position may be overtaken by the time
// it arrives), the root position is read from the server and, where Qt disagrees, the window gets the
// synthetic configure event a window manager sends after moving a frame.
class X11WindowPositions final : public QAbstractNativeEventFilter
{
public:
    // Installs the filter on the application; null where the platform is not xcb.
    static std::unique_ptr<X11WindowPositions> install();
    ~X11WindowPositions() override;

    // Where the X server has the window's top-left corner, in root coordinates; nullopt when the window
    // has no native window or the platform is not xcb.
    static std::optional<QPoint> rootPosition(QWindow *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    X11WindowPositions();

    class Private;
    std::unique_ptr<Private> d;
};
