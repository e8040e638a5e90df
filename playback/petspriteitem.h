#pragma once

#include "playback/petspritehitsnapshot.h"

#include <QPointer>
#include <QQuickItem>

#include <memory>

Q_MOC_INCLUDE("playback/petplaybackcontroller.h")

namespace PetPlayback {

class PetPlaybackController;

// Draws the frame a playback controller publishes (QML type PetSprite) and answers whether a point
// lies on a visible pixel of the frame last painted.
class PetSpriteItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *controller READ controller WRITE setController
                   NOTIFY controllerChanged)

public:
    explicit PetSpriteItem(QQuickItem *parent = nullptr);
    ~PetSpriteItem() override;

    PetPlaybackController *controller() const;
    void setController(PetPlaybackController *controller);

    Q_INVOKABLE bool hit(double x, double y) const;
    bool contains(const QPointF &point) const override;

    // A copy of what the render side last published.
    PetSpriteHitSnapshot hitSnapshot() const;
    // Version of the frame last taken from the controller.
    quint64 frameVersion() const;

signals:
    void controllerChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void releaseResources() override;

private:
    void frameUpdated();
    void clearHitSnapshot();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
