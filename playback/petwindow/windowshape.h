#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSize>

class QWindow;

// Limits a translucent window's clicks to its opaque pixels. On X the kind of shape depends on the
// compositor: while one owns _NET_WM_CM_S<screen> it blends the ARGB window itself, so the window keeps
// its full bounding shape and only the input shape is cut (input-only changes cost the server no
// exposes). Without one X would show the transparent pixels black, so the bounding shape is cut and the
// input shape follows it: left whole, or, once the window had an input shape, set to the whole window at
// every size. The kind switches when a compositor starts or stops. Other platforms get QWindow::setMask.
// Nothing is sent while the region, the kind and the size are what the server already holds.
class WindowShape : public QObject
{
    Q_OBJECT

public:
    explicit WindowShape(QWindow *window);
    ~WindowShape() override;

    // Returns whether a request went out. An empty region takes no clicks at all.
    bool setRegion(const QRegion &region);
    // Gives the window back its full shapes; the next setRegion sends again.
    void clear();
    // The native window was created anew and holds no shape; the next setRegion sends again.
    void invalidate();

    // Whether the last shape went out as an input shape under a compositor.
    bool composited() const;
    // Shapes sent since construction.
    quint64 requests() const;

private:
    void apply();

    QPointer<QWindow> m_window;
    QRegion m_region;
    bool m_hasRegion = false;
    bool m_sent = false;
    bool m_sentComposited = false;
    QRegion m_sentRegion;
    QSize m_sentSize;
    // Whether the native window was given an input shape.
    bool m_inputShaped = false;
    quint64 m_requests = 0;
    // The native window the shape went to, and whether its visual has alpha.
    quint32 m_alphaWindow = 0;
    bool m_alphaVisual = false;
};
