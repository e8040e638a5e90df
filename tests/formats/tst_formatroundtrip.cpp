/*
 * Round-trips each stored format of the program through its own writers and readers under Qt Test.
 * A Profile owns a temporary profile folder and the ids the stores open with. Each test seeds or
 * creates one store there, lets a data row's lambda write through it and closes it. It then
 * reopens the store and runs the core backup's role check on the file left behind. Builders make
 * shareable, cloud and legacy documents at their edges, verifyStoredTools carries a stored tools
 * file into export, a second profile's import and the cloud whitelist, and the last test chains
 * every store through backup, inspection and restore.
 */
#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "edgedocuments.h"
#include "faketools.h"
#include "journey/companionjourney.h"
#include "migration/legacyconfiguration.h"
#include "migration/legacydevelopment.h"
#include "migration/runtimefiles.h"
#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "profile/preferencesrole.h"
#include "profile/restoredscope.h"
#include "profile/petscale.h"
#include "profile/webaddress.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "testfiles.h"
#include "tools/cloudwhitelist.h"
#include "tools/localtools.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

// Every document the program writes, at the edges of its format's rules and through the program's own
// writers, is accepted by every reader of that format: the model that owns it, the core backup's
// check, export, inspection and restore, the portable configuration and the cloud copy where they apply.
namespace {

using namespace EdgeDocuments;

// One pet's profile folder; the stores are made by the test, one at a time, as the program makes them.
struct Profile
{
    // Removed with its contents when the Profile is destroyed, so each test row starts from an
    // empty folder and leaves nothing behind.
    QTemporaryDir temp;
    // uuid(1) and uuid(2) are the same owner ids the data rows build their seeded business and
    // journey documents with, so a seeded file belongs to the profile that opens it.
    QString profile = uuid(1);
    QString pet = uuid(2);

    // Stores live one level below the temporary folder, which leaves room beside the profile for
    // files such as notes.txt that a shortcut can point to from outside it.
    QString root() const { return temp.path() + QStringLiteral("/profile"); }
    QString folder(const QString &name) const { return root() + u'/' + name; }
    CoreBackupSource source() const
    {
        // Host and scope share one root, and the journey uses the profile id, so the backup sees
        // one local profile holding one pet.
        CoreBackupSource source;
        source.hostRoot = root();
        source.scopeRoot = root();
        source.scopeProfileID = profile;
        source.petID = pet;
        source.journeyProfileID = profile;
        return source;
    }
    // The relative path for a role comes from the same source the core check is given, so seeding
    // and reading touch the very file the check validates.
    QString rolePath(const QString &role) const { return root() + u'/' + ::rolePath(source()).value(role); }
    QByteArray role(const QString &role) const { return TestFiles::read(rolePath(role)); }

    std::unique_ptr<LocalBusiness> business() const
    {
        // Both clocks return fixed values, so repeated runs write the same times; the trailing
        // false is passed as given.
        return std::make_unique<LocalBusiness>(folder(ProfileLayout::kBusinessFolder), profile, pet,
                                               LocalBusiness::Clocks{[] { return 1000.0; }, [] { return kWall; }, false});
    }
    std::unique_ptr<LocalTools> tools() const
    {
        return std::make_unique<LocalTools>(folder(ProfileLayout::kToolsFolder), profile, pet,
                                            std::make_shared<FakeTools>(), DeviceBackends{});
    }
    std::unique_ptr<mipo::growth::CompanionJourney> journey() const
    {
        // The scope's middle member is left empty, and the clocks are fixed like the business
        // clocks.
        return std::make_unique<mipo::growth::CompanionJourney>(
            folder(ProfileLayout::kJourneyFolder), mipo::growth::Scope{profile, QString(), pet},
            mipo::growth::Clocks{[] { return qint64(5000); }, [] { return qint64(kWall); }});
    }
    // The preferences of a profile name it; the other stores take their ids from them.
    bool adoptPreferenceIds()
    {
        // The ids the preferences hold replace the defaults; this must run before any other store
        // is made, so every store opened later, and every seeded document built from these fields,
        // uses them.
        PreviewPreferences preferences(root());
        profile = preferences.localProfileID();
        pet = preferences.petInstanceID();
        return preferences.errorText().isEmpty();
    }
    bool seed(const QString &role, const QByteArray &bytes) const
    {
        // In a fresh profile the role's folder does not exist yet, so it is made before writing;
        // only the write's result is returned.
        QDir().mkpath(QFileInfo(rolePath(role)).absolutePath());
        return TestFiles::write(rolePath(role), bytes);
    }
};

// The core backup's check of one role file: empty when accepted, else its text.
QString coreCheck(const Profile &profile, const QString &role)
{
    // validateRole refuses by throwing; any std::exception's message becomes the returned text, so
    // a QCOMPARE against an empty string prints the reason when a check fails.
    try {
        validateRole(role, profile.role(role), profile.source());
        return QString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

using BusinessWriter = std::function<bool(LocalBusiness &, Profile &)>;
using JourneyWriter = std::function<bool(mipo::growth::CompanionJourney &)>;
using ToolsWriter = std::function<bool(LocalTools &, Profile &)>;
using PreferencesWriter = std::function<bool(PreviewPreferences &)>;
// Takes an address in by one way; empty when it was taken, else that way's refusal.
using AddressPath = std::function<QString(LocalTools &, Profile &, const QString &)>;

// A shareable configuration file at the edges of what it may carry, as another device of the user
// might have written it: addresses without a scheme, a name written as a number, empty period lists.
QJsonObject sharedSections()
{
    // Twenty groups whose names have spaces at both ends plus 480 more characters; i % 2
    // alternates the second uuid argument between neighbouring groups.
    QJsonArray groups;
    QJsonArray items;
    for (int i = 0; i < 20; ++i)
        groups.append(QJsonObject{{QStringLiteral("id"), uuid(3000 + i, i % 2)},
                                  {QStringLiteral("name"), QStringLiteral(" 分组 %1 ").arg(i) + QString(480, u'组')}});
    // A website without a scheme, pinned, in the group made at i = 1, since uuid(3001, true)
    // matches that group's uuid(3001, 1 % 2).
    items.append(QJsonObject{{QStringLiteral("id"), uuid(4000)}, {QStringLiteral("kind"), QStringLiteral("website")},
                             {QStringLiteral("name"), QStringLiteral("站点")}, {QStringLiteral("website"), QStringLiteral("example.com")},
                             {QStringLiteral("pinned"), true}, {QStringLiteral("groupID"), uuid(3001, true)}});
    // The name is the number 5 instead of text, and the address has spaces at both ends and a
    // non-ASCII host, path and query; tagColor is null.
    items.append(QJsonObject{{QStringLiteral("id"), uuid(4001)}, {QStringLiteral("kind"), QStringLiteral("website")},
                             {QStringLiteral("name"), 5}, {QStringLiteral("website"), QStringLiteral("  https://例子.测试/路径?q=一  ")},
                             {QStringLiteral("pinned"), false}, {QStringLiteral("tagColor"), QJsonValue::Null}});
    // One local item per kind, with ids 4111, 4106 and 4104 from the kinds' lengths 11, 6 and 4,
    // so they stay distinct; each has a 500-character name and an empty groupID.
    for (const char *kind : {"application", "folder", "file"})
        items.append(QJsonObject{{QStringLiteral("id"), uuid(4100 + int(qstrlen(kind)))}, {QStringLiteral("kind"), QLatin1String(kind)},
                                 {QStringLiteral("name"), QString(500, u'名')}, {QStringLiteral("pinned"), true},
                                 {QStringLiteral("tagColor"), QStringLiteral("gray")}, {QStringLiteral("groupID"), QString()}});
    QJsonObject plan = fullPlan(1000);
    // The plan gets one date override whose period list is empty.
    plan.insert(QStringLiteral("dateOverrides"), QJsonObject{{QStringLiteral("2024-02-29"), QJsonArray()}});
    return QJsonObject{
        {QStringLiteral("preferences"), fullPreferences()},
        {QStringLiteral("schedule"), QJsonObject{{QStringLiteral("workPlan"), plan}, {QStringLiteral("legacyTimes"), offWorkTimes(100)}}},
        {QStringLiteral("shortcuts"), QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups}}},
    };
}

QByteArray sharedFile(const QJsonObject &sections)
{
    // Wraps the sections in the configuration envelope the import reads: a fixed format name,
    // version 1, a fresh id on each call and the share purpose.
    return compact(QJsonObject{{QStringLiteral("format"), QStringLiteral("pet-mipo.configuration")},
                               {QStringLiteral("version"), 1},
                               {QStringLiteral("id"), Identity::newUuid()},
                               {QStringLiteral("createdAt"), QStringLiteral("2026-01-01T00:00:00Z")},
                               {QStringLiteral("purpose"), QStringLiteral("share")},
                               {QStringLiteral("portable"), sections}});
}

bool acceptAll(const QVariantMap &, const QVariantMap &, QString *)
{
    // Accepts every section and never sets the message, so no hook stops an import made through
    // these tests.
    return true;
}

bool importFile(LocalTools &tools, const QByteArray &bytes)
{
    // The hooks are set before preparing. applyImport is given the id the prepared preview
    // reports, and if preparation fails the && skips applying and false is returned.
    tools.setSectionHooks(acceptAll, acceptAll, acceptAll);
    return tools.prepareImportFile(bytes)
        && tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString());
}

// The shortcuts section of a shared or a cloud copy holding one website.
QJsonObject oneWebsite(const QString &address)
{
    // Only the address varies; the id, kind, name and unpinned state are fixed, and the groups
    // list is empty, so the item belongs to no group.
    const QJsonObject item{{QStringLiteral("id"), uuid(4300, true)}, {QStringLiteral("kind"), QStringLiteral("website")},
                           {QStringLiteral("name"), QStringLiteral("站")}, {QStringLiteral("website"), address},
                           {QStringLiteral("pinned"), false}};
    return QJsonObject{{QStringLiteral("shortcuts"),
                        QJsonObject{{QStringLiteral("items"), QJsonArray{item}}, {QStringLiteral("groups"), QJsonArray()}}}};
}

// A legacy export at the edges of the earlier edition's rules, as its converter reads it.
QJsonObject legacyConfiguration(const QStringList &sites = {QStringLiteral("https://例子.测试/路径"),
                                                            QStringLiteral("http://example.net:8080/a?b=c#d"),
                                                            QStringLiteral("HTTPS://EXAMPLE.ORG/")})
{
    QJsonArray groups;
    // Two hundred groups whose names hold a tab.
    for (int i = 0; i < 200; ++i)
        groups.append(QJsonObject{{QStringLiteral("id"), uuid(6000 + i, true)}, {QStringLiteral("name"), QStringLiteral("组\t%1").arg(i)}});
    QJsonArray shortcuts;
    // One pinned website per site, with a tab in its name, a null tag colour and a group id made
    // without the second uuid argument, naming group i.
    for (int i = 0; i < sites.size(); ++i)
        shortcuts.append(QJsonObject{{QStringLiteral("id"), uuid(7000 + i, true)}, {QStringLiteral("kind"), QStringLiteral("website")},
                                     {QStringLiteral("name"), QStringLiteral("网\t站 %1").arg(i)}, {QStringLiteral("target"), sites.at(i)},
                                     {QStringLiteral("pinned"), true}, {QStringLiteral("tagColor"), QJsonValue::Null},
                                     {QStringLiteral("groupID"), uuid(6000 + i)}});
    // An application shortcut with a 500-character name, a bookmark and a null group.
    shortcuts.append(QJsonObject{{QStringLiteral("id"), uuid(7100)}, {QStringLiteral("kind"), QStringLiteral("application")},
                                 {QStringLiteral("name"), QString(500, u'程')}, {QStringLiteral("target"), QStringLiteral("/Applications/终端.app")},
                                 {QStringLiteral("pinned"), false}, {QStringLiteral("bookmark"), QStringLiteral("Ym9va21hcms=")},
                                 {QStringLiteral("groupID"), QJsonValue::Null}});
    QJsonObject plan = fullPlan(2000);
    // dateOverrides is null here, not absent and not an empty object.
    plan.insert(QStringLiteral("dateOverrides"), QJsonValue::Null);
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("revision"), uuid(8000, true)},
        {QStringLiteral("preferences"), fullPreferences()},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("accessoryLayoutV1"), true},
                     {QStringLiteral("accessoriesCollapsed"), false},
                     {QStringLiteral("room"),
                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("weather")},
                                  {QStringLiteral("fixedWeather"), QStringLiteral("rainstorm")},
                                  {QStringLiteral("fixedPhase"), QStringLiteral("night")},
                                  {QStringLiteral("motion"), QStringLiteral("off")},
                                  {QStringLiteral("usesDeviceLocation"), false},
                                  {QStringLiteral("location"),
                                   QJsonObject{{QStringLiteral("name"), QStringLiteral("城\t") + QString(58, u'市')},
                                               {QStringLiteral("latitude"), -90},
                                               {QStringLiteral("longitude"), 180}}}}}}},
        {QStringLiteral("schedule"), QJsonObject{{QStringLiteral("workPlan"), plan}, {QStringLiteral("legacyTimes"), offWorkTimes(100)}}},
        {QStringLiteral("shortcuts"), shortcuts},
        {QStringLiteral("groups"), groups},
    };
}

QJsonObject legacyDevelopment(const QString &profile, const QString &pet)
{
    QJsonObject record = edgeDevelopment();
    // The edge development record loses its moodHistory and gains 256 seen ids, alternating the
    // second uuid argument, and an owner block.
    record.remove(QStringLiteral("moodHistory"));
    QJsonArray seen;
    for (int i = 0; i < 256; ++i)
        seen.append(uuid(500 + i, i % 2));
    record.insert(QStringLiteral("seen"), seen);
    // The pet id is upper-cased, and the scope is guest, the same scope legacyRuntimeFiles passes
    // to parseLegacyDevelopment.
    record.insert(QStringLiteral("owner"), QJsonObject{{QStringLiteral("petID"), QJsonObject{{QStringLiteral("value"), pet.toUpper()}}},
                                                       {QStringLiteral("localProfile"), QJsonObject{{QStringLiteral("value"), profile}}},
                                                       {QStringLiteral("serviceScope"), QStringLiteral("guest")}});
    return record;
}

// The stored tools document opens, passes the core backup's check, and leaves the device as a shareable
// file, which another profile imports, and as the account's cloud copy.
void verifyStoredTools(const Profile &profile)
{
    const auto tools = profile.tools();
    // The store must open healthy on the stored file before the core check and the exports run.
    QVERIFY2(tools->healthy(), qPrintable(tools->status()));
    QCOMPARE(coreCheck(profile, ProfileLayout::kToolsFolder), QString());

    // The same argument triple is given for the map and the exported text, so both carry the same
    // sections.
    const QVariantMap shared = tools->portableConfiguration(false, false, true);
    const QString exported = tools->exportPortable(false, false, true);
    QVERIFY(!exported.isEmpty());
    // A second Profile has its own temporary folder, so the export is read by a store holding none
    // of the source's data; only preparation is checked and nothing is applied.
    Profile other;
    const auto receiver = other.tools();
    receiver->setSectionHooks(acceptAll, acceptAll, acceptAll);
    QVERIFY2(receiver->prepareImport(exported), qPrintable(receiver->status()));
    // The map form of the portable sections must also pass the cloud whitelist.
    QVERIFY(validateCloudPortableSections(QJsonObject::fromVariantMap(shared)));
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the std::function types as column
// values.
Q_DECLARE_METATYPE(BusinessWriter)
Q_DECLARE_METATYPE(JourneyWriter)
Q_DECLARE_METATYPE(ToolsWriter)
Q_DECLARE_METATYPE(PreferencesWriter)
Q_DECLARE_METATYPE(AddressPath)

class FormatRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void petLifeFile_data();
    void petLifeFile();
    void journeyFile_data();
    void journeyFile();
    void toolsDocument_data();
    void toolsDocument();
    void websiteAddressBound_data();
    void websiteAddressBound();
    void preferencesFile_data();
    void preferencesFile();
    void legacyRuntimeFiles();
    void corePackageOfAFullProfile();
};

void FormatRoundTrip::petLifeFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<BusinessWriter>("write");
    // Changes nothing, so rows using it test only what opening a store leaves, or what it keeps
    // from a seeded file.
    const auto none = [](LocalBusiness &, Profile &) { return true; };

    // An empty stored array means no file is seeded and the store starts new.
    QTest::newRow("new pet") << QByteArray() << BusinessWriter(none);
    QTest::newRow("plan holding 5000 periods, its own keys kept") << QByteArray() << BusinessWriter([](LocalBusiness &business, Profile &) {
        // Both the period object and the plan get a key of their own, note and label, which
        // setWorkPlan must keep in the file.
        QJsonObject plan = fullPlan(5000, QJsonObject{{QStringLiteral("note"), QStringLiteral("mine")}});
        plan.insert(QStringLiteral("label"), QStringLiteral("kept"));
        return business.setWorkPlan(plan.toVariantMap());
    });
    QTest::newRow("100 off-work times, their own keys kept") << QByteArray() << BusinessWriter([](LocalBusiness &business, Profile &) {
        return business.setOffWorkTimes(offWorkTimes(100, QJsonObject{{QStringLiteral("label"), QStringLiteral("home")}}).toVariantList());
    });
    QTest::newRow("shared schedule applied") << QByteArray() << BusinessWriter([](LocalBusiness &business, Profile &) {
        return business.applyPortableSchedule(sharedSections().value(QStringLiteral("schedule")).toObject().toVariantMap());
    });
    QTest::newRow("longest breathing, icon in the desk's corner") << QByteArray() << BusinessWriter([](LocalBusiness &business, Profile &) {
        // Both calls must succeed; the && stops at the first refusal.
        return business.setBreathingMinutes(5) && business.moveSimulationIcon(QStringLiteral("demo-notes"), 1152, 716);
    });
    // What the record keeps as it found it: bounds reached, a member of a later version, ids in
    // either letter case or in braces.
    QTest::newRow("stored development at its edges") << compact(businessDocument(uuid(1), uuid(2), edgeDevelopment())) << BusinessWriter(none);
    // Every version field is set to 1, so the store must migrate the record on opening and still
    // write a file the core check accepts.
    QJsonObject version1 = edgeDevelopment();
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
        version1.insert(QLatin1String(key), 1);
    QTest::newRow("version 1 development migrated") << compact(businessDocument(uuid(1), uuid(2), version1)) << BusinessWriter(none);
}

void FormatRoundTrip::petLifeFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(BusinessWriter, write);
    Profile profile;
    // Seed only when the row gives bytes; otherwise the store creates its own file.
    if (!stored.isEmpty())
        QVERIFY(profile.seed(ProfileLayout::kBusinessFolder, stored));
    {
        // The inner scope destroys the first store before the file is read, so the second instance
        // and the check see only what reached the disk.
        const auto business = profile.business();
        QVERIFY2(business->writable(), qPrintable(business->error()));
        QVERIFY(write(*business, profile));
    }
    // The role file must exist and be non-empty, even after the writer that changes nothing.
    QVERIFY(!profile.role(ProfileLayout::kBusinessFolder).isEmpty());

    // Reopening proves the store accepts its own output, not only the core backup.
    const auto business = profile.business();
    QVERIFY2(business->writable(), qPrintable(business->error()));
    QCOMPARE(coreCheck(profile, ProfileLayout::kBusinessFolder), QString());
}

void FormatRoundTrip::journeyFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<JourneyWriter>("write");
    QTest::newRow("new journey") << QByteArray() << JourneyWriter([](mipo::growth::CompanionJourney &journey) {
        return journey.setInvitationsEnabled(false);
    });
    // The seeded journey uses uuid(1) and uuid(2), the Profile's default ids, so it belongs to the
    // profile that opens it.
    QTest::newRow("stored journey at its edges") << compact(journeyDocument(uuid(1), uuid(2))) << JourneyWriter([](mipo::growth::CompanionJourney &journey) {
        return journey.setPreferences(QStringLiteral("playful"), QStringLiteral("dance"));
    });
    QTest::newRow("memories switched off") << compact(journeyDocument(uuid(1), uuid(2))) << JourneyWriter([](mipo::growth::CompanionJourney &journey) {
        return journey.setMemoryEnabled(false);
    });
}

void FormatRoundTrip::journeyFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(JourneyWriter, write);
    Profile profile;
    if (!stored.isEmpty())
        QVERIFY(profile.seed(ProfileLayout::kJourneyFolder, stored));
    {
        const auto journey = profile.journey();
        QVERIFY2(journey->writable(), qPrintable(journey->error()));
        QVERIFY(write(*journey));
    }
    // Each row makes at least one write, so the journey file must be on disk here.
    QVERIFY(!profile.role(ProfileLayout::kJourneyFolder).isEmpty());

    const auto journey = profile.journey();
    QVERIFY2(journey->writable(), qPrintable(journey->error()));
    QCOMPARE(coreCheck(profile, ProfileLayout::kJourneyFolder), QString());
}

void FormatRoundTrip::toolsDocument_data()
{
    QTest::addColumn<ToolsWriter>("write");
    QTest::newRow("addresses as typed") << ToolsWriter([](LocalTools &tools, Profile &) {
        // Addresses without a scheme, with spaces around them, an upper-case scheme and host, a
        // port and a percent escape; the second call's trailing false is passed as given.
        return tools.addShortcut(QStringLiteral("例子"), QStringLiteral("website"), QStringLiteral("例子.测试/路径?q=一#段"))
            && tools.addShortcut(QStringLiteral(" 端口 "), QStringLiteral("website"), QStringLiteral(" HTTP://Example.COM:8080/a%20b "), false);
    });
    QTest::newRow("address at its length bound") << ToolsWriter([](LocalTools &tools, Profile &) {
        const QString address = QStringLiteral("https://example.com/");
        // The 20-character prefix plus 16,364 a's makes exactly 16,384 characters.
        return tools.addShortcut(QStringLiteral("长"), QStringLiteral("website"), address + QString(16384 - address.size(), u'a'));
    });
    QTest::newRow("names at their bounds, six pinned, local items") << ToolsWriter([](LocalTools &tools, Profile &profile) {
        // A group is saved with an empty id and a name padded with two spaces and a tab; the first
        // listed group's id is then read back for the shortcuts.
        if (!tools.saveGroup(QString(), QStringLiteral("  ") + QString(500, u'组') + QStringLiteral("\t")))
            return false;
        const QString group = tools.groups().value(0).toMap().value(QStringLiteral("id")).toString();
        // The file is made in the temporary folder outside the profile root, so the file shortcut
        // points outside the profile.
        const QString file = profile.temp.filePath(QStringLiteral("notes.txt"));
        if (!TestFiles::write(file, "notes"))
            return false;
        // Six shortcuts are pinned: the long-named website, the file, the folder, and a, b and c.
        return tools.addShortcut(QString(500, u'名'), QStringLiteral("website"), QStringLiteral("example.org"), true, group, QStringLiteral("purple"))
            && tools.addShortcut(QStringLiteral("文件"), QStringLiteral("file"), file, true, group)
            && tools.addShortcut(QStringLiteral("文件夹"), QStringLiteral("folder"), profile.temp.path(), true)
            && tools.addShortcut(QStringLiteral("a"), QStringLiteral("website"), QStringLiteral("a.b"), true)
            && tools.addShortcut(QStringLiteral("b"), QStringLiteral("website"), QStringLiteral("b.c"), true)
            && tools.addShortcut(QStringLiteral("c"), QStringLiteral("website"), QStringLiteral("c.d"), true);
    });
    QTest::newRow("weather place at its bounds") << ToolsWriter([](LocalTools &tools, Profile &) {
        // A 60-character place name with latitude and longitude at their extreme values.
        return tools.setRoom(QStringLiteral("weather"), QStringLiteral("fog"), QStringLiteral("dusk"), QStringLiteral("off"))
            && tools.setWeatherLocation(QString(60, u'城'), -90, 180);
    });
    QTest::newRow("shared configuration imported") << ToolsWriter([](LocalTools &tools, Profile &) {
        return importFile(tools, sharedFile(sharedSections()));
    });
    // The account's cloud copy as its whitelist takes it: ids in upper case, a bare host name.
    QTest::newRow("cloud copy restored") << ToolsWriter([](LocalTools &tools, Profile &) {
        // Group and item ids are made with the second uuid argument set, and the item's groupID
        // names the group carried in the same copy.
        const QJsonObject group{{QStringLiteral("id"), uuid(3100, true)}, {QStringLiteral("name"), QString(500, u'云')}};
        const QJsonObject item{{QStringLiteral("id"), uuid(4200, true)}, {QStringLiteral("kind"), QStringLiteral("website")},
                               {QStringLiteral("name"), QString(500, u'站')}, {QStringLiteral("website"), QStringLiteral("example.net")},
                               {QStringLiteral("pinned"), true}, {QStringLiteral("groupID"), uuid(3100, true)}};
        const QJsonObject sections{{QStringLiteral("shortcuts"), QJsonObject{{QStringLiteral("items"), QJsonArray{item}},
                                                                             {QStringLiteral("groups"), QJsonArray{group}}}}};
        // The whitelist is checked first; if it refuses, the writer returns false and the row
        // fails.
        if (!validateCloudPortableSections(sections))
            return false;
        tools.setSectionHooks(acceptAll, acceptAll, acceptAll);
        // Account restore prepares a preview the way an import does, so the same apply with the
        // preview's id follows.
        return tools.prepareAccountRestore(sections.toVariantMap())
            && tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString());
    });
}

void FormatRoundTrip::toolsDocument()
{
    QFETCH(ToolsWriter, write);
    Profile profile;
    {
        const auto tools = profile.tools();
        // The writer also receives the Profile, so a row can build paths in its temporary folder.
        QVERIFY(write(*tools, profile));
    }
    QVERIFY(!profile.role(ProfileLayout::kToolsFolder).isEmpty());
    // The store was closed above, so verifyStoredTools opens only what reached the disk.
    verifyStoredTools(profile);
}

// An address is kept in the form its rule writes only while that form fits the bound; a longer one is
// refused by every way in, each with its own text for an invalid address, and nothing is stored.
void FormatRoundTrip::websiteAddressBound_data()
{
    QTest::addColumn<AddressPath>("path");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("refusal");

    // Each 例 is written out as nine units: the text itself stays well within the bound, its written
    // form 147,290 units long, exactly 16,384, or one more.
    const QString host = QStringLiteral("https://x.com/");
    // Returns the typed address and its written form: each 例 becomes %E4%BE%8B, nine characters,
    // while each a stays one; host is 14 characters.
    const auto site = [&host](int wide, int narrow) {
        return std::pair{host + QString(wide, u'例') + QString(narrow, u'a'),
                         host + QStringLiteral("%E4%BE%8B").repeated(wide) + QString(narrow, u'a')};
    };
    // The typed text is 14 + 16,364 = 16,378 characters, under the bound, while its written form
    // is 14 + 16,364 × 9 = 147,290.
    const auto reported = site(16364, 0);
    // The written form is 14 + 1,818 × 9 + 8 = 16,384; the next row adds one a for 16,385.
    const auto atBound = site(1818, 8);
    const auto overBound = site(1818, 9);
    // Guards the arithmetic above, so the data function fails if the bound or the host's length no
    // longer match.
    QCOMPARE(atBound.second.size(), WebAddress::kLongest);

    // The editor and the shareable file take the address as typed, white space around it; the cloud
    // copy and the earlier edition hold it written out.
    const AddressPath editor = [](LocalTools &tools, Profile &, const QString &address) {
        // Spaces are added around the address as a user might type it, and on refusal the store's
        // status text is the result.
        return tools.addShortcut(QStringLiteral("站"), QStringLiteral("website"), QStringLiteral("  ") + address + QStringLiteral("  "))
            ? QString() : tools.status();
    };
    const AddressPath sharedImport = [](LocalTools &tools, Profile &, const QString &address) {
        return importFile(tools, sharedFile(oneWebsite(QStringLiteral("  ") + address + QStringLiteral("  ")))) ? QString()
                                                                                                              : tools.status();
    };
    const AddressPath cloudRestore = [](LocalTools &tools, Profile &, const QString &address) {
        const QJsonObject sections = oneWebsite(address);
        // Returns its own marker if the whitelist refuses. Every cloud row expects either an empty
        // text or the store's combined refusal, so the whitelist must accept even the address past
        // the bound, leaving the refusal to the store.
        if (!validateCloudPortableSections(sections))
            return QStringLiteral("cloud whitelist");
        tools.setSectionHooks(acceptAll, acceptAll, acceptAll);
        return tools.prepareAccountRestore(sections.toVariantMap())
                && tools.applyImport(tools.configurationPreview().value(QStringLiteral("id")).toString())
            ? QString() : tools.status();
    };
    const AddressPath legacy = [](LocalTools &, Profile &profile, const QString &address) {
        try {
            // The converter sees the address as the one site of a legacy export; each returned
            // file is written under the profile root, so the second store reads the converted
            // tools file.
            const QJsonObject configuration = PetMigration::parseLegacyConfiguration(legacyConfiguration({address}));
            const PetMigration::FileMap files = PetMigration::buildRuntimeFiles(configuration, QJsonObject(), profile.profile,
                                                                                profile.pet, QString(), false);
            for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
                const QString path = profile.root() + u'/' + it.key();
                // A failed folder or write returns a marker no row expects, so the row fails.
                if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !TestFiles::write(path, it.value()))
                    return QStringLiteral("not written");
            }
            return QString();
        } catch (const std::exception &e) {
            // The converter refuses by throwing, and its message is compared with the row's
            // refusal.
            return QString::fromUtf8(e.what());
        }
    };

    const QString invalid = QStringLiteral("请输入有效的网址。");
    const QString sharedInvalid = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");
    // Each way in, paired with the refusal it must return; the cloud text is the shared text
    // followed by the editor's text in full-width parentheses.
    const struct
    {
        const char *name;
        AddressPath path;
        QString refusal;
    } paths[] = {
        {"editor", editor, invalid},
        {"shared import", sharedImport, sharedInvalid},
        {"cloud restore", cloudRestore, sharedInvalid + QStringLiteral("（") + invalid + QStringLiteral("）")},
        {"earlier edition", legacy, QStringLiteral("Unsafe website URL")},
    };
    // Three rows per way in: short text written out far past the bound, a written form exactly at
    // the bound, and one character past it.
    for (const auto &path : paths) {
        QTest::addRow("%s, short text written out far past the bound", path.name)
            << path.path << reported.first << reported.second << path.refusal;
        // At the bound no refusal is expected, so the written column is what must end up stored.
        QTest::addRow("%s, written out at the bound", path.name) << path.path << atBound.first << atBound.second << QString();
        QTest::addRow("%s, one past the bound", path.name) << path.path << overBound.first << overBound.second << path.refusal;
    }
}

void FormatRoundTrip::websiteAddressBound()
{
    QFETCH(AddressPath, path);
    QFETCH(QString, address);
    QFETCH(QString, written);
    QFETCH(QString, refusal);

    Profile profile;
    {
        // The first store is destroyed before reading back, so the listing reflects what the path
        // left on disk.
        const auto tools = profile.tools();
        QCOMPARE(path(*tools, profile, address), refusal);
    }
    QStringList stored;
    {
        // A fresh store must open healthy after the path, refused or not. Only website targets are
        // collected, so shortcuts of other kinds do not affect the comparison.
        const auto tools = profile.tools();
        QVERIFY2(tools->healthy(), qPrintable(tools->status()));
        for (const QVariant &shortcut : tools->shortcuts()) {
            if (shortcut.toMap().value(QStringLiteral("kind")) == QLatin1String("website"))
                stored.append(shortcut.toMap().value(QStringLiteral("target")).toString());
        }
    }
    // A refused address must leave no website stored at all.
    if (!refusal.isEmpty()) {
        QCOMPARE(stored, QStringList());
        return;
    }
    // An accepted address must be stored exactly once, in its written form and trimmed of the
    // spaces the editor and shared paths added, then go through the whole tools round trip.
    QCOMPARE(stored, QStringList{written});
    verifyStoredTools(profile);
}

void FormatRoundTrip::preferencesFile_data()
{
    QTest::addColumn<PreferencesWriter>("write");
    // Opening without writing must still leave a preferences file that the check and the identity
    // reader accept.
    QTest::newRow("new profile") << PreferencesWriter([](PreviewPreferences &) { return true; });
    QTest::newRow("smallest pet, shortest reminders") << PreferencesWriter([](PreviewPreferences &preferences) {
        // The setters' results are not used; success is judged by reading the scale back, so a
        // value that is not kept fails the row.
        preferences.setScalePercent(PetScale::kSmallestPercent);
        preferences.setWaterMinutes(1);
        preferences.setMovementMinutes(1);
        return preferences.scalePercent() == PetScale::kSmallestPercent;
    });
    QTest::newRow("largest pet, longest reminders") << PreferencesWriter([](PreviewPreferences &preferences) {
        preferences.setScalePercent(PetScale::kLargestPercent);
        preferences.setWaterMinutes(240);
        preferences.setMovementMinutes(240);
        return preferences.scalePercent() == PetScale::kLargestPercent;
    });
    QTest::newRow("shared preferences applied") << PreferencesWriter([](PreviewPreferences &preferences) {
        return preferences.applyPortable(fullPreferences().toVariantMap());
    });
}

void FormatRoundTrip::preferencesFile()
{
    QFETCH(PreferencesWriter, write);
    Profile profile;
    {
        // The inner scope ends the first instance before the file is reopened and checked.
        PreviewPreferences preferences(profile.root());
        QVERIFY(write(preferences));
    }
    const PreviewPreferences preferences(profile.root());
    QVERIFY2(preferences.errorText().isEmpty(), qPrintable(preferences.errorText()));
    QCOMPARE(coreCheck(profile, QStringLiteral("preferences")), QString());
    QString error;
    // preferencesIdentity must find a non-empty identity in the stored bytes and leave the error
    // text empty.
    QVERIFY(!preferencesIdentity(profile.role(QStringLiteral("preferences")), &error).isEmpty());
    QCOMPARE(error, QString());
}

// The converter's runtime files from an earlier edition's export at the edges of its rules.
void FormatRoundTrip::legacyRuntimeFiles()
{
    Profile profile;
    // The export is parsed at its edges, and runtimeSettingsSupported must accept the result
    // before files are built.
    const QJsonObject configuration = PetMigration::parseLegacyConfiguration(legacyConfiguration());
    QString ownerPet;
    // The owner pet the parser finds is reported through ownerPet, which this test does not
    // inspect.
    const QJsonObject development = PetMigration::parseLegacyDevelopment(legacyDevelopment(profile.profile, profile.pet),
                                                                          profile.profile, profile.pet, QStringLiteral("guest"), &ownerPet);
    QVERIFY(PetMigration::runtimeSettingsSupported(configuration));
    const PetMigration::FileMap files =
        PetMigration::buildRuntimeFiles(configuration, development, profile.profile, profile.pet, QString(), true);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QVERIFY(QDir().mkpath(QFileInfo(profile.root() + u'/' + it.key()).absolutePath()));
        QVERIFY(TestFiles::write(profile.root() + u'/' + it.key(), it.value()));
    }

    // Every core backup role except the journey's is checked, so each converted file the check
    // reads must pass validateRole.
    for (const QString &role : CoreBackup::roles()) {
        if (role != ProfileLayout::kJourneyFolder)
            QCOMPARE(coreCheck(profile, role), QString());
    }
    // Each store must then open the converted files.
    const PreviewPreferences preferences(profile.root());
    QVERIFY2(preferences.errorText().isEmpty(), qPrintable(preferences.errorText()));
    const auto business = profile.business();
    QVERIFY2(business->writable(), qPrintable(business->error()));
    const auto tools = profile.tools();
    QVERIFY2(tools->healthy(), qPrintable(tools->status()));
}

// Each store writes its file at the edges of its rules; the export packs them, the inspection reads
// the package, the restore installs it, and each store opens what was restored.
void FormatRoundTrip::corePackageOfAFullProfile()
{
    Profile profile;
    // Ids come from the preferences first, so the seeded documents and every store built
    // afterwards use the preferences' ids.
    QVERIFY(profile.adoptPreferenceIds());
    QVERIFY(profile.seed(ProfileLayout::kBusinessFolder, compact(businessDocument(profile.profile, profile.pet, edgeDevelopment()))));
    {
        const auto business = profile.business();
        QVERIFY2(business->writable(), qPrintable(business->error()));
        QJsonObject plan = fullPlan(5000, QJsonObject{{QStringLiteral("note"), QStringLiteral("mine")}});
        // The seeded edge record is written over with a 5000-period plan and 100 off-work times
        // before the store closes.
        QVERIFY(business->setWorkPlan(plan.toVariantMap()));
        QVERIFY(business->setOffWorkTimes(offWorkTimes(100).toVariantList()));
    }
    {
        const auto tools = profile.tools();
        // The shared configuration is imported first, then one more website, typed without a
        // scheme, is added on top of it.
        QVERIFY(importFile(*tools, sharedFile(sharedSections())));
        QVERIFY(tools->addShortcut(QStringLiteral("例子"), QStringLiteral("website"), QStringLiteral("例子.测试/路径")));
    }
    QVERIFY(profile.seed(ProfileLayout::kJourneyFolder, compact(journeyDocument(profile.profile, profile.pet))));
    // The journey is a temporary destroyed at the end of this statement, before the backup is
    // created.
    QVERIFY(profile.journey()->setPreferences(QStringLiteral("playful"), QStringLiteral("dance")));

    QString error;
    // createCoreBackup sets error when it fails, and its result is tested for truth, so QVERIFY2
    // prints the reason.
    const auto built = createCoreBackup(profile.source(), &error);
    QVERIFY2(built, qPrintable(error));
    const QString path = profile.temp.filePath(QStringLiteral("out/mipo-core-backup.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The package is written with the digest computed at creation, then inspected back from disk;
    // equal digests show the file reads back as written.
    QVERIFY2(built->writePackage(path, built->digest(), &error), qPrintable(error));
    const auto package = inspectPackage(path, &error);
    QVERIFY2(package, qPrintable(error));
    QCOMPARE(package->digest(), built->digest());

    // A fresh folder with the same ids, so the restored scope belongs to the same profile and pet.
    Profile restored;
    restored.profile = profile.profile;
    restored.pet = profile.pet;
    // Restore is given the inspected digest; afterwards the scope's state must read installed with
    // no error.
    QVERIFY2(restoreCoreBackup(*package, restored.root(), package->digest(), &error), qPrintable(error));
    QCOMPARE(inspectRestoredScope(restored.root(), &error).value(u"state").toString(), QStringLiteral("installed"));
    QCOMPARE(error, QString());
    // Each store must then open the restored files.
    const PreviewPreferences preferences(restored.root());
    QVERIFY2(preferences.errorText().isEmpty(), qPrintable(preferences.errorText()));
    const auto business = restored.business();
    QVERIFY2(business->writable(), qPrintable(business->error()));
    const auto tools = restored.tools();
    QVERIFY2(tools->healthy(), qPrintable(tools->status()));
    const auto journey = restored.journey();
    QVERIFY2(journey->writable(), qPrintable(journey->error()));
}

// Runs the private slots in their declared order under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(FormatRoundTrip)
#include "tst_formatroundtrip.moc"
