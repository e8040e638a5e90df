/*
 * Attaches to one hidden Quick window and its sprite, turns the window into a transparent,
 * frameless, always-on-top tool window that takes no focus, and moves it during a drag. A drag
 * runs beginDrag, then updateDrag on each pointer move, then endDrag. Each state change emits
 * stateChanged, which also reports status and dragging.
 */
#include "petwindowcontroller.h"

#include "petspriteitem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>

PetWindowController::PetWindowController(QObject *parent)
    : QObject(parent)
{
}

PetWindowController::~PetWindowController()
{
    detach();
}

bool PetWindowController::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite)
{
    // Detaching first drops any earlier window and ends its drag, so a refused attach leaves the
    // controller detached.
    detach();
    // A visible window, or a sprite belonging to another window, is refused with a status message
    // and nothing is stored.
    if (!window || !sprite || sprite->window() != window || window->isVisible()) {
        m_status = QStringLiteral("Attach requires a hidden pet window and its sprite");
        emit stateChanged();
        return false;
    }
    m_window = window;
    m_sprite = sprite;
    window->setColor(Qt::transparent);
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_attached = true;
    m_status = QStringLiteral("ready");
    emit stateChanged();
    return true;
}

void PetWindowController::detach()
{
    endDrag();
    m_window.clear();
    m_sprite.clear();
    m_attached = false;
    m_status = QStringLiteral("detached");
    emit stateChanged();
}

bool PetWindowController::acceptsPress(double spriteX, double spriteY) const
{
    // Sprite coordinates with exclusive right and bottom edges: (0, 0) is accepted and (width, 0)
    // is not.
    return m_attached && m_window && m_sprite && m_window->isVisible() && spriteX >= 0 && spriteY >= 0
        && spriteX < m_sprite->width() && spriteY < m_sprite->height();
}

bool PetWindowController::beginDrag()
{
    // Repeated calls during a drag succeed without resetting the origins.
    if (m_dragging)
        return true;
    if (!m_attached || !m_window || !m_window->isVisible()
        || !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return false;
    m_pressOrigin = QCursor::pos();
    m_windowOrigin = m_window->position();
    m_dragging = true;
    emit stateChanged();
    return true;
}

void PetWindowController::updateDrag()
{
    // Window origin plus cursor travel: a window at (100, 50) pressed at (300, 200) with the
    // cursor now at (310, 195) moves to (110, 45).
    if (m_dragging && m_window)
        m_window->setPosition(m_windowOrigin + (QCursor::pos() - m_pressOrigin));
}

void PetWindowController::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    emit stateChanged();
}

void PetWindowController::setDragging(bool dragging)
{
    if (dragging)
        beginDrag();
    else
        endDrag();
}
