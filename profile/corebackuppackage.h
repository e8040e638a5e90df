#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class ProfileWriterLock;

namespace StateFile {
enum class Status;
}

// What a core backup is built from; also the head of every package.
struct CoreBackupSource
{
    QString hostRoot;         // preferences and journey; the host lock covers it
    QString scopeRoot;        // business and tools; may equal hostRoot
    QString scopeProfileID;   // profile id of the business and tools file ids
    QString ownerID;          // service-qualified owner, empty for a guest
    QString petID;
    QString journeyRoot;      // empty means hostRoot; any other value must equal it
    QString journeyProfileID; // empty means the preferences' localProfileID
    bool archivedPreferences = false; // a restored account scope: its preferences lie under originals/
    QString dataRoot; // links are refused from here down (links above it are the system's); empty: everywhere
};

// One private core backup: the package file's bytes and what they carry, role by role.
struct CoreBackupPackage
{
    CoreBackupSource source;
    QString packagePath; // set for a package read from a file, which can never be written
    QByteArray bytes;
    QMap<QString, QByteArray> sourceFiles; // role -> bytes read from disk when built
    QMap<QString, QByteArray> files;       // role -> packaged bytes
    QJsonObject summary;

    // sha256Hex of bytes.
    QString digest() const;
    // Writes a built package to a new file outside its source roots, after proving that no source
    // file changed since it was built; expectedDigest is what the user saw. Never throws.
    bool writePackage(const QString &destination, const QString &expectedDigest, QString *error = nullptr,
                      ProfileWriterLock *hostLock = nullptr, ProfileWriterLock *scopeLock = nullptr) const;
};

namespace CoreBackup {
inline constexpr qint64 kPackageLimit = 33554432;
const QStringList &roles(); // preferences, business, tools, journey
} // namespace CoreBackup

// Reads and verifies a package file role by role; null with the English text on any fault.
std::unique_ptr<CoreBackupPackage> inspectPackage(const QString &path, QString *error = nullptr);
// Builds a package from a profile's directories under their writer locks (taken here when not given).
std::unique_ptr<CoreBackupPackage> createCoreBackup(const CoreBackupSource &source, QString *error = nullptr,
                                                    ProfileWriterLock *hostLock = nullptr,
                                                    ProfileWriterLock *scopeLock = nullptr);

// The throwing helpers below report faults as std::runtime_error with a short English text.
QMap<QString, QString> rolePath(const CoreBackupSource &source);
QString roleFileId(const QString &profileId, const QString &ownerId, const QString &petId);
int roleSizeLimit(const QString &role);
// The bounds of a role's format, the size limit among them, with which every reading of it is parsed.
JsonBounds roleBounds(const QString &role);
// Checks a role file and returns the bytes a package carries for it (a projection for business
// and tools, the same bytes otherwise).
QByteArray validateRole(const QString &role, const QByteArray &bytes, const CoreBackupSource &source);
QJsonObject fileMapHashes(const QMap<QString, QByteArray> &files);
// The role files of a source as they are on disk now; absent optional roles are left out.
QMap<QString, QByteArray> snapshotSourceRoots(const CoreBackupSource &source);

// Clean and absolute, no link from root down (an empty root: no link among all ancestors).
QString checkCleanAbsolutePath(const QString &path, const QString &root = QString());
QByteArray readFileBounded(const QString &path, qint64 maximum, const QString &root = QString());
// Refuses with readFileBounded's texts when a read did not succeed.
void refuseFileRead(StateFile::Status status);
// Creates the file new so that it appears whole or not at all, replacing nothing. With savePrefix, a
// save file that must have a name is "<savePrefix>XXXXXX" (StateFile::writeNewFile).
void writeNewFileAtomically(const QString &path, const QByteArray &bytes, const QString &root = QString(),
                            const QString &savePrefix = QString());
