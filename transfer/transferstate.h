#pragma once

#include "transfer/profiletransfercontroller.h"

#include <QtCore/QPointer>

// The controller's state, shared by its flows and its account routing.
struct ProfileTransferController::Private
{
    std::function<bool()> mayLeave;
    std::function<void()> restart;
    QString profileDirectory;
    QString hostProfileId;
    QString routedSelection;
    QString routedProfileId;
    QString status;
    QString summary;
    QString lastRouteError;
    JourneyController *journey = nullptr;
    PetMigration::ProfileSelection *selection = nullptr;
    QString previewKind;
    QString validatedRecordHash;
    QString validatedGeneration;
    QString pendingRecordHash;
    QString pendingGeneration;
    QString routedRestoredSelection;
    bool restartRequired = false;
    bool canReturnAccount = false;
    QByteArray selectionSnapshot;
    QByteArray deferredRecordBytes;
    QString deferredRecordPath;
    QString previewSource;
    QString previewDigest;
    QString previewGeneration;
    QByteArray previewRecord;
    quint64 requestGeneration = 0;
    quint64 routeCounter = 0;
    bool busy = false;
    bool closing = false;
    bool routeSucceeded = false;
    LocalBusiness *business = nullptr;
    LocalTools *tools = nullptr;
    DesktopActions *desktopActions = nullptr;
    PetSocial::SocialClient *social = nullptr;
    ProfileWriterLock *hostLock = nullptr;
    std::unique_ptr<ProfileWriterLock> routeLock;
    // The journey profile id the journey was last bound to.
    QString journeyProfileId;
    std::shared_ptr<PetApp::DialogProvider> dialogs;
};

namespace ProfileTransfer {

inline constexpr qint64 kRecordLimit = 8192;

// ^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$ in full.
bool isLowerUuid(const QString &text);
// Creates the folder and its missing parents below root, each owner-only and checked: no link, ours.
bool makeOwnerFolder(const QString &root, const QString &path);

} // namespace ProfileTransfer
