#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>

// Plain file access for test fixtures; the code under test never uses these.
namespace TestFiles {

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The file's bytes, or "<unreadable>" so a missing file never compares equal to empty bytes.
inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs the cut-off child with the arguments; true when it died by a signal as planned.
inline bool runCutOff(const QStringList &arguments)
{
    QProcess child;
    child.start(QStringLiteral(MIPO_CUTOFF_PROGRAM), arguments);
    return child.waitForFinished(30000) && child.exitStatus() == QProcess::CrashExit;
}

// Leaves the empty file of a lock owner killed between creating its lock file and writing it.
inline bool createThenKill(const QString &path)
{
    return runCutOff({QStringLiteral("create"), path});
}

// Leaves what a save killed between writing its temporary file and renaming it over path leaves.
inline bool killSaveBeforeRename(const QString &path, const QByteArray &bytes = "cut off")
{
    return runCutOff({QStringLiteral("save"), path, QString::fromUtf8(bytes)});
}

} // namespace TestFiles
