#include "profile/pathoccupied.h"

#include <QtCore/QFile>

#include <cerrno>
#include <sys/stat.h>

bool pathOccupied(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // Only a path that is plainly absent is free; one we cannot look at may hold something.
    return errno != ENOENT && errno != ENOTDIR;
}
