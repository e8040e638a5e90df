#pragma once

#include <QByteArray>
#include <QString>

namespace PetApp {

// The one-line self-check report (keys in the serialiser's order, then a line break).
QByteArray uiCheckReport(bool qmlWarnings);

// Prints the report and asks the event loop to leave with 3 (warnings) or 0.
void writeUiCheckReport(bool qmlWarnings);

} // namespace PetApp
