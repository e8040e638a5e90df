#pragma once

#include <QObject>

#include <memory>

// Whether a system tray is there to take the program's icon, followed while the program runs: a panel
// often starts after the programs started with the session, and a panel may be replaced, restarted or
// quit. On X a tray is the owner of _NET_SYSTEM_TRAY_S<screen>, unless Qt found a tray over D-Bus at its
// first look; there, and elsewhere, Qt is asked each time.
class TrayPresence final : public QObject
{
    Q_OBJECT

public:
    explicit TrayPresence(QObject *parent = nullptr);
    ~TrayPresence() override;

    // The tray as it is now.
    bool available() const;

signals:
    // Also when one tray replaced another: the icon must go to the new one.
    void changed(bool available);

private:
    class Private;
    std::unique_ptr<Private> d;
};
