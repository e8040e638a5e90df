#include "shell/traypresence.h"

#include "playback/petwindow/x11selectionowner.h"

#include <QSystemTrayIcon>

class TrayPresence::Private
{
public:
    Private() : manager(QByteArrayLiteral("_NET_SYSTEM_TRAY_S")) {}

    X11SelectionOwner manager;
    // Off X, and where Qt's first look found a tray over D-Bus (StatusNotifier), to which it then gives
    // the icon for the rest of the run, Qt is asked.
    bool askQt = false;
};

TrayPresence::TrayPresence(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    connect(&d->manager, &X11SelectionOwner::changed, this, &TrayPresence::changed);
    // Qt's first look finds an X tray as the server has it now: a yes without one is a tray over D-Bus.
    d->askQt = !d->manager.watching() || (!d->manager.owned() && QSystemTrayIcon::isSystemTrayAvailable());
}

TrayPresence::~TrayPresence() = default;

bool TrayPresence::available() const
{
    // Qt's answer about an X tray is the one it found when it last looked: it stays yes after a tray
    // that let go of its selection, or whose panel quit before its window went. The selection's
    // owner, followed from the server's notices, is the tray as it is.
    return d->askQt ? QSystemTrayIcon::isSystemTrayAvailable() : d->manager.owned();
}
