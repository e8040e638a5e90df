#pragma once

#include "storage/resourcereader.h"

#include <QImage>
#include <QString>

// The result of decoding one piece of UI artwork: the image, or a null image and the error text.
struct DecodedUiArtwork {
    QImage image;
    QString error;
};

namespace UiArtwork {

inline constexpr qint64 maxFileBytes = 4194304;
inline constexpr int minSide = 2;
inline constexpr int maxSide = 2048;

// "rest", "shortcuts", "focus" or "clipboard", compared exactly.
bool isKnownId(const QString &assetId);
// Frames 0..2 for "rest", 0 for the icons; false for an unknown id.
bool isValidFrame(const QString &assetId, int frame);
// The file of the id ("rest-strips.png" or the id followed by ".png"); empty for an unknown id.
QString fileName(const QString &assetId);

// A reader that serves exactly the id's file from its folder beside the content directory (Rest or
// Accessories) with a limit of 1..4 MiB; every other request answers "UI artwork selection
// rejected". Empty for an unknown id.
PetPlayback::ResourceReader makeReader(const QString &contentDirectory, const QString &assetId);

// Reads, checks and decodes the artwork, then cuts out the strip or the icon's silhouette.
// Runs on a worker thread and touches nothing but its arguments.
DecodedUiArtwork decode(QString assetId, int frame, PetPlayback::ResourceReader reader);

} // namespace UiArtwork
