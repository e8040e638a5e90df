#pragma once

#include "storage/jsonbounds.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

class ProfileWriterLock;
class StateStore;

namespace PetMigration {

// Chooses the profile directory the program opens: the host root or a managed restored profile.
// Selection changes are written for the next start, always as a compare-and-swap under the host lock.
// The folders from ownFoldersBase (the user's data folder the program's own folders lie in; empty: the
// data root's parent) down to the data root, and those of a restored profile, are the program's alone:
// made 0700, and refused when another user owns one or others may write it; the folders from "/" down
// to ownFoldersBase are refused when another user than root could change them.
class ProfileSelection
{
public:
    explicit ProfileSelection(const QString &dataRoot, const QString &ownFoldersBase = QString());
    ~ProfileSelection();
    ProfileSelection(const ProfileSelection &) = delete;
    ProfileSelection &operator=(const ProfileSelection &) = delete;

    static QString selectorFileName() { return QStringLiteral("profile-selection.json"); }
    static QString schema() { return QStringLiteral("mipo-profile-selection/v1"); }
    static constexpr qint64 maxSelectorBytes = 8192;
    // A selector holds 15 values: four members, two selected identities of four and the original
    // identity of two, one level down.
    static constexpr JsonBounds selectorBounds{.size = maxSelectorBytes, .depth = 2, .values = 16};

    bool openHost(QString *error = nullptr);
    // Why the last openHost refused without opening anything: a folder on the way to the data root or the
    // selected profile that another user could change, a link, one that cannot be opened or made, or the
    // data held by another copy of the program. One line for people; empty otherwise.
    QString refusal() const { return m_refusal; }
    QByteArray snapshot(QString *error = nullptr) const;
    static bool selectorHasBaseline(const QByteArray &bytes);
    bool canReturnToPrevious() const;
    QString createManagedProfile(QString *error = nullptr);
    bool selectRestoredProfile(const QString &directory, const QByteArray &snapshot, QString *error = nullptr);
    bool returnToPrevious(const QByteArray &snapshot, QString *error = nullptr);
    bool recoverDamagedSelection(const QByteArray &snapshot, QString *error = nullptr);

    QString root() const { return m_root; }
    QString selectedDirectory() const { return m_openDirectory; }
    // The lock that covers the selected directory: the restored profile's, else the host's.
    ProfileWriterLock *writerLock() const;
    ProfileWriterLock *hostLock() const { return m_hostLock.get(); }

private:
    void save(const QJsonObject &selection, const QByteArray &expected, bool emptyAcceptable);
    void verifyRestoredProfile(const QJsonObject &entry, bool takeLock, QString *outDirectory);
    QJsonObject hostIdentity() const;
    QString selectorPath() const;
    QString restoredProfilePath(const QString &id) const;
    StateStore selectorStore() const;

    QString m_root;
    QString m_base;
    QString m_refusal;
    QString m_openDirectory;
    QJsonObject m_selection;
    std::unique_ptr<ProfileWriterLock> m_hostLock;
    std::unique_ptr<ProfileWriterLock> m_selectedLock;
};

} // namespace PetMigration
