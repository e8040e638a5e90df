// A child process that dies by SIGKILL at a chosen moment, leaving on disk what a program killed
// there leaves:
//   mipo_cutoff create <path>        creates <path> empty, as a lock owner killed before writing it
//   mipo_cutoff save <path> <bytes>  writes <bytes> for <path> and dies before the rename
#include "statefile.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <csignal>
#include <cstring>
#include <fcntl.h>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
        if (::open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600) < 0)
            return 2;
        ::raise(SIGKILL);
    }
    if (argc == 4 && std::strcmp(argv[1], "save") == 0) {
        const QString path = QFile::decodeName(argv[2]);
        StateFile::setFaultHook([path](StateFile::Step step, const QString &target) {
            if (step == StateFile::Step::Commit && target == path)
                ::raise(SIGKILL);
            return false;
        });
        StateFile::writeAtomically(path, QByteArray(argv[3]));
        return 3;
    }
    return 1;
}
