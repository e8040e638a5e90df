// Runs the real start-up with scripted dialogs: MIPO_HARNESS_ANSWER=yes|no answers every question,
// and each box shown is reported on standard error as "dialog:<title>|<text>".
#include "runapp.h"
#include "startupdialogs.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace {

class ScriptedDialogs final : public PetApp::StartupDialogs
{
public:
    bool askYesNo(const QString &title, const QString &text) override
    {
        report(title, text);
        return qgetenv("MIPO_HARNESS_ANSWER") == "yes";
    }
    void warn(const QString &title, const QString &text) override { report(title, text); }

private:
    static void report(const QString &title, const QString &text)
    {
        const QByteArray line = "dialog:" + title.toUtf8() + '|' + text.toUtf8() + '\n';
        std::fputs(line.constData(), stderr);
    }
};

} // namespace

int main(int argc, char **argv)
{
    PetApp::StartupHooks hooks;
    hooks.dialogs = std::make_shared<ScriptedDialogs>();
    return PetApp::runApp(argc, argv, hooks);
}
