#pragma once

#include <QObject>

#include <memory>

class QWindow;

// What the desktop's task bar and pager read of the program's windows on X11. The tool windows (the
// pet, its dock, bubbles, visitors and the other small windows) carry _NET_WM_STATE_SKIP_TASKBAR and
// _SKIP_PAGER, so only the settings window has an entry; and each window's name is its title as set,
// without the " — <display name>" Qt adds to titles that do not end with the application display name.
// The tool windows belong to no window group, so a window manager keeps each always-on-top window in its
// own layer rather than stacking it with the settings window.
class X11WindowHints final : public QObject
{
    Q_OBJECT

public:
    // Watches every window the application shows; null where the platform is not xcb.
    static std::unique_ptr<X11WindowHints> install();
    ~X11WindowHints() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    X11WindowHints();
    void writeTitle(QWindow *window);
    void titleChanged();

    class Private;
    std::unique_ptr<Private> d;
};
