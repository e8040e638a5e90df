#pragma once

#include "software/checks/softwareplatform.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The checks both programs make around a software update: clean absolute paths through no link,
// files opened without following links, folders and files of the current user alone, process
// identities, and process start. Each throws std::runtime_error "Windows update handoff rejected".
namespace PetSoftware {

inline constexpr char kHandoffRejected[] = "Windows update handoff rejected";

void requireHandoff(bool condition, const char *message = kHandoffRejected);

// An absolute path with "/" separators, already clean, no backslash or NUL, shorter than 30000
// characters, and no existing entry on the way up to the root a symbolic link. Returns the path.
QString cleanLocalPath(const SoftwarePlatform &platform, const QString &path);
// A root of the update's files (the install base, the data root) as the system names it. Links above it
// (a home folder on another volume) are the system's set-up, as for every store of the program: they are
// followed, so nothing above the root is judged. The root itself and what lies below it pass
// cleanLocalPath, which refuses a link there. Folders from the root up may be missing yet.
QString resolvedRoot(const SoftwarePlatform &platform, const QString &root);
// An existing regular file (exactly one link, at most `largest` bytes) or folder, not a link.
Handle openNoFollow(const SoftwarePlatform &platform, const QString &path, qint64 largest, bool directory);
QByteArray readFileNoFollow(const SoftwarePlatform &platform, const QString &path, qint64 largest);
// readFileNoFollow of a file of the user that nobody else may write to, checked on what was opened.
QByteArray readTrustedFile(const SoftwarePlatform &platform, const QString &path, qint64 largest);
// Lower-case hex SHA-256 of a whole open file, read from its start in 1 MiB pieces.
QString sha256OfHandle(const SoftwarePlatform &platform, const PlatformHandle &file);
// Owned by the current user, and nobody else may write to it.
void requireTrustedOwner(const SoftwarePlatform &platform, const QString &path);
// A regular file with one link in a trusted folder, of the user, made usable by the user alone.
void requirePrivateFile(const SoftwarePlatform &platform, const QString &path);
// Inside an open folder: a regular file with one link, at most `largest` bytes, of the user, that nobody
// else may write to, opened without following a link and checked on what was opened.
Handle openTrustedFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                         qint64 largest);
// openTrustedFileIn, then made usable by the user alone.
Handle openPrivateFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                         qint64 largest);
// The whole of a file opened as openPrivateFileIn opens it.
QByteArray readPrivateFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                             qint64 largest);
// A folder of the user that nobody else may write to, opened once without following a link: what is done
// in it from here on is done in this folder, whatever its path names later.
Handle openPrivateFolder(const SoftwarePlatform &platform, const QString &path);
// The path still names the open folder, and it is still the user's alone.
void requireNamesFolder(const SoftwarePlatform &platform, const QString &path, const PlatformHandle &folder);
// A new folder that only the user may enter.
void createPrivateDirectory(const SoftwarePlatform &platform, const QString &path);

quint32 processUserSid(const SoftwarePlatform &platform, const PlatformHandle &process);
quint64 processCreationTime(const SoftwarePlatform &platform, const PlatformHandle &process);
QString processImagePath(const SoftwarePlatform &platform, const PlatformHandle &process);

// The argument in double quotes; refuses a quote, a NUL or a final backslash.
QString quoteArgument(const QString &text);
// Starts the program file open on `program` in the folder open on `folder`: the file that was opened and
// checked runs, whatever its path names by now. The path is the name the program is given and must be
// clean; it and every argument pass quoteArgument; the program receives the arguments themselves (this
// platform hands a list, not one command line, to the new process).
Handle startProcess(const SoftwarePlatform &platform, const PlatformHandle &program, const QString &programPath,
                    const QStringList &arguments, const PlatformHandle &folder);

} // namespace PetSoftware
