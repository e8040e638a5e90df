#pragma once

#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <optional>

class QByteArray;

namespace PetPlayback {

// Where a frame sits inside the sprite item: it stands on the bottom edge, scaled about it.
struct ClipPresentation {
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    QRectF paintRect(const QSizeF &itemSize) const;
};

// One PNG image holding a grid of frames, filled row by row from the top left.
struct AtlasPage {
    QString file;
    QString sha256;
    int startFrame = 0;
    int frameCount = 0;
    int columns = 0;
    int width = 0;
    int height = 0;
    bool paged = false;

    // Names a decoded page in the frame store and its signals.
    QString key() const;
};

struct ActionClip {
    QString id;
    QString title;
    QString audio;
    QString group;
    int frameCount = 0;
    int sortOrder = 0;
    double fps = 0.0;
    double duration = 0.0;
    bool loop = false;
    bool previewable = true;
    int breathRestFrame = -1;
    int breathPeakFrame = -1;
    ClipPresentation presentation;
    QList<AtlasPage> pages;

    int pageForFrame(int frame) const;
};

struct ActionCatalog {
    int runtimeSchema = 1;
    int frameSize = 0;
    QString packId;
    QString manifestSha256;
    QMap<QString, ActionClip> clips;
    QMap<QString, QString> triggers;
    // Section titles of the action groups, by group id.
    QMap<QString, QString> groupTitles;

    QVariantList actionList() const;
    ActionClip clip(const QString &id) const;
};

// Pure function of the manifest bytes; never throws. On failure the sink (when given) holds the reason.
std::optional<ActionCatalog> parseActionCatalog(const QByteArray &manifest, QString *error = nullptr);

} // namespace PetPlayback
