#include "shell/graph/translucentwindowshape.h"

#include <QImage>
#include <QQuickWindow>
#include <QTimer>

TranslucentWindowShape::TranslucentWindowShape(QQuickWindow *window)
    : m_window(window)
    , m_shape(window)
{
    // After the frame, not inside it: shaping grabs the window, which renders it once more.
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            reshape();
        });
    });
}

QRegion TranslucentWindowShape::paintedRegion(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRegion region;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        int x = 0;
        while (x < argb.width()) {
            while (x < argb.width() && qAlpha(row[x]) == 0)
                ++x;
            const int start = x;
            while (x < argb.width() && qAlpha(row[x]) != 0)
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
    QImage frame = m_window->grabWindow();
    if (frame.isNull())
        return;
    if (frame.size() != m_window->size())
        frame = frame.scaled(m_window->size());
    m_shape.setRegion(paintedRegion(frame));
}

std::vector<std::unique_ptr<TranslucentWindowShape>> TranslucentWindowShape::shapeShellWindows(QObject *root)
{
    std::vector<std::unique_ptr<TranslucentWindowShape>> shapes;
    if (!root)
        return shapes;
    for (const char *name : {"feedbackBubble", "invitationBubble", "reminderBubble", "petQuickShortcuts",
                             "petQuickBreathing", "petQuickClipboard", "petQuickToggle"}) {
        if (auto *window = root->findChild<QQuickWindow *>(QLatin1String(name)))
            shapes.push_back(std::make_unique<TranslucentWindowShape>(window));
    }
    return shapes;
}
