#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <fcntl.h>
#include <unistd.h>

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

// Every entry below a folder with the digest of its bytes ("dir" for a folder): "nothing was
// written" means equal maps.
inline QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray digest = "dir";
        if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        files.insert(path, digest);
    }
    return files;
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

// Leaves what a new file's creation killed just before its rename leaves.
inline bool killNewFileBeforeRename(const QString &path, const QByteArray &bytes = "cut off")
{
    return runCutOff({QStringLiteral("new"), path, QString::fromUtf8(bytes)});
}

// Writes a file whose name is raw bytes (which need not be UTF-8, so Qt cannot name it) in a folder.
// Qt cannot remove it either: removeRawName takes it away again.
inline bool writeRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

inline void removeRawName(const QString &folder, const QByteArray &name)
{
    ::unlink((QFile::encodeName(folder) + '/' + name).constData());
}

} // namespace TestFiles
