#pragma once

#include "socialrig.h"

#include "actions/desktopactions.h"
#include "actions/petscenecontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "fakeidlesource.h"
#include "testgraph.h"
#include "faketools.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "profile/transfer/profiletransfercontroller.h"
#include "scripteddialogs.h"
#include "tools/localtools.h"
#include "tools/weatherclient.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// The profile transfer among real models of one throw-away data root, built as start-up builds them:
// the data root is the host profile, opened through a profile selection (or only locked), the pet
// life on frozen clocks, the tools with a scripted native layer, scripted dialogs, and a social client
// that talks to no service unless the test gives one made for the fake service. A restart drops the
// controller and the selection and opens both again from what is stored, as the next run would.
class TransferRig
{
public:
    // The social client is made from the preferences' identity by `makeSocial` (empty: one that
    // talks to no service).
    using SocialFactory =
        std::function<std::unique_ptr<PetSocial::SocialClient>(const QString &profileId, const QString &petId)>;

    explicit TransferRig(const SocialFactory &makeSocial = {}, bool withSelection = true)
    {
        preferences = std::make_unique<PreviewPreferences>(root());
        preferences->setSoundEnabled(false);
        const QString profileId = preferences->localProfileID();
        const QString petId = preferences->petInstanceID();
        social = makeSocial ? makeSocial(profileId, petId)
                            : std::make_unique<PetSocial::SocialClient>(root() + QStringLiteral("/social"), profileId,
                                                                        petId, QUrl(QStringLiteral("https://127.0.0.1:9")));
        application = std::make_unique<PreviewApplication>(preferences.get(), QStringLiteral(MIPO_K7_DIR));
        business = std::make_unique<LocalBusiness>(root() + QStringLiteral("/business"), profileId, petId,
                                                   LocalBusiness::Clocks{[] { return 1000.0; }, [] { return 1.7e9; }, false});
        tools = std::make_unique<LocalTools>(root() + QStringLiteral("/tools"), profileId, petId,
                                             std::make_shared<FakeTools>());
        scene = std::make_unique<PetSceneController>(application.get());
        petWindow = std::make_unique<PetWindowController>();
        dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
        actions = std::make_unique<DesktopActions>(application.get(), preferences.get(), &weather, business.get(),
                                                   tools.get(), social.get(), scene.get(), petWindow.get(), dialogs,
                                                   std::make_shared<MipoTest::FakeIdleSource>());
        MipoTest::GraphModels::takeTick(*actions);
        if (withSelection) {
            selection = std::make_unique<PetMigration::ProfileSelection>(root());
            QString error;
            opened = selection->openHost(&error);
            if (!opened)
                qWarning("%s", qPrintable(error));
        } else {
            hostLock = std::make_unique<ProfileWriterLock>(root());
            opened = hostLock->tryLock();
        }
        start();
    }

    ~TransferRig()
    {
        transfer.reset();
        actions.reset();
    }

    QString root() const { return QDir::cleanPath(m_root.path()); }

    // A controller as start-up makes it, on the directory the selection opened.
    void start()
    {
        transfer.reset();
        ProfileWriterLock *lock = selection ? selection->writerLock() : hostLock.get();
        const QString directory = selection ? selection->selectedDirectory() : root();
        transfer = std::make_unique<ProfileTransferController>(directory, preferences.get(), business.get(),
                                                               tools.get(), actions.get(), social.get(), lock, nullptr,
                                                               nullptr, selection.get(), dialogs);
        transfer->setMayLeave([this] { return mayLeave; });
        transfer->setRestart([this] { ++restarts; });
    }

    // The next run: the selection is opened again from what is stored, and a new controller made.
    bool restart()
    {
        transfer.reset();
        selection.reset();
        selection = std::make_unique<PetMigration::ProfileSelection>(root());
        QString error;
        if (!selection->openHost(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        start();
        return true;
    }

    // Saves a core backup of the routed profile through the panel's chooser.
    bool exportTo(const QString &file)
    {
        dialogs->saveAnswer = [file] { return file; };
        transfer->exportLocalBackup();
        return QFileInfo(file).isFile();
    }

    // Previews the backup file through the panel's chooser.
    void preview(const QString &file)
    {
        dialogs->fileAnswer = [file] { return file; };
        transfer->chooseCoreBackup();
    }

    QStringList entries(const QString &folder) const
    {
        return QDir(root() + QLatin1Char('/') + folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    double vitality() const { return business->development().value(QStringLiteral("vitality")).toDouble(); }

    QTemporaryDir m_root;
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PetSocial::SocialClient> social;
    std::unique_ptr<PreviewApplication> application;
    std::unique_ptr<LocalBusiness> business;
    std::unique_ptr<LocalTools> tools;
    // No weather service: the tools are told they may not ask.
    WeatherClient weather{QUrl()};
    std::unique_ptr<PetSceneController> scene;
    std::unique_ptr<PetWindowController> petWindow;
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs;
    std::unique_ptr<DesktopActions> actions;
    std::unique_ptr<PetMigration::ProfileSelection> selection;
    std::unique_ptr<ProfileWriterLock> hostLock;
    std::unique_ptr<ProfileTransferController> transfer;
    bool opened = false;
    bool mayLeave = true;
    int restarts = 0;
};
