#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Whether some client owns a manager selection of the display's default screen (where Qt puts its
// windows), such as _NET_WM_CM_S<n> of a compositing manager or _NET_SYSTEM_TRAY_S<n> of a system tray,
// followed through XFixes selection notifies on Qt's connection: managers start, stop and replace each
// other while the program runs.
class X11SelectionOwner final : public QObject
{
    Q_OBJECT

public:
    // `prefix` is the selection's name without the screen number. Never owned where the platform is not xcb.
    explicit X11SelectionOwner(const QByteArray &prefix, QObject *parent = nullptr);
    ~X11SelectionOwner() override;

    // Whether the platform is xcb, where the selection can be watched at all.
    bool watching() const;
    bool owned() const;

signals:
    void changed(bool owned);

private:
    class Private;
    std::unique_ptr<Private> d;
};
