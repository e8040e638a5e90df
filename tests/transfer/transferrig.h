#pragma once

#include "socialrig.h"

#include "actions/desktopactions.h"
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "fakeclock.h"
#include "fakeidlesource.h"
#include "faketools.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "transfer/profiletransfercontroller.h"
#include "scripteddialogs.h"
#include "testgraph.h"
#include "tools/localtools.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The profile transfer on the program's object graph of one throw-away data root: the data root is the
// host profile, opened through a profile selection (or only locked), one stepped clock that the test
// leaves alone, the tools with a scripted native layer, scripted dialogs, and a social client that
// talks to no service unless the test gives it the fake service's transport. The controller is made as
// start-up makes it, on the graph's models; a restart drops the controller and the selection and opens
// both again from what is stored, as the next run would.
class TransferRig : public MipoTest::GraphModels
{
public:
    explicit TransferRig(const std::function<void(PetApp::GraphSeams &)> &adjust = {}, bool withSelection = true)
    {
        PetApp::GraphSeams seams = quietSeams(clock.clock(), dialogs, std::make_shared<MipoTest::FakeIdleSource>());
        seams.nativeTools = std::make_shared<FakeTools>();
        if (adjust)
            adjust(seams);
        QVERIFY(build(graph, root(), QStringLiteral(MIPO_K7_DIR), std::move(seams)));
        preferences->setSoundEnabled(false);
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

    QString root() const { return QDir::cleanPath(m_root.path()); }

    // A controller as start-up makes it, on the directory the selection opened.
    void start()
    {
        transfer.reset();
        ProfileWriterLock *lock = selection ? selection->writerLock() : hostLock.get();
        const QString directory = selection ? selection->selectedDirectory() : root();
        transfer = std::make_unique<ProfileTransferController>(directory, preferences, business, tools, actions,
                                                               social, lock, nullptr, journey, selection.get(),
                                                               dialogs);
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
    FakeClock clock{QDateTime::currentMSecsSinceEpoch(), 1000000};
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
    PetApp::ObjectGraph graph;
    std::unique_ptr<PetMigration::ProfileSelection> selection;
    std::unique_ptr<ProfileWriterLock> hostLock;
    std::unique_ptr<ProfileTransferController> transfer;
    bool opened = false;
    bool mayLeave = true;
    int restarts = 0;
};
