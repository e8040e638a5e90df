/*
 * Opens the folder itself, refusing a link or a non-folder, and takes a non-blocking exclusive
 * flock; any failure leaves the hold empty.
 */
#include "storage/folderhold.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderHold::FolderHold(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FolderHold::~FolderHold()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
