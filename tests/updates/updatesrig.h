#pragma once

#include "buildsettings.h"
#include "fakereleaseservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"
#include "updates/contentupdatestore.h"
#include "updates/resourcegateway.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

// What a call on the worker thread gave: its value, or the text of what it threw.
template <typename T>
struct Outcome
{
    T value {};
    QString error;
};

// The text of what the call threw; empty when it returned.
inline QString thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Runs work on the pool (the store fetches only off the GUI thread) while this thread serves the
// fake services, and waits for it.
template <typename Work>
auto offGuiThread(QThreadPool &pool, Work work)
{
    using Value = decltype(work());
    QFuture<Outcome<Value>> future = QtConcurrent::run(&pool, [work]() {
        Outcome<Value> outcome;
        try {
            outcome.value = work();
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        return outcome;
    });
    if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 120000))
        return Outcome<Value> {{}, QStringLiteral("<still running>")};
    return future.result();
}

// The settings of a store that trusts the test key, with one validator for both module kinds of the
// program; the empty validator accepts every module.
inline PetUpdates::ContentUpdateStore::Options testStoreOptions(const QString &root, qint64 sequenceFloor,
                                                                PetUpdates::ModuleValidator validator = {})
{
    if (!validator)
        validator = [](const PetUpdates::ContentModule &, PetPlayback::ResourceReader) {};
    PetUpdates::ContentUpdateStore::Options options;
    options.root = root;
    options.publicKey = ReleaseFixture::publicKey();
    options.clientBuild = 11;
    options.sequenceFloor = sequenceFloor;
    options.validators.insert(QStringLiteral("pet.actions"), validator);
    options.validators.insert(QStringLiteral("room.scene"), validator);
    return options;
}

// A release store on a temporary root, the release service faked behind the real release address,
// and a gateway that reaches it through the transport seam. Module validators read every signed
// file through their reader and refuse the modules a test names.
class UpdatesRig
{
public:
    UpdatesRig()
        : service(QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)))
    {
        pool.setMaxThreadCount(1);
    }

    ~UpdatesRig()
    {
        pool.waitForDone();
    }

    bool start()
    {
        if (!temp.isValid() || !service.start())
            return false;
        gateway = std::make_unique<PetUpdates::ResourceGateway>(QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)),
                                                                seams());
        return true;
    }

    PetUpdates::ResourceNetworkSeams seams(int deadlineMs = 30000)
    {
        return {[this] { return static_cast<QNetworkAccessManager *>(service.newNetwork(nullptr)); }, deadlineMs};
    }

    QString root() const { return temp.path() + QStringLiteral("/resource-cache"); }
    QString statePath() const { return root() + QStringLiteral("/state.json"); }
    QString releaseDirectory(const QString &releaseId) const { return root() + QStringLiteral("/releases/") + releaseId; }

    PetUpdates::ContentUpdateStore::Options options()
    {
        return testStoreOptions(root(), 1, [this](const PetUpdates::ContentModule &module, PetPlayback::ResourceReader reader) {
            for (const PetUpdates::ContentFile &file : module.files) {
                const PetPlayback::ReadResult read = reader(file.name, file.bytes);
                if (!read.error.isEmpty())
                    throw std::runtime_error(read.error.toStdString());
            }
            if (refusedModules.contains(module.id))
                throw std::runtime_error("Module content refused");
        });
    }

    PetUpdates::ContentUpdateStore &store()
    {
        if (!m_store)
            m_store = PetUpdates::ContentUpdateStore::open(options());
        return *m_store;
    }
    // A new store object on the same root, as the next task of the program makes.
    void reopen()
    {
        m_store.reset();
        store();
    }

    Outcome<PetUpdates::UpdateResult> update()
    {
        PetUpdates::ContentUpdateStore *opened = &store();
        const std::shared_ptr<const PetUpdates::ResourceSession> session = gateway->session();
        return offGuiThread(pool, [opened, session] { return opened->update(*session); });
    }
    Outcome<PetUpdates::UpdateResult> publish(const ReleaseFixture &release)
    {
        service.offer(release);
        return update();
    }
    // Publishes and activates; the release id, or empty when either failed.
    QString publishAndActivate(const ReleaseFixture &release)
    {
        const Outcome<PetUpdates::UpdateResult> published = publish(release);
        if (!published.error.isEmpty() || published.value.snapshot.isEmpty())
            return QString();
        try {
            store().activate(published.value.snapshot);
        } catch (const std::exception &) {
            return QString();
        }
        return published.value.snapshot.releaseId();
    }

    QJsonObject state() const
    {
        QFile file(statePath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    QStringList releaseEntries() const
    {
        QStringList names = QDir(root() + QStringLiteral("/releases"))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    QString storedFile(const QString &releaseId, const QString &module, const QString &name) const
    {
        return releaseDirectory(releaseId) + QLatin1Char('/') + module + QLatin1Char('/') + name;
    }
    // Flips one bit of a stored file in place: same size, other content.
    static bool damage(const QString &path, qsizetype byte = 0)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return false;
        QByteArray bytes = file.readAll();
        bytes[byte] = char(bytes.at(byte) ^ 0x01);
        return file.seek(0) && file.write(bytes) == bytes.size();
    }
    QStringList stageEntries() const
    {
        return releaseEntries().filter(QRegularExpression(QStringLiteral("^stage-")));
    }
    QStringList leaseEntries() const
    {
        return QDir(root() + QStringLiteral("/.readers"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir temp;
    FakeReleaseService service;
    std::unique_ptr<PetUpdates::ResourceGateway> gateway;
    QThreadPool pool;
    QStringList refusedModules;

private:
    std::unique_ptr<PetUpdates::ContentUpdateStore> m_store;
};

// A small release of one action-pack module and one room module, the bytes varying with a tag.
inline ReleaseFixture smallRelease(qint64 sequence, const QByteArray &tag = QByteArray())
{
    ReleaseFixture release(sequence);
    release.module(QStringLiteral("K7"))
        .file(QStringLiteral("manifest.json"), "{\"pack\":\"K7\"" + tag + "}")
        .file(QStringLiteral("page_01.png"), QByteArray("frame bytes of page one ") + tag)
        .module(QStringLiteral("cozy-room"), QStringLiteral("room.scene"))
        .file(QStringLiteral("scene.json"), "{\"room\":\"cozy\"}");
    return release;
}
