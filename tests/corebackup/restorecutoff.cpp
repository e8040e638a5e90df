// A restore that dies by SIGKILL at a chosen point on its way to the disk, leaving what a program
// killed there leaves:
//   corebackup_restore_cutoff <package file> <target> <point index>
// The point index counts the points the restore passes (CoreBackupFaults), from 0.
#include "profile/corebackupfaults.h"
#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"

#include <QtCore/QCoreApplication>

#include <csignal>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4)
        return 1;
    const int stopAt = QByteArray(argv[3]).toInt();
    int reached = 0;
    CoreBackupFaults::setHook([&](const QString &, const QString &) {
        if (reached++ == stopAt)
            ::raise(SIGKILL);
    });
    QString error;
    const auto package = inspectPackage(QString::fromLocal8Bit(argv[1]), &error);
    if (!package)
        return 2;
    return restoreCoreBackup(*package, QString::fromLocal8Bit(argv[2]), package->digest(), &error) ? 0 : 3;
}
