#pragma once

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// The built program, or the start-up harness beside it, run to its end as a child on a data home of
// the test's own, and what it printed.
namespace ProgramRun {

struct Run
{
    int exitCode = -1; // -1 when it crashed or did not end within the limit
    QByteArray out;
    QByteArray err;
};

// This machine's environment with the program's data and runtime folders moved to the test's, on the
// real window system (the pet window needs one; the tests run under Xvfb).
inline QProcessEnvironment environment(const QString &dataHome, const QString &runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// Makes this process (a child about to run something) the given user and group alone; only root can.
inline bool become(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Makes a started child the given user and group, with the given file mode mask, before it runs its
// program; a child that cannot become them ends with 126. Only root can become another user.
inline void runAs(QProcess &process, uid_t uid, gid_t gid, mode_t mask)
{
    process.setChildProcessModifier([uid, gid, mask, other = uid != ::geteuid()] {
        ::umask(mask);
        if (other && !become(uid, gid))
            ::_exit(126);
    });
}

// Gives a folder and everything below it, links as themselves, to the given user and group.
inline bool giveTree(const QString &folder, uid_t uid, gid_t gid)
{
    bool given = ::lchown(QFile::encodeName(folder).constData(), uid, gid) == 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        given = ::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0 && given;
    return given;
}

// Runs the program to its end; one that is still running after a minute is killed.
inline Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               const std::function<void(QProcess &)> &prepare = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Ends a child that still runs: asked first, killed after five seconds.
inline void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The object the harness printed after the prefix on one line; empty when there is no such line.
inline QJsonObject printed(const QByteArray &out, const QByteArray &prefix)
{
    const qsizetype at = out.indexOf(prefix);
    return at < 0 ? QJsonObject() : QJsonDocument::fromJson(out.mid(at + prefix.size()).split('\n').first()).object();
}

} // namespace ProgramRun
