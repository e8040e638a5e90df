#pragma once

#include <QPointer>
#include <QQuickItem>

namespace PetPlayback {

// Draws the frame a playback controller publishes (QML type PetSprite).
class PetSpriteItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QObject *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit PetSpriteItem(QQuickItem *parent = nullptr);
    ~PetSpriteItem() override;

    QObject *controller() const { return m_controller; }
    void setController(QObject *controller);

signals:
    void controllerChanged();

private:
    QPointer<QObject> m_controller;
};

} // namespace PetPlayback
