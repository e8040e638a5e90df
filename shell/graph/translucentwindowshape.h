#pragma once

#include "playback/petwindow/windowshape.h"

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSize>

class QImage;
class QQuickWindow;

// Shapes a small translucent window to the pixels it shows, as the pet window is shaped. With a
// compositor the window is blended and keeps its look; only its input is cut, so clicks on transparent
// pixels pass through. Without one X shows each pixel's colour darkened by its alpha (transparent ones
// black), so the window is cut to its opaque pixels and takes clicks there.
class TranslucentWindowShape : public QObject
{
    Q_OBJECT

public:
    enum class Clicks {
        PaintedPixels, // clicks on transparent pixels pass through
        WholeWindow,   // the window is a button: a click anywhere in it is the button's, at every size
    };
    enum class Outline {
        FollowsFrames, // what is painted may change with any frame
        FollowsSize,   // the outline changes only with the size: frames that animate inside it cost no grab
    };

    explicit TranslucentWindowShape(QQuickWindow *window, Clicks clicks = Clicks::PaintedPixels,
                                    Outline outline = Outline::FollowsFrames);

    // The pixels a window shows, in the image's own pixels: every pixel with any alpha where the desktop
    // blends, else the opaque ones.
    static QRegion paintedRegion(const QImage &image, bool blended);

private:
    void scheduleReshape();
    void reshape();

    QPointer<QQuickWindow> m_window;
    WindowShape m_shape;
    Clicks m_clicks;
    Outline m_outline;
    bool m_pending = false;
    bool m_stale = true;
};
