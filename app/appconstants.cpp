#include "app/appconstants.h"

namespace PetApp {

// Initialised before main runs; the preferences file writes and checks them.
static const QString kProductId = QStringLiteral("pet-mipo");
static const QString kPreviewFlavor = QStringLiteral("qt-preview");

QString applicationDisplayName() { return QStringLiteral("咪珀"); }
QString productId() { return kProductId; }
QString previewFlavor() { return kPreviewFlavor; }

} // namespace PetApp
