/*
 * Builds small tools documents in memory and gives each test a LocalTools bound to a temporary
 * profile folder, a FakeTools native backend and scripted device backends. Each document, website
 * and group gets fresh ids from Identity::newUuid on every call. Profile::start() discards any
 * earlier LocalTools before building a new one, so a test can first write a file with write() and
 * then start, or restart, to see what a new object finds on disk.
 */
#pragma once

// Small tools documents built in the test, and a LocalTools on a throw-away profile folder.
#include "fakedevicebackends.h"
#include "faketools.h"
#include "storage/identity.h"
#include "tools/localtools.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace ToolsFixture {

// path() builds the file name from these two and the owner "guest", which is also document()'s
// default owner.
inline const QString kProfile = QStringLiteral("profile-a");
inline const QString kPet = QStringLiteral("pet-a");

inline QVariantMap room()
{
    return QVariantMap {{QStringLiteral("mode"), QStringLiteral("daylight")},
                        {QStringLiteral("fixedWeather"), QStringLiteral("clear")},
                        {QStringLiteral("fixedPhase"), QStringLiteral("day")},
                        {QStringLiteral("motion"), QStringLiteral("standard")}};
}

inline QVariantMap document(const QVariantList &shortcuts = {}, const QVariantList &groups = {},
                            const QString &owner = QStringLiteral("guest"))
{
    return QVariantMap {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("profile"), kProfile},
        {QStringLiteral("owner"), owner},
        {QStringLiteral("pet"), kPet},
        {QStringLiteral("revision"), Identity::newUuid()},
        {QStringLiteral("shortcuts"), shortcuts},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("room"), room()},
    };
}

// website("x") is an unpinned entry for the default address, with a new id on each call.
inline QVariantMap website(const QString &name, bool pinned = false, const QString &address = QStringLiteral("https://example.org/"))
{
    return QVariantMap {{QStringLiteral("id"), Identity::newUuid()},
                        {QStringLiteral("kind"), QStringLiteral("website")},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("target"), address},
                        {QStringLiteral("pinned"), pinned}};
}

// Takes the map by value and returns the changed copy, so an entry can be varied inline, e.g.
// with(website("a"), "pinned", true), without touching the original.
inline QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    map.insert(key, value);
    return map;
}

inline QVariantMap group(const QString &name)
{
    return QVariantMap {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("name"), name}};
}

// The first `pinned` entries are pinned: websites(3, 2) gives site 0 and site 1 pinned and site 2
// not.
inline QVariantList websites(int count, int pinned = 0)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(website(QStringLiteral("site %1").arg(i), i < pinned));
    return list;
}

// A profile folder with its tools folder; the tools object is made on demand so a test can prepare
// files first, and remade to see what a fresh start finds on disk.
struct Profile
{
    QTemporaryDir temp;
    // Passed to every LocalTools that start() builds, so flags set on it, such as
    // suppressClipboard, keep holding across a restart.
    std::shared_ptr<FakeTools> native = std::make_shared<FakeTools>();
    // The device tasks the tools host reach only these; each tasks object built counts.
    std::shared_ptr<DeviceTest::ScriptedOrganizer> organizer = std::make_shared<DeviceTest::ScriptedOrganizer>();
    std::shared_ptr<DeviceTest::FakeExecutor> executor = std::make_shared<DeviceTest::FakeExecutor>();
    // Raised by the organizer factory in devices(), once for each call of that factory.
    int deviceTasksBuilt = 0;
    std::unique_ptr<LocalTools> tools;

    QString directory() const { return temp.path() + QStringLiteral("/tools"); }
    QString path() const
    {
        return directory() + QStringLiteral("/tools-") + Identity::perPetFileStem(kProfile, QStringLiteral("guest"), kPet)
            + QStringLiteral(".json");
    }
    // Creates the tools folder first, since the temporary folder starts empty; false if either
    // step fails.
    bool write(const QByteArray &bytes) const
    {
        return QDir().mkpath(directory()) && TestFiles::write(path(), bytes);
    }
    bool write(const QVariantMap &document) const { return write(LocalTools::compactJson(document)); }
    QByteArray bytes() const { return TestFiles::read(path()); }
    DeviceBackends devices()
    {
        // Both factories hand out the same shared organizer and executor every time. The lambdas
        // capture this, so the Profile must outlive any LocalTools holding them.
        return {[this] {
                    ++deviceTasksBuilt;
                    return std::shared_ptr<PetDevice::Organizer>(organizer);
                },
                [this] { return std::shared_ptr<PetDevice::ShutdownExecutor>(executor); }};
    }
    LocalTools &start()
    {
        // Resetting first destroys the old LocalTools before the new one is built, so the two
        // never exist side by side on the same folder.
        tools.reset();
        tools = std::make_unique<LocalTools>(directory(), kProfile, kPet, native, devices());
        return *tools;
    }
};

} // namespace ToolsFixture
