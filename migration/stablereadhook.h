#pragma once

#include <QtCore/QString>

#include <functional>

namespace PetMigration::Testing {

// Runs inside readStableFile after the file's size is taken and before it is opened, so a test can
// change the file in that window. Empty in the program.
void setBeforeStableRead(std::function<void(const QString &)> hook);

} // namespace PetMigration::Testing
