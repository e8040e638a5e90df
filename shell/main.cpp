/*
 * Passes processEntry the arguments, a runner for the app and a detached program launcher.
 */
#include "shell/runapp.h"

#include <QProcess>

int main(int argc, char **argv)
{
    return PetApp::processEntry(
        argc, argv, [](int count, char **values) { return PetApp::runApp(count, values); },
        [](const QString &program) { return QProcess::startDetached(program, {}); });
}
