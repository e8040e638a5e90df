/*
 * Declares the controller that QML uses to test presses and to drag one pet window; dragging and
 * status share the single stateChanged signal.
 */
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}

// Input behaviour of one transparent pet window: which presses may start a drag, and the drag itself.
class PetWindowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)

public:
    explicit PetWindowController(QObject *parent = nullptr);
    ~PetWindowController() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite);
    void detach();

    bool dragging() const { return m_dragging; }
    QString status() const { return m_status; }

    Q_INVOKABLE bool acceptsPress(double spriteX, double spriteY) const;
    Q_INVOKABLE bool beginDrag();
    Q_INVOKABLE void updateDrag();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void setDragging(bool dragging);

signals:
    void stateChanged();

private:
    // Guarded pointers read as null once the window or sprite is destroyed, and each method checks
    // them before use.
    QPointer<QQuickWindow> m_window;
    QPointer<PetPlayback::PetSpriteItem> m_sprite;
    // Cursor and window positions captured by beginDrag; updateDrag adds the cursor travel to
    // m_windowOrigin.
    QPoint m_pressOrigin;
    QPoint m_windowOrigin;
    bool m_attached = false;
    bool m_dragging = false;
    QString m_status = QStringLiteral("detached");
};
