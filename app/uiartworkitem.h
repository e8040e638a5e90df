#pragma once

#include <QQuickPaintedItem>

#include <memory>

struct DecodedUiArtwork;

// One bitmap of the settings window (QML type ProtectedUiArtwork): the resting pet's strip or a quick
// dock icon, decoded on the item's own worker thread while the item is active, visible and the
// application model has a player.
class ProtectedUiArtwork : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY changed)
    Q_PROPERTY(QString assetId READ assetId WRITE setAssetId NOTIFY changed)
    Q_PROPERTY(int frame READ frame WRITE setFrame NOTIFY changed)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(qint64 decodedBytes READ decodedBytes NOTIFY changed)

public:
    explicit ProtectedUiArtwork(QQuickItem *parent = nullptr);
    ~ProtectedUiArtwork() override;

    QObject *source() const;
    void setSource(QObject *source);
    QString assetId() const;
    void setAssetId(const QString &assetId);
    int frame() const;
    void setFrame(int frame);
    bool active() const;
    void setActive(bool active);
    bool ready() const;
    bool loading() const;
    qint64 decodedBytes() const;

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    void reload();
    void finishLoad(const DecodedUiArtwork &result, quint64 generation);
    void forgetSource();
    bool wanted() const;

    class Private;
    std::unique_ptr<Private> d;
};
