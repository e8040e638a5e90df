/*
 * Gives each QML window named in a fixed table one TranslucentWindowShape with that table's click
 * and outline modes. The constructor shapes the windows already under the root, then filters
 * application events so that a window built later is shaped at its first Show. Shapes are keyed by
 * window and erased when the window is destroyed.
 */
#include "shell/graph/translucentwindowshapes.h"

#include "shell/graph/translucentwindowshape.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

#include <map>
#include <utility>

namespace {

struct Kind
{
    TranslucentWindowShape::Clicks clicks;
    TranslucentWindowShape::Outline outline;
};

// The translucent windows by object name. The dock's windows are buttons; the breathing window animates
// inside an outline that only its size changes.
const std::map<QString, Kind> &translucentWindows()
{
    using Clicks = TranslucentWindowShape::Clicks;
    using Outline = TranslucentWindowShape::Outline;
    // Built once, on the first call; a window whose object name is absent here stays unshaped.
    static const std::map<QString, Kind> windows = {
        {QStringLiteral("feedbackBubble"), {Clicks::PaintedPixels, Outline::FollowsFrames}},
        {QStringLiteral("invitationBubble"), {Clicks::PaintedPixels, Outline::FollowsFrames}},
        {QStringLiteral("reminderBubble"), {Clicks::PaintedPixels, Outline::FollowsFrames}},
        {QStringLiteral("quickShortcutsWindow"), {Clicks::PaintedPixels, Outline::FollowsFrames}},
        {QStringLiteral("breathingWindow"), {Clicks::PaintedPixels, Outline::FollowsSize}},
        {QStringLiteral("petQuickShortcuts"), {Clicks::WholeWindow, Outline::FollowsFrames}},
        {QStringLiteral("petQuickBreathing"), {Clicks::WholeWindow, Outline::FollowsFrames}},
        {QStringLiteral("petQuickClipboard"), {Clicks::WholeWindow, Outline::FollowsFrames}},
        {QStringLiteral("petQuickToggle"), {Clicks::WholeWindow, Outline::FollowsFrames}},
    };
    return windows;
}

} // namespace

class TranslucentWindowShapes::Private
{
public:
    std::map<QQuickWindow *, std::unique_ptr<TranslucentWindowShape>> shapes;
};

TranslucentWindowShapes::TranslucentWindowShapes(QObject *root)
    : d(std::make_unique<Private>())
{
    // Without a root nothing is shaped and no filter is installed, so count() stays 0.
    if (!root)
        return;
    for (QQuickWindow *window : root->findChildren<QQuickWindow *>())
        shape(window);
    // On the application, the filter sees the Show of every window, including those created after
    // this constructor.
    QCoreApplication::instance()->installEventFilter(this);
}

TranslucentWindowShapes::~TranslucentWindowShapes() = default;

int TranslucentWindowShapes::count() const
{
    return int(d->shapes.size());
}

void TranslucentWindowShapes::shape(QQuickWindow *window)
{
    const auto kind = translucentWindows().find(window->objectName());
    // Returns for an unlisted name, or for a window already shaped, as when its Show arrives after
    // the constructor shaped it.
    if (kind == translucentWindows().cend() || d->shapes.count(window))
        return;
    d->shapes.emplace(window, std::make_unique<TranslucentWindowShape>(window, kind->second.clicks,
                                                                       kind->second.outline));
    // Erasing on destruction keeps a dead window's pointer out of the map, so a new window at the
    // same address is not taken for shaped.
    connect(window, &QObject::destroyed, this, [this, window] { d->shapes.erase(window); });
}

bool TranslucentWindowShapes::eventFilter(QObject *watched, QEvent *event)
{
    // Before the window is mapped: its first frame is then shaped as all later ones.
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            shape(window);
    }
    // The event always goes on to the window.
    return QObject::eventFilter(watched, event);
}
