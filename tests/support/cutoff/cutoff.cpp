// A child process that dies by SIGKILL at a chosen moment, leaving on disk what a program killed
// there leaves:
//   mipo_cutoff create <path>        creates <path> empty, as a lock owner killed before writing it
//   mipo_cutoff save <path> <bytes>  saves <bytes> to <path> atomically and dies just before the
//                                    rename that would put them in place
//   mipo_cutoff new <path> <bytes>   the same for a new file
#include "storage/statefile.h"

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
    if (argc == 4 && (std::strcmp(argv[1], "save") == 0 || std::strcmp(argv[1], "new") == 0)) {
        const QString path = QFile::decodeName(argv[2]);
        StateFile::setFaultHook([path](StateFile::Step step, const QString &on) {
            if (step == StateFile::Step::Commit && on == path)
                ::raise(SIGKILL);
            return 0;
        });
        if (std::strcmp(argv[1], "new") == 0)
            StateFile::writeNewFile(path, QByteArray(argv[3]));
        else
            StateFile::writeAtomically(path, QByteArray(argv[3]));
        return 3;
    }
    return 1;
}
