#pragma once

#include <QtCore/QString>

// A folder its writer holds while it fills it, such as a stage: an advisory lock on the open folder, so
// the hold ends with the process that has it, whatever that process leaves on disk.
// StoragePaths::removeTree(folder, WhenHeld::Keep) leaves a held folder alone.
class FolderHold
{
public:
    // Takes the folder without waiting, never through a link in its place; isHeld() tells.
    explicit FolderHold(const QString &folder);
    ~FolderHold();
    FolderHold(const FolderHold &) = delete;
    FolderHold &operator=(const FolderHold &) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
