/*
 * Declares the still-image entry points and the file-name-with-image pair used for accessory
 * icons.
 */
#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace ContentGen {

struct NamedImage {
    QString file;
    QImage image;
};

QImage restStrips();
QList<NamedImage> accessoryIcons();
QImage applicationIcon();

} // namespace ContentGen
