#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>

#include <memory>
#include <vector>

class QImage;
class QQuickWindow;

// Shapes a small translucent window to the pixels it paints, as the pet window is shaped: without a
// compositor the window system ignores alpha and would show the transparent parts black. The shape
// follows each frame whose painted area changed.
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
    QRegion m_applied;
    bool m_pending = false;
};
