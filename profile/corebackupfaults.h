#pragma once

#include <QtCore/QString>

#include <functional>

// The points a core backup export or restore passes on its way to the disk ("before write",
// "before rename", "after rename", "before mkdir", "after mkdir", "before journal update",
// "after journal update", "before rmdir", "after rmdir", "before publish", "after publish"), each
// with the path it acts on. A test hook that throws there stops the operation as a crash would:
// nothing it wrote is cleaned up.
namespace CoreBackupFaults {

using Hook = std::function<void(const QString &point, const QString &path)>;

// Installs the hook (an empty one removes it) and returns the previous one. Process-wide.
Hook setHook(Hook hook);
void reach(const char *point, const QString &path);

} // namespace CoreBackupFaults
