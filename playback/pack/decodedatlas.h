#pragma once

#include <QImage>
#include <QString>

namespace PetPlayback {

// A decoded atlas page: a non-null image with an empty error, or an error text.
struct DecodedAtlas {
    QImage image;
    QString error;
};

} // namespace PetPlayback
