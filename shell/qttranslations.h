#pragma once

class QCoreApplication;

namespace PetApp {

// Qt's own texts (file choosers, message box buttons) in the program's language, Simplified Chinese,
// from the catalogues the system's Qt installs; whatever the desktop's locale. False when they are not
// installed, and Qt's texts then stay English.
bool installQtTranslations(QCoreApplication *application);

} // namespace PetApp
