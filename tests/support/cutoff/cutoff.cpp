// A child process that dies by SIGKILL at a chosen moment, leaving on disk what a program killed
// there leaves:
//   mipo_cutoff create <path>        creates <path> empty, as a lock owner killed before writing it
//   mipo_cutoff save <path> <bytes>  saves <bytes> to <path> atomically and dies just before the
//                                    rename that would put them in place
#include "profile/statefile.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char *killBeforeRenameTo = nullptr;

} // namespace

// Takes the place of the C library's rename for the save file inside this process only.
extern "C" int rename(const char *from, const char *to)
{
    if (killBeforeRenameTo && std::strcmp(to, killBeforeRenameTo) == 0)
        ::raise(SIGKILL);
    return int(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
        if (::open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600) < 0)
            return 2;
        ::raise(SIGKILL);
    }
    if (argc == 4 && std::strcmp(argv[1], "save") == 0) {
        killBeforeRenameTo = argv[2];
        StateFile::writeAtomically(QFile::decodeName(argv[2]), QByteArray(argv[3]));
        return 3;
    }
    return 1;
}
