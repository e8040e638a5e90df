/*
 * Declares the QML room backdrop, whose properties all share the changed signal. source takes an
 * object implementing RoomContentSource, active gates both loading and painting, and atmosphere
 * supplies the weather, phase, motion, daylight and intensity that paint reads.
 */
#pragma once

#include <QQuickPaintedItem>
#include <QVariantMap>

#include <memory>

namespace PetPlayback {

struct DecodedRoomScene;

// The room behind the pet (QML type RoomBackdrop): decodes the room of the content in force on its
// own worker thread and paints it with the current daylight and weather.
class RoomSceneItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY changed)
    Q_PROPERTY(QVariantMap atmosphere READ atmosphere WRITE setAtmosphere NOTIFY changed)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool animating READ animating NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(qint64 decodedBytes READ decodedBytes NOTIFY changed)

public:
    // Repaint intervals for standard and light motion: 42 ms is about 24 frames a second and 67 ms
    // about 15.
    static constexpr int standardFrameMs = 42;
    static constexpr int lightFrameMs = 67;

    explicit RoomSceneItem(QQuickItem *parent = nullptr);
    ~RoomSceneItem() override;

    QObject *source() const;
    void setSource(QObject *source);
    QVariantMap atmosphere() const;
    void setAtmosphere(const QVariantMap &atmosphere);
    bool active() const;
    void setActive(bool active);
    bool reduceMotion() const;
    void setReduceMotion(bool reduceMotion);
    bool ready() const;
    bool loading() const;
    bool animating() const;
    QString status() const;
    qint64 decodedBytes() const;

    void paint(QPainter *painter) override;

signals:
    void changed();

private slots:
    // A slot so that a source's playerChanged signal can be connected to it by name.
    void reload();

private:
    void clearScene();
    void finishLoad(const DecodedRoomScene &result, quint64 generation);
    void updateAnimation();
    void forgetSource();
    bool sourceHasPlayer() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
