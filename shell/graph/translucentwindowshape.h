#pragma once

#include "playback/petwindow/windowshape.h"

#include <QObject>
#include <QPointer>
#include <QRegion>

#include <memory>
#include <vector>

class QImage;
class QQuickWindow;

// Shapes a small translucent window to the pixels it paints, as the pet window is shaped: clicks pass
// through the transparent parts, and without a compositor they are not drawn (X would show them black).
// The shape follows each frame whose painted area changed.
class TranslucentWindowShape : public QObject
{
    Q_OBJECT

public:
    explicit TranslucentWindowShape(QQuickWindow *window);

    // Every pixel with any alpha, in the image's own pixels.
    static QRegion paintedRegion(const QImage &image);

    // Shapes the windows beside the pet that the QML shell declares under root (the speech bubbles
    // and the quick dock).
    static std::vector<std::unique_ptr<TranslucentWindowShape>> shapeShellWindows(QObject *root);

private:
    void reshape();

    QPointer<QQuickWindow> m_window;
    WindowShape m_shape;
    bool m_pending = false;
};
