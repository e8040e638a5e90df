/*
 * Keeps one program-wide object, parented to the application, that re-emits the selection owner's
 * change signal. It counts compositing as active when the selection is not watched, or when the
 * _NET_WM_CM_S selection is owned.
 */
#include "playback/petwindow/desktopcompositor.h"

#include "playback/petwindow/x11selectionowner.h"

#include <QCoreApplication>
#include <QPointer>

class DesktopCompositor::Private
{
public:
    Private() : manager(QByteArrayLiteral("_NET_WM_CM_S")) {}

    X11SelectionOwner manager;
};

DesktopCompositor::DesktopCompositor()
    : QObject(QCoreApplication::instance())
    , d(std::make_unique<Private>())
{
    connect(&d->manager, &X11SelectionOwner::changed, this, [this](bool) { emit changed(); });
}

DesktopCompositor::~DesktopCompositor() = default;

DesktopCompositor *DesktopCompositor::instance()
{
    // QPointer clears itself when the object is destroyed, so a later call makes a new one if the
    // application still exists.
    static QPointer<DesktopCompositor> compositor;
    if (!compositor && QCoreApplication::instance())
        compositor = new DesktopCompositor;
    return compositor;
}

bool DesktopCompositor::active() const
{
    return !d->manager.watching() || d->manager.owned();
}
