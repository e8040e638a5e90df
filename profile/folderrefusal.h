#pragma once

#include "storage/storagepaths.h"

#include <QtCore/QString>

// The one line that tells the user why the program will not open its folders, naming the folder and,
// where the user can close it, how.
namespace FolderRefusal {

QString text(const StoragePaths::Refusal &refusal);

} // namespace FolderRefusal
