#include "shell/graph/translucentwindowshape.h"

#include "playback/petwindow/desktopcompositor.h"

#include <QImage>
#include <QQuickWindow>
#include <QTimer>

TranslucentWindowShape::TranslucentWindowShape(QQuickWindow *window, Clicks clicks, Outline outline)
    : m_window(window)
    , m_shape(window)
    , m_clicks(clicks)
    , m_outline(outline)
{
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
        if (m_outline == Outline::FollowsFrames || m_stale)
            scheduleReshape();
    });
    const auto stale = [this] { m_stale = true; };
    connect(window, &QWindow::widthChanged, this, stale);
    connect(window, &QWindow::heightChanged, this, stale);
    connect(window, &QWindow::visibleChanged, this, stale);
    if (DesktopCompositor *compositor = DesktopCompositor::instance()) {
        connect(compositor, &DesktopCompositor::changed, this, [this] {
            m_stale = true;
            scheduleReshape();
        });
    }
}

// After the frame, not inside it: shaping grabs the window, which renders it once more.
void TranslucentWindowShape::scheduleReshape()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        reshape();
    });
}

QRegion TranslucentWindowShape::paintedRegion(const QImage &image, bool blended)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int least = blended ? 1 : 255;
    QRegion region;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        int x = 0;
        while (x < argb.width()) {
            while (x < argb.width() && qAlpha(row[x]) < least)
                ++x;
            const int start = x;
            while (x < argb.width() && qAlpha(row[x]) >= least)
                ++x;
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

void TranslucentWindowShape::reshape()
{
    if (!m_window || !m_window->isVisible() || !m_window->isExposed())
        return;
    DesktopCompositor *compositor = DesktopCompositor::instance();
    const bool blended = !compositor || compositor->active();
    m_stale = false;
    if (m_clicks == Clicks::WholeWindow && blended) {
        // Said in so many words rather than lifted: a window manager that once copied the cut shape onto
        // its frame (xfwm4, after its compositor was off) keeps that frame's input at the old size until
        // the window's own shape changes again, and the button's label then opens beyond its input.
        m_shape.setRegion(QRect(QPoint(), m_window->size()));
        return;
    }
    QImage frame = m_window->grabWindow();
    if (frame.isNull())
        return;
    if (frame.size() != m_window->size())
        frame = frame.scaled(m_window->size());
    m_shape.setRegion(paintedRegion(frame, blended));
}
