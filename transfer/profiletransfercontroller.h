#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

class DesktopActions;
class JourneyController;
class LocalBusiness;
class LocalTools;
class PreviewPreferences;
class ProfileWriterLock;

namespace PetApp {
class DialogProvider;
}
namespace PetMigration {
class ProfileSelection;
}
namespace PetSocial {
class SocialClient;
struct AuthenticatedAccount;
}

// Moves the pet's local data between profiles for QML (context property profileTransfer): a private
// core backup saved to a file and restored into a new profile, an earlier edition's export adopted
// into the signed-in account, a return to the previous copy or profile, and the restart that opens a
// new selection. It also routes every owner switch of DesktopActions to the copy the signed-in
// account has selected. GUI thread only; nothing here throws to QML.
class ProfileTransferController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool previewPending READ previewPending NOTIFY changed)
    Q_PROPERTY(bool adopted READ adopted NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY changed)
    Q_PROPERTY(bool canReturnAccount READ canReturnAccount NOTIFY changed)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY changed)
    Q_PROPERTY(bool canChangeSelection READ canChangeSelection NOTIFY changed)
    Q_PROPERTY(bool canReturnProfile READ canReturnProfile NOTIFY changed)

public:
    using Account = std::shared_ptr<const PetSocial::AuthenticatedAccount>;

    // The collaborators are not owned and must outlive this object; journey and selection may be
    // null. Installs the route hook into the desktop actions, which routes once at once. The file
    // choosers come from dialogs; without one no chooser opens.
    ProfileTransferController(const QString &profileDirectory, PreviewPreferences *preferences, LocalBusiness *business,
                              LocalTools *tools, DesktopActions *desktopActions, PetSocial::SocialClient *social,
                              ProfileWriterLock *hostLock, QObject *parent = nullptr,
                              JourneyController *journey = nullptr,
                              PetMigration::ProfileSelection *selection = nullptr,
                              std::shared_ptr<PetApp::DialogProvider> dialogs = {});
    ~ProfileTransferController() override;

    // Whether the pet may be left now (empty: always), and the hook that ends the run so that the
    // program starts again on the stored selection (empty: nothing happens).
    void setMayLeave(std::function<bool()> mayLeave);
    void setRestart(std::function<void()> restart);

    QString status() const;
    bool busy() const;
    bool previewPending() const;
    bool adopted() const;
    QString summary() const;
    QString previewKind() const;
    bool canReturnAccount() const;
    bool restartRequired() const;
    bool canChangeSelection() const;
    bool canReturnProfile() const;

    Q_INVOKABLE void chooseLegacyDirectory();
    Q_INVOKABLE void confirmLegacy();
    Q_INVOKABLE void cancelPreview();
    Q_INVOKABLE void usePreviousLocal();
    Q_INVOKABLE void exportLocalBackup();
    Q_INVOKABLE void chooseCoreBackup();
    Q_INVOKABLE void confirmCoreBackup();
    Q_INVOKABLE void returnPreviousProfile();
    Q_INVOKABLE void retrySelectedBackup();
    Q_INVOKABLE void restartForSelection();

    // At application quit: every late answer and every action but cancelPreview is refused from now on.
    void shutdown();

    // Bumped by every request, cancel, owner change and shutdown; an answer of an older value is dropped.
    quint64 requestGeneration() const;

    // The account selection record of (owner, pet) in this profile directory.
    QString accountSelectionPath(const QString &owner, const QString &pet) const;
    // The record's bytes; empty when there is none or on error (then with the text).
    QByteArray readAccountSelection(const QString &owner, const QString &pet, QString *error) const;

signals:
    void changed();

private:
    void prepareLegacyDirectory(const QString &directory);
    void showLegacyPreview(quint64 generation, const QString &directory, Account account, const QString &error);
    void applyLegacyAdoption(quint64 generation, Account account, const QString &error);
    void showCoreBackupPreview(const QString &file);
    void applyCoreBackup(quint64 generation, bool accountOwned, Account account, const QString &error);
    bool saveCoreBackup(const QString &file);
    void clearPreview();
    void onOwnerChanged();
    bool isStale(quint64 generation) const;
    void setStatus(const QString &text);

    bool route(const QString &owner, const QString &pet, QString *error);
    bool writeAccountSelection(const QString &owner, const QString &pet, const QString &selected,
                               const QByteArray &expected, QString *error);
    bool writeRecordBytes(const QString &path, const QByteArray &bytes) const;
    bool selectAdoptedProfile(const QString &uuid, const Account &account, QString *error);
    bool recordRestoredCopy(const QString &target, const QString &journeyProfile, const Account &account,
                            QString *error);
    // Whether the adopted copy in directory is installed for (owner, pet); its source profile id.
    bool checkAdoptedCopy(const QString &directory, const QString &owner, const QString &pet, QString *profileId,
                          QString *error) const;
    void startRouteValidation(const QString &recordHash, const QString &generation, quint64 counter,
                              const QString &selected);
    void enableSelectedBackup(const QString &recordHash, const QString &generation, quint64 counter,
                              const QString &selected, const Account &account, const QString &error);
    bool routeValidationApplies(const QString &recordHash, const QString &generation, quint64 counter) const;
    bool hostLockOwned() const;
    // The data root the profile lies in: links are refused from it down.
    QString dataRoot() const;
    // An account's copy in the profile: restored from a core backup, or adopted from earlier data.
    QString accountCopyPath(bool restored, const QString &uuid) const;
    QString accountGeneration() const;

    struct Private;
    std::unique_ptr<Private> d;
};
