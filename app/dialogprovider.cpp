/*
 * Supplies the default save-new-file chooser, which opens the ordinary save chooser;
 * implementations may override it.
 */
#include "app/dialogprovider.h"

namespace PetApp {

DialogProvider::~DialogProvider() = default;

QString DialogProvider::saveNewFile(const QString &caption, const QString &proposedName, const QString &filter)
{
    return saveFile(caption, proposedName, filter);
}

} // namespace PetApp
