#include "shell/traypresence.h"

#include "playback/petwindow/x11selectionowner.h"

#include <QSystemTrayIcon>

class TrayPresence::Private
{
public:
    Private() : manager(QByteArrayLiteral("_NET_SYSTEM_TRAY_S")) {}

    X11SelectionOwner manager;
};

TrayPresence::TrayPresence(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    connect(&d->manager, &X11SelectionOwner::changed, this, &TrayPresence::changed);
}

TrayPresence::~TrayPresence() = default;

bool TrayPresence::available() const
{
    // A desktop may also offer Qt its tray over D-Bus, with no X tray beside it.
    return d->manager.owned() || QSystemTrayIcon::isSystemTrayAvailable();
}
