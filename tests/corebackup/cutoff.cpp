// An export or a restore that dies by SIGKILL at a chosen point on its way to the disk, leaving what
// a program killed there leaves:
//   corebackup_cutoff restore <package file> <target> <step> <path> <occurrence>
//   corebackup_cutoff export <profile folder> <destination> <step> <path> <occurrence> [named]
// It dies the <occurrence>-th time (from 1) the fault hook is told <step> on <path>. "named" makes the
// export's save file a named one, as on a file system that cannot keep it unnamed.
#include "corebackupfixture.h"

#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "storage/statefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>

#include <csignal>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 7)
        return 1;
    const QString operation = arguments.at(1);
    bool known = false;
    const auto step = StateFile::Step(QMetaEnum::fromType<StateFile::Step>().keyToValue(arguments.at(4).toLatin1(), &known));
    const QString path = arguments.at(5);
    const int occurrence = arguments.at(6).toInt();
    const bool named = arguments.size() > 7 && arguments.at(7) == u"named";
    if (!known)
        return 1;
    int reached = 0;
    StateFile::setFaultHook([&](StateFile::Step at, const QString &on) {
        if (named && at == StateFile::Step::OpenSave)
            return EOPNOTSUPP;
        if (at == step && on == path && ++reached == occurrence)
            ::raise(SIGKILL);
        return 0;
    });
    QString error;
    if (operation == u"export") {
        const auto package = createCoreBackup(CoreBackupFixture::source(arguments.at(2)), &error);
        return package && package->writePackage(arguments.at(3), package->digest(), &error) ? 0 : 2;
    }
    const auto package = inspectPackage(arguments.at(2), &error);
    if (!package)
        return 2;
    return restoreCoreBackup(*package, arguments.at(3), package->digest(), &error) ? 0 : 3;
}
