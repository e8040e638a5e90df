/*
 * Exercises the core backup package end to end: createCoreBackup builds a package from a profile
 * the fixture writes, writePackage publishes it only against a digest confirmation, and
 * inspectPackage reads a package file back or refuses it with a fixed error text. Each test works
 * in a fresh temporary directory made by init, with the profile under "profile" and outputs under
 * "out", so sources and destinations stay apart unless a row moves them together. Most refusal
 * rows start from the golden guest package, edit its JSON, write it out and compare the exact
 * error text and the directory tree before and after. StateFile fault hooks and a child program
 * killed mid-export cover failures and crashes on the write path.
 */
#include "corebackupfixture.h"

#include "bounddocuments.h"
#include "profile/businessfile.h"
#include "profile/corebackuppackage.h"
#include "profile/profilewriterlock.h"
#include "storage/sha256hex.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/file.h>

#include <stdexcept>

using namespace CoreBackupFixture;

using Mutation = std::function<void(QJsonObject &package)>;
// Registers the mutation type so QTest data rows can carry a function that edits a parsed package
// before it is written back out.
Q_DECLARE_METATYPE(Mutation)
using BoundDocuments::Bound;
// Lets data rows name which format bound a generated business document is made to reach.
Q_DECLARE_METATYPE(BoundDocuments::Bound)

namespace {

// A missing entries member or role gives an empty object, since toObject on a value that is not an
// object yields an empty one.
QJsonObject entry(const QJsonObject &package, const QString &role)
{
    return package.value(u"entries").toObject().value(role).toObject();
}

// QJsonObject members come out as copies, so the entries object is taken out, changed and inserted
// back; editing only the copy would leave the package as it was.
void setEntry(QJsonObject &package, const QString &role, const QJsonObject &value)
{
    QJsonObject entries = package.value(u"entries").toObject();
    entries.insert(role, value);
    package.insert(QStringLiteral("entries"), entries);
}

// An entry whose data, size and digests all describe these bytes.
void carry(QJsonObject &package, const QString &role, const QByteArray &bytes)
{
    QJsonObject changed = entry(package, role);
    changed.insert(QStringLiteral("data"), QString::fromLatin1(bytes.toBase64()));
    changed.insert(QStringLiteral("bytes"), bytes.size());
    changed.insert(QStringLiteral("sha256"), sha256Hex(bytes));
    // Both digests get the new bytes' hash and the original-bytes claim is set, so the entry stays
    // consistent with itself and only the content change is under test.
    changed.insert(QStringLiteral("sourceSha256"), sha256Hex(bytes));
    changed.insert(QStringLiteral("originalBytes"), true);
    setEntry(package, role, changed);
}

// The role's packaged document, changed and carried again.
void changeDocument(QJsonObject &package, const QString &role, const std::function<void(QJsonObject &)> &change)
{
    // Decodes the entry's base64 data and parses it; a payload that is not a JSON object arrives
    // as an empty object, which the change then edits.
    QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromBase64(entry(package, role).value(u"data").toString().toLatin1())).object();
    change(document);
    // Written back in compact form, so the carried bytes can differ in spelling from the packaged
    // ones even if the change edits nothing.
    carry(package, role, QJsonDocument(document).toJson(QJsonDocument::Compact));
}

// Turns the runtime_error that checkCleanAbsolutePath throws into its message and an accepted path
// into an empty string, so data rows compare one string for both outcomes.
QString cleanPathError(const QString &path)
{
    try {
        checkCleanAbsolutePath(path);
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

// QTest runs each private slot as a test; a slot ending in _data supplies the rows of the slot
// with the same name, read back with QFETCH.
class TestCoreBackupPackage : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so no test sees another test's files.
    void init();
    void exportIsTheGoldenPackage();
    void everyRoleSurvivesARoundTrip();
    void absentRolesAreListedMissing();
    void badPackage_data();
    void badPackage();
    void payloadTextCountsNotItsSpelling_data();
    void payloadTextCountsNotItsSpelling();
    void oversizedPackageIsRefusedBeforeParsing();
    void businessRoleBounds_data();
    void businessRoleBounds();
    void exportRefusals_data();
    void exportRefusals();
    void cleanAbsolutePaths_data();
    void cleanAbsolutePaths();
    void killedExportLeavesNothingBehind_data();
    void killedExportLeavesNothingBehind();

private:
    // The profile root and the output folder sit side by side under the same temporary directory,
    // so a destination from outside is never inside the source root unless a row builds it so.
    QString root() const { return m_dir->filePath(QStringLiteral("profile")); }
    // Joins a name under "out", which init creates; writePackage refuses a destination whose
    // parent folder is missing.
    QString outside(const QString &name) const { return m_dir->filePath(QStringLiteral("out/") + name); }

    // Replaced in each init, which destroys the previous test's QTemporaryDir along with its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCoreBackupPackage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Without this folder every destination from outside would be refused for a missing parent.
    QDir().mkpath(m_dir->filePath(QStringLiteral("out")));
}

// Byte for byte what Qt 6.4 wrote for the fixture profile (indented, keys in order, base64 data).
void TestCoreBackupPackage::exportIsTheGoldenPackage()
{
    writeProfile(root());
    QString error;
    const auto package = createCoreBackup(source(root()), &error);
    QVERIFY2(package, qPrintable(error));
    // Read before the optional rewrite, so with MIPO_WRITE_GOLDEN set the comparison below still
    // uses the old bytes and fails on a difference; a later run then compares with the rewritten
    // file.
    const QByteArray golden = dataFile(QStringLiteral("golden/guest-package.json"));
    if (qEnvironmentVariableIsSet("MIPO_WRITE_GOLDEN"))
        TestFiles::write(QStringLiteral(MIPO_TEST_DATA_DIR "/golden/guest-package.json"), package->bytes);
    QCOMPARE(package->bytes, golden);
    // The digest is the SHA-256 hex of the exact package bytes, so any change of spelling changes
    // it.
    QCOMPARE(package->digest(), sha256Hex(golden));
    // The fixture profile yields four files in the summary; the summary leaves out the payload
    // entries themselves.
    QCOMPARE(package->summary.value(u"files").toObject().size(), 4);
    QCOMPARE(package->summary.value(u"permissionsIncluded"), QJsonValue(false));
    QCOMPARE(package->summary.value(u"accountRequiresAuthentication"), QJsonValue(false));
    QVERIFY(!package->summary.contains(u"entries"));
}

// Built, written, read back: each role's packaged bytes arrive unchanged and the preferences and
// journey are the files as they were on disk.
void TestCoreBackupPackage::everyRoleSurvivesARoundTrip()
{
    // Runs once as a guest with an empty owner and once owned by kOwner, each with its own profile
    // folder and output name so the second pass meets none of the first one's files.
    for (const QString &owner : {QString(), kOwner}) {
        const QString profile = root() + (owner.isEmpty() ? QStringLiteral("-guest") : QStringLiteral("-owned"));
        writeProfile(profile, owner);
        QString error;
        const auto built = createCoreBackup(source(profile, owner), &error);
        QVERIFY2(built, qPrintable(error));
        const QString file = outside(owner.isEmpty() ? QStringLiteral("guest.json") : QStringLiteral("owned.json"));
        // The digest passed is the one a caller would have previewed; giving the built package's
        // own digest confirms it.
        QVERIFY2(built->writePackage(file, built->digest(), &error), qPrintable(error));
        const auto inspected = inspectPackage(file, &error);
        QVERIFY2(inspected, qPrintable(error));
        QCOMPARE(inspected->bytes, built->bytes);
        QCOMPARE(inspected->packagePath, file);
        QCOMPARE(inspected->summary, built->summary);
        // Only an owned profile's package asks for account authentication.
        QCOMPARE(inspected->summary.value(u"accountRequiresAuthentication"), QJsonValue(!owner.isEmpty()));
        for (const QString &role : CoreBackup::roles())
            QCOMPARE(inspected->files.value(role), built->files.value(role));
        QCOMPARE(inspected->files.value(QStringLiteral("preferences")), roleBytes(QStringLiteral("preferences"), owner));
        QCOMPARE(inspected->files.value(QStringLiteral("journey")), roleBytes(QStringLiteral("journey"), owner));
        // The business role is packaged as a projection, not as the bytes on disk, so it must
        // differ from the profile's file.
        QVERIFY(inspected->files.value(QStringLiteral("business")) != roleBytes(QStringLiteral("business"), owner));
        // A package obtained by inspection cannot be written again: its digest is refused as a
        // stale confirmation.
        QVERIFY(!inspected->writePackage(outside(QStringLiteral("again.json")), inspected->digest(), &error));
        QCOMPARE(error, QStringLiteral("Invalid/stale snapshot confirmation"));
    }
}

void TestCoreBackupPackage::absentRolesAreListedMissing()
{
    // Only the preferences and tools roles are written, leaving business and journey absent.
    writeProfile(root(), QString(), {QStringLiteral("preferences"), QStringLiteral("tools")});
    QString error;
    const auto package = createCoreBackup(source(root()), &error);
    QVERIFY2(package, qPrintable(error));
    const QJsonObject top = QJsonDocument::fromJson(package->bytes).object();
    // Absent roles are named in the missing array and get no entry, while entries holds exactly
    // the written roles.
    QCOMPARE(top.value(u"missing").toArray(), (QJsonArray{QStringLiteral("business"), QStringLiteral("journey")}));
    QCOMPARE(top.value(u"entries").toObject().keys(), (QStringList{QStringLiteral("preferences"), QStringLiteral("tools")}));
    // The tools file of a guest is named for the owner "guest", the others for the empty owner.
    QVERIFY(rolePath(source(root())).value(QStringLiteral("tools"))
                .endsWith(roleFileId(kProfile, QStringLiteral("guest"), kPet) + QStringLiteral(".json")));
}

void TestCoreBackupPackage::badPackage_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<QString>("expected");
    // Each row pairs a mutation of the golden package with the exact error text inspection must
    // give, an empty text meaning acceptance.
    const auto row = [](const char *name, Mutation mutation, const char *expected) {
        QTest::newRow(name) << mutation << QString::fromLatin1(expected);
    };
    // Builds a mutation that overwrites one member of one role's entry and leaves the rest of the
    // entry as in the golden package.
    const auto entryMember = [](const char *role, const char *key, QJsonValue value) {
        return Mutation([=](QJsonObject &package) {
            QJsonObject changed = entry(package, QString::fromLatin1(role));
            changed.insert(QString::fromLatin1(key), value);
            setEntry(package, QString::fromLatin1(role), changed);
        });
    };
    // Builds a mutation that rewrites only the base64 text of a role's data, so size and digests
    // still describe the golden bytes.
    const auto dataChange = [](const char *role, std::function<QString(QString)> change) {
        return Mutation([=](QJsonObject &package) {
            QJsonObject changed = entry(package, QString::fromLatin1(role));
            changed.insert(QStringLiteral("data"), change(changed.value(u"data").toString()));
            setEntry(package, QString::fromLatin1(role), changed);
        });
    };
    // The unmutated golden package must inspect cleanly, so each refusal below comes from its own
    // mutation.
    row("untouched", [](QJsonObject &) {}, "");
    // Size and digests stay those of the golden bytes, yet the text given is the encoding one, so
    // the base64 spelling is judged before the payload's hash and size.
    row("base64 with a line break", dataChange("journey", [](QString data) { return data.insert(40, u'\n'); }),
        "Noncanonical base64");
    row("base64 without its padding", dataChange("preferences", [](QString data) {
            while (data.endsWith(u'='))
                data.chop(1);
            return data;
        }), "Noncanonical base64");
    row("base64 with a foreign letter", dataChange("journey", [](QString data) { return data.replace(4, 1, u'é'); }),
        "Noncanonical base64");
    // The journey's data ends in "Cg==": "Ch==" decodes to the same byte with an unused bit set.
    row("base64 with bits past its end", dataChange("journey", [](QString data) {
            // chopped(3) drops "g==", turning the ending "Cg==" into "Ch=="; if the golden data no
            // longer ends that way, the data becomes empty.
            return data.endsWith(QStringLiteral("Cg==")) ? data.chopped(3) + QStringLiteral("h==") : QString();
        }), "Noncanonical base64");
    // A hash of other bytes and a size of 7 both break the link between data and entry and share
    // one text.
    row("hash of other bytes", entryMember("tools", "sha256", sha256Hex("other")), "Payload hash/size mismatch");
    row("size of other bytes", entryMember("tools", "bytes", 7), "Payload hash/size mismatch");
    // Zero is refused as a number before any comparison with the payload, so it gets its own text
    // rather than the mismatch one.
    row("size 0", entryMember("tools", "bytes", 0), "Invalid number");
    // Sixty-four capital letters have the right length, yet the digest is refused for its
    // spelling.
    row("digest in capitals", entryMember("tools", "sourceSha256", QString(64, u'A')), "Invalid file digest/encoding");
    row("hex encoding", entryMember("tools", "encoding", QStringLiteral("hex")), "Invalid file digest/encoding");
    row("original claim as text", entryMember("journey", "originalBytes", QStringLiteral("true")), "Invalid boolean");
    // Setting the claim on the tools entry alone, with its data and digests untouched, is refused
    // as false.
    row("false original claim", entryMember("tools", "originalBytes", true), "False original-byte claim");
    // A number in place of the data text is refused with the payload-size text.
    row("data not text", entryMember("journey", "data", 5), "Payload too large");
    // An unknown member in an entry, at the top level or as a role all share one text.
    row("extra entry key", entryMember("journey", "mode", 1), "Unknown field/version; original preserved");
    row("extra top-level key", [](QJsonObject &package) { package.insert(QStringLiteral("notes"), 1); },
        "Unknown field/version; original preserved");
    row("unknown role", [](QJsonObject &package) { setEntry(package, QStringLiteral("notes"), entry(package, QStringLiteral("journey"))); },
        "Unknown field/version; original preserved");
    // Dropping the journey entry without listing it in missing leaves the role manifest
    // incomplete.
    row("missing role", [](QJsonObject &package) {
            QJsonObject entries = package.value(u"entries").toObject();
            entries.remove(QStringLiteral("journey"));
            package.insert(QStringLiteral("entries"), entries);
        }, "Incomplete role manifest");
    // A role both listed as missing and still carried is refused.
    row("listed and carried", [](QJsonObject &package) { package.insert(QStringLiteral("missing"), QJsonArray{QStringLiteral("tools")}); },
        "Invalid missing-role manifest");
    // Four names are refused by the array check itself, before their unknown names are looked at.
    row("four listed", [](QJsonObject &package) {
            package.insert(QStringLiteral("missing"), QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        }, "Invalid array");
    // A package of 64-deep arrays in miniature: more values than a package holds, refused unread.
    row("values past the format", [](QJsonObject &package) {
            // The loop wraps an empty array 63 times and the result goes inside missing; the value
            // count bound is the text given, ahead of any check of what missing holds.
            QJsonArray nested;
            for (int depth = 0; depth < 63; ++depth)
                nested = QJsonArray{nested};
            package.insert(QStringLiteral("missing"), QJsonArray{nested});
        }, "JSON value count exceeds bound");
    // Unlike the missing-journey row, removing preferences gives the missing-field text.
    row("without preferences", [](QJsonObject &package) {
            QJsonObject entries = package.value(u"entries").toObject();
            entries.remove(QStringLiteral("preferences"));
            package.insert(QStringLiteral("entries"), entries);
        }, "Missing field");
    // Both the format name and the version number must match for the package to be read.
    row("another format", [](QJsonObject &package) { package.insert(QStringLiteral("format"), QStringLiteral("pet-mipo.export")); },
        "Unsupported local core backup");
    row("version 2", [](QJsonObject &package) { package.insert(QStringLiteral("version"), 2); }, "Unsupported local core backup");
    // The pet ID in braces is refused as a string, so only its bare spelling is accepted.
    row("pet in braces", [](QJsonObject &package) { package.insert(QStringLiteral("petID"), u'{' + kPet + u'}'); },
        "Invalid string");
    row("owner not of the service", [](QJsonObject &package) { package.insert(QStringLiteral("ownerID"), QStringLiteral("me")); },
        "Invalid service-qualified owner");
    // The fixture's business file keeps its receipt, while packages carry business with the
    // receipt emptied, so a full one is an unsafe projection even with consistent digests.
    row("business with its receipt", [](QJsonObject &package) {
            carry(package, QStringLiteral("business"), dataFile(QStringLiteral("business.json")));
        }, "Unsafe projection in backup");
    // The spaces keep the journey valid JSON but push it past the runtime size limit; carry keeps
    // size and digests consistent so only the limit trips.
    row("journey over its limit", [](QJsonObject &package) {
            carry(package, QStringLiteral("journey"), dataFile(QStringLiteral("journey.json")) + QByteArray(131072, ' '));
        }, "Role exceeds runtime size limit");
    // A journey profile ID other than the package's is a scope mismatch.
    row("journey of another profile", [](QJsonObject &package) {
            package.insert(QStringLiteral("journeyProfileID"), QStringLiteral("99999999-9999-4999-8999-999999999999"));
        }, "Journey scope/version mismatch");
    // A well-formed ID that matches no profile of the fixture, shared by the rows below.
    const QString other = QStringLiteral("99999999-9999-4999-8999-999999999999");
    // Only the preferences document changes, so it and the journey disagree on the host profile.
    row("preferences of another host profile", [other](QJsonObject &package) {
            changeDocument(package, QStringLiteral("preferences"),
                           [other](QJsonObject &preferences) { preferences.insert(QStringLiteral("localProfileID"), other); });
        }, "Journey host profile mismatch");
    // A guest's preferences must belong to the package's pet.
    row("guest preferences of another pet", [other](QJsonObject &package) {
            changeDocument(package, QStringLiteral("preferences"),
                           [other](QJsonObject &preferences) { preferences.insert(QStringLiteral("petInstanceID"), other); });
        }, "Guest backup scope mismatch");
    // Journey and preferences agree on a host profile that is not the guest's own scope.
    row("guest journey and preferences of another profile", [other](QJsonObject &package) {
            package.insert(QStringLiteral("journeyProfileID"), other);
            changeDocument(package, QStringLiteral("preferences"),
                           [other](QJsonObject &preferences) { preferences.insert(QStringLiteral("localProfileID"), other); });
            // The journey's first scope element is set to the same ID, so journey, preferences and
            // journeyProfileID all agree and only the guest scope is left to refuse.
            changeDocument(package, QStringLiteral("journey"), [other](QJsonObject &journey) {
                QJsonArray scope = journey.value(u"scope").toArray();
                scope[0] = other;
                journey.insert(QStringLiteral("scope"), scope);
            });
        }, "Guest backup scope mismatch");
}

// Each fault is refused with its text and no package; nothing is written anywhere.
void TestCoreBackupPackage::badPackage()
{
    QFETCH(Mutation, mutation);
    QFETCH(QString, expected);
    // Every row starts from the golden package parsed afresh, so mutations never stack.
    QJsonObject package = QJsonDocument::fromJson(dataFile(QStringLiteral("golden/guest-package.json"))).object();
    QVERIFY(!package.isEmpty());
    mutation(package);
    const QString file = outside(QStringLiteral("package.json"));
    // Written through QJsonDocument in indented form, so the file's layout can differ from the
    // golden bytes; the untouched row shows inspection accepts that.
    TestFiles::write(file, QJsonDocument(package).toJson(QJsonDocument::Indented));
    // Taken after the package file is written, so any file inspection adds or changes shows up
    // below.
    const auto before = TestFiles::tree(m_dir->path());
    QString error;
    const auto inspected = inspectPackage(file, &error);
    QCOMPARE(error, expected);
    // A package comes back exactly when no error is expected.
    QCOMPARE(bool(inspected), expected.isEmpty());
    QCOMPARE(TestFiles::tree(m_dir->path()), before);
}

void TestCoreBackupPackage::payloadTextCountsNotItsSpelling_data()
{
    QTest::addColumn<QByteArray>("spelling");
    QTest::addColumn<QString>("expected");
    // The journey's data opens with "eyJz"; JSON escapes may spell the same text.
    QTest::newRow("escaped letter") << QByteArray("\\u0065yJz") << QString();
    // Replaces the last of the four characters with an escaped quote, so the decoded text holds a
    // quote, which is not base64.
    QTest::newRow("escaped quote") << QByteArray("eyJ\\\"") << QStringLiteral("Noncanonical base64");
    // The escape decodes to a line break placed before the same four characters.
    QTest::newRow("escaped line break") << QByteArray("\\neyJz") << QStringLiteral("Noncanonical base64");
}

// The payload is the string's text, whatever escapes spell it in the file.
void TestCoreBackupPackage::payloadTextCountsNotItsSpelling()
{
    QFETCH(QByteArray, spelling);
    QFETCH(QString, expected);
    QByteArray bytes = dataFile(QStringLiteral("golden/guest-package.json"));
    // The journey's data text as stored in the golden package, used to find its spelling in the
    // raw bytes.
    const QByteArray journey = QJsonDocument::fromJson(bytes).object().value(u"entries").toObject()
                                   .value(u"journey").toObject().value(u"data").toString().toLatin1();
    QVERIFY(journey.startsWith("eyJz"));
    // Searches the raw file for the data as a quoted string, so the edit changes its spelling in
    // the file and not a parsed copy.
    const qsizetype at = bytes.indexOf("\"" + journey + '"');
    QVERIFY(at > 0);
    // at + 1 skips the opening quote; the four characters replaced are "eyJz".
    bytes.replace(at + 1, 4, spelling);
    const QString file = outside(QStringLiteral("package.json"));
    TestFiles::write(file, bytes);
    QString error;
    const auto inspected = inspectPackage(file, &error);
    QCOMPARE(error, expected);
    QCOMPARE(bool(inspected), expected.isEmpty());
    // An accepted escape must yield exactly the original journey bytes.
    if (inspected)
        QCOMPARE(inspected->files.value(QStringLiteral("journey")), QByteArray::fromBase64(journey));
}

void TestCoreBackupPackage::oversizedPackageIsRefusedBeforeParsing()
{
    const QString file = outside(QStringLiteral("large.json"));
    QByteArray bytes = dataFile(QStringLiteral("golden/guest-package.json"));
    // Pads with trailing spaces, which JSON allows after the document, to one byte over
    // kPackageLimit.
    bytes.append(QByteArray(CoreBackup::kPackageLimit + 1 - bytes.size(), ' '));
    TestFiles::write(file, bytes);
    QString error;
    QVERIFY(!inspectPackage(file, &error));
    // The size is refused before any parsing, so the text is the file check's, not a JSON one.
    QCOMPARE(error, QStringLiteral("Missing, special or oversized file"));
    // One byte fewer is exactly kPackageLimit, which must be accepted, so the limit is inclusive.
    bytes.chop(1);
    TestFiles::write(file, bytes);
    QVERIFY2(inspectPackage(file, &error), qPrintable(error));
}

void TestCoreBackupPackage::businessRoleBounds_data()
{
    QTest::addColumn<Bound>("bound");
    QTest::addColumn<qint64>("reach");
    QTest::addColumn<QString>("expected");
    // Uses BusinessFile's own bounds, so each row reaches a bound exactly or passes it by one, and
    // the error texts come from JsonBounds.
    const JsonBounds &bounds = BusinessFile::kBounds;
    QTest::newRow("depth at the bound") << Bound::Depth << qint64(bounds.depth) << QString();
    QTest::newRow("one level more") << Bound::Depth << qint64(bounds.depth) + 1 << QString::fromLatin1(JsonBounds::kDepthText);
    QTest::newRow("values at the bound") << Bound::Values << bounds.values << QString();
    QTest::newRow("one value more") << Bound::Values << bounds.values + 1 << QString::fromLatin1(JsonBounds::kValuesText);
    QTest::newRow("text at the bound") << Bound::Text << bounds.stringLength << QString();
    QTest::newRow("one character more") << Bound::Text << bounds.stringLength + 1 << QString::fromLatin1(JsonBounds::kStringText);
}

// The business role is read up to each bound of its format and refused one past with the bound's text,
// both by the export, from the profile's file, and by the inspection of a package's bytes: a work
// period's member of a later version, which the rules keep unexamined, fills the file to the bound.
void TestCoreBackupPackage::businessRoleBounds()
{
    QFETCH(Bound, bound);
    QFETCH(qint64, reach);
    QFETCH(QString, expected);
    // As a package carries it: the receipt emptied.
    const QJsonObject business = mutated(dataObject(QStringLiteral("business")), QStringLiteral("receipt"), QStringLiteral("{}"));
    // Builds the business document with a filler value at workPlan.periods.0.later, made so the
    // whole document reaches the row's bound by the row's reach.
    const QByteArray bytes = BoundDocuments::reaching(
        [&business](const QJsonValue &later) {
            // The dotted path is split into segments for withMember.
            return withMember(business, QStringLiteral("workPlan.periods.0.later").split(u'.'), later).toObject();
        },
        bound, reach);
    // An empty result would leave the row untested.
    QVERIFY(!bytes.isEmpty());

    const CoreBackupSource scope = writeProfile(root());
    // Replaces the business file writeProfile wrote, so the export reads the bounded document from
    // disk.
    writeFile(root() + u'/' + rolePath(scope).value(QStringLiteral("business")), bytes);
    QString error;
    const auto built = createCoreBackup(scope, &error);
    // The export must give the same text for these bytes as the inspection below.
    QCOMPARE(error, expected);
    // A package is built only within the bounds; it is then written and read back.
    if (built) {
        const QString file = outside(QStringLiteral("exported.json"));
        QVERIFY2(built->writePackage(file, built->digest(), &error), qPrintable(error));
        const auto inspected = inspectPackage(file, &error);
        QVERIFY2(inspected, qPrintable(error));
        // The projection, written out by the export itself, holds what the file held.
        QCOMPARE(QJsonDocument::fromJson(inspected->files.value(QStringLiteral("business"))).object(),
                 QJsonDocument::fromJson(bytes).object());
    }

    QJsonObject package = QJsonDocument::fromJson(dataFile(QStringLiteral("golden/guest-package.json"))).object();
    // The same bytes carried in the golden package test the inspection path on its own.
    carry(package, QStringLiteral("business"), bytes);
    const QString file = outside(QStringLiteral("package.json"));
    TestFiles::write(file, QJsonDocument(package).toJson(QJsonDocument::Indented));
    const auto inspected = inspectPackage(file, &error);
    QCOMPARE(error, expected);
    QCOMPARE(bool(inspected), expected.isEmpty());
}

void TestCoreBackupPackage::exportRefusals_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    // A pending import is refused both when present at build and when it appears before the write.
    QTest::newRow("pending import at build") << "pending-import-build" << "Pending configuration transaction must be recovered first";
    QTest::newRow("pending import at write") << "pending-import-write" << "Pending configuration transaction must be recovered first";
    QTest::newRow("destination inside the root") << "inside" << "Package must be outside source roots";
    QTest::newRow("destination exists") << "exists" << "Output exists or parent missing";
    QTest::newRow("destination folder missing") << "no-parent" << "Output exists or parent missing";
    QTest::newRow("digest other than previewed") << "digest" << "Invalid/stale snapshot confirmation";
    QTest::newRow("source changed after preview") << "changed" << "Source changed after preview";
    QTest::newRow("preferences removed after preview") << "no-preferences" << "Preferences identity required";
    QTest::newRow("preferences missing at build") << "no-preferences-build" << "Missing, special or oversized file";
    QTest::newRow("role file is a link") << "link" << "Symbolic link/junction rejected";
    QTest::newRow("root below a link") << "linked-root" << "Symbolic link/junction rejected";
    QTest::newRow("root held by another writer") << "busy" << "Source application/scope is busy";
    QTest::newRow("host lock of another folder") << "other-lock" << "Host lock does not own requested directory";
    QTest::newRow("journey elsewhere") << "journey-root" << "Journey root must use host profile lock";
    QTest::newRow("archived without owner") << "archived-guest" << "Archived preferences require account scope";
    QTest::newRow("archived from an unrestored folder") << "archived" << "Archived source must be a verified restored account scope";
    // Fault names with a dash carry the write step and the errno the hook injects.
    QTest::newRow("disk full while writing") << "write-ENOSPC" << "Cannot stage file";
    QTest::newRow("I/O error while writing") << "write-EIO" << "Cannot stage file";
    QTest::newRow("sync fails") << "sync-EIO" << "Cannot stage file";
    QTest::newRow("rename refused") << "commit-EIO" << "Output changed before publish";
}

// Every refusal leaves no package file and no source file changed.
void TestCoreBackupPackage::exportRefusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    // Not const: some rows change the source before the build.
    CoreBackupSource scope = writeProfile(root());
    const QMap<QString, QString> paths = rolePath(scope);
    // A pending-import marker lies next to the tools file.
    const QString pendingImport = root() + u'/' + paths.value(QStringLiteral("tools")) + QStringLiteral(".pending-import");
    const QString preferences = root() + QStringLiteral("/preferences-v1.json");
    QString destination = outside(QStringLiteral("backup.json"));
    std::unique_ptr<ProfileWriterLock> otherLock;
    // Stays null except in the other-lock row, which passes a lock held on another folder as the
    // host lock.
    ProfileWriterLock *hostLock = nullptr;

    // Faults up to the build are set before createCoreBackup; those of the write step after it, so
    // the package is built cleanly first.
    if (fault == u"pending-import-build")
        TestFiles::write(pendingImport, "{}");
    if (fault == u"no-preferences-build")
        QFile::remove(preferences);
    if (fault == u"link") {
        // The journey file is moved outside and a symbolic link to it left in its place, so its
        // content is still reachable and only the link itself is refused.
        const QString journey = root() + u'/' + paths.value(QStringLiteral("journey"));
        QFile::rename(journey, outside(QStringLiteral("journey.json")));
        QFile::link(outside(QStringLiteral("journey.json")), journey);
    }
    if (fault == u"linked-root") {
        // The source is reached through a link to the real root; hostRoot and scopeRoot are then
        // set to the link path itself.
        QFile::link(root(), m_dir->filePath(QStringLiteral("linked")));
        scope = source(m_dir->filePath(QStringLiteral("linked")) + QStringLiteral("/."));
        scope.hostRoot = scope.scopeRoot = m_dir->filePath(QStringLiteral("linked"));
    }
    if (fault == u"busy") {
        // Another ProfileWriterLock held on the same root makes the source busy; otherLock keeps
        // it held until the test ends.
        otherLock = std::make_unique<ProfileWriterLock>(root());
        QVERIFY(otherLock->tryLock());
    }
    if (fault == u"other-lock") {
        otherLock = std::make_unique<ProfileWriterLock>(m_dir->filePath(QStringLiteral("elsewhere")));
        QVERIFY(otherLock->tryLock());
        hostLock = otherLock.get();
    }
    if (fault == u"journey-root")
        scope.journeyRoot = m_dir->filePath(QStringLiteral("out"));
    if (fault == u"archived-guest" || fault == u"archived") {
        scope.archivedPreferences = true;
        scope.ownerID = fault == u"archived" ? kOwner : QString();
    }

    // Taken before the build, so a build refusal can be shown to change nothing in the profile.
    const auto before = TestFiles::tree(root());
    QString error;
    const auto package = createCoreBackup(scope, &error, hostLock);
    if (!package) {
        // A build refusal ends at the checks below: the source is unchanged and no destination
        // exists.
        QCOMPARE(error, expected);
    } else {
        // The previewed digest, replaced only in the digest row.
        QString digest = package->digest();
        if (fault == u"pending-import-write")
            TestFiles::write(pendingImport, "{}");
        if (fault == u"inside")
            destination = root() + QStringLiteral("/business/backup.json");
        if (fault == u"exists")
            TestFiles::write(destination, "mine");
        if (fault == u"no-parent")
            destination = outside(QStringLiteral("missing/backup.json"));
        if (fault == u"digest")
            digest = sha256Hex("previewed");
        if (fault == u"changed")
            TestFiles::write(root() + u'/' + paths.value(QStringLiteral("business")), "{}");
        if (fault == u"no-preferences")
            QFile::remove(preferences);
        // Taken after the write-stage faults, some of which change the source, so the write must
        // leave exactly this state.
        const auto sources = TestFiles::tree(root());
        // A write fault is met by a save file with a name (a file system that cannot keep it unnamed),
        // which must not stay behind either.
        const QMap<QString, StateFile::Step> steps{{QStringLiteral("write"), StateFile::Step::Write},
                                                   {QStringLiteral("sync"), StateFile::Step::Sync},
                                                   {QStringLiteral("commit"), StateFile::Step::Commit}};
        // The text before the first dash: "write-ENOSPC" gives "write"; rows such as "inside" or
        // "no-preferences" give no step in the map, and the hook injects nothing for them.
        const QString step = fault.section(u'-', 0, 0);
        const int errorCode = fault.endsWith(u"ENOSPC") ? ENOSPC : EIO;
        // Returns an errno to inject for a step on the destination, or 0 to let it run: OpenSave
        // fails with EOPNOTSUPP to force a named save file, then the chosen step fails.
        StateFile::ScopedFaultHook hook([&](StateFile::Step at, const QString &path) {
            if (path != destination || !steps.contains(step))
                return 0;
            return at == StateFile::Step::OpenSave ? EOPNOTSUPP : at == steps.value(step) ? errorCode : 0;
        });
        QVERIFY(!package->writePackage(destination, digest, &error, hostLock));
        QCOMPARE(error, expected);
        QCOMPARE(TestFiles::tree(root()), sources);
        // In the exists row the destination holds the test's own file, so only the other rows
        // expect it absent.
        if (fault != u"exists") {
            QVERIFY(!QFileInfo::exists(destination));
            // The output folder must be left empty, with no staged save file behind.
            QCOMPARE(QDir(outside(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
        return;
    }
    QCOMPARE(TestFiles::tree(root()), before);
    QVERIFY(!QFileInfo::exists(destination));
}

void TestCoreBackupPackage::cleanAbsolutePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // A path whose ancestors do not exist yet is accepted, so absence is not itself an error.
    QTest::newRow("not yet there") << "/tmp/mipo-none/a/b.json" << "";
    QTest::newRow("relative") << "tmp/b.json" << "Clean absolute path required";
    QTest::newRow("dot dot") << "/tmp/../tmp/b.json" << "Clean absolute path required";
    QTest::newRow("doubled separator") << "/tmp//b.json" << "Clean absolute path required";
    QTest::newRow("trailing separator") << "/tmp/b/" << "Clean absolute path required";
    QTest::newRow("the root") << "/" << "Clean absolute path required";
    QTest::newRow("NUL") << QStringLiteral("/tmp/a") + QChar(u'\0') << "Clean absolute path required";
    // Relies on /etc/hostname being a regular file, so the path meets an ancestor that is not a
    // directory.
    QTest::newRow("below a file") << "/etc/hostname/b.json" << "Ancestor is not directory";
}

void TestCoreBackupPackage::cleanAbsolutePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(cleanPathError(path), expected);
}

void TestCoreBackupPackage::killedExportLeavesNothingBehind_data()
{
    QTest::addColumn<StateFile::Step>("step");
    // named asks the cutoff program to use a save file with a name; written says whether the
    // package must be complete at the kill.
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("written");
    QTest::newRow("writing") << StateFile::Step::Write << false << false;
    QTest::newRow("syncing") << StateFile::Step::Sync << false << false;
    QTest::newRow("before the rename") << StateFile::Step::Commit << false << false;
    // Killed only after the rename, the package is already whole under its name.
    QTest::newRow("after the rename") << StateFile::Step::AfterRename << false << true;
    QTest::newRow("writing a named save file") << StateFile::Step::Write << true << false;
    QTest::newRow("syncing a named save file") << StateFile::Step::Sync << true << false;
    QTest::newRow("before a named save file's rename") << StateFile::Step::Commit << true << false;
    QTest::newRow("after a named save file's rename") << StateFile::Step::AfterRename << true << true;
}

// An export killed on its way leaves the package whole or not at all. What it left in the chosen folder
// (a save file where the file system cannot keep it unnamed, under the program's own name, and the
// temporary names earlier versions used) is gone after the next export there under any name; a file
// another writer still holds, another user's and another program's are left.
void TestCoreBackupPackage::killedExportLeavesNothingBehind()
{
    QFETCH(StateFile::Step, step);
    QFETCH(bool, named);
    QFETCH(bool, written);
    writeProfile(root());
    const QString destination = outside(QStringLiteral("mipo-core-backup.json"));
    QProcess child;
    // Tells the cutoff program to export the profile to the destination and stop at the given step
    // on that path, with the named flag added when asked.
    QStringList arguments{QStringLiteral("export"), root(), destination, stepName(step), destination, QStringLiteral("1")};
    if (named)
        arguments << QStringLiteral("named");
    child.start(QStringLiteral(MIPO_COREBACKUP_CUTOFF_PROGRAM), arguments);
    QVERIFY(child.waitForFinished(30000));
    // A crash exit shows the child was killed at the step rather than finishing.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QDir folder(outside(QString()));
    const auto names = [&folder] { return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    QString error;
    // Built from the same unchanged profile, so its bytes are what a finished export writes.
    const auto package = createCoreBackup(source(root()), &error);
    QVERIFY2(package, qPrintable(error));
    if (written) {
        QCOMPARE(TestFiles::read(destination), package->bytes);
        QCOMPARE(names(), QStringList{QStringLiteral("mipo-core-backup.json")});
        return;
    }
    QVERIFY(!QFileInfo::exists(destination));
    // Unnamed until complete where the file system allows it: a kill leaves at most the named one, and
    // that under the program's own name, not one made from the package's.
    const QStringList killed = names();
    // With a named save file exactly one leftover remains; otherwise the file system may keep the
    // save file unnamed and nothing remains.
    QVERIFY(named ? killed.size() == 1 : killed.size() <= 1);
    // Each leftover must be ".mipo-write-" plus six letters or digits, the whole name anchored by
    // \A and \z.
    for (const QString &name : killed)
        QVERIFY2(QRegularExpression(QStringLiteral("\\A\\.mipo-write-[A-Za-z0-9]{6}\\z")).match(name).hasMatch(), qPrintable(name));

    const QString next = outside(QStringLiteral("pet-backup.json"));
    // Leftovers under the program's own prefix and under a name made from the package's, as well
    // as another program's file, are planted before the next export.
    QVERIFY(TestFiles::write(outside(QStringLiteral(".mipo-write-Ab12Cd")), "an earlier version's"));
    QVERIFY(TestFiles::write(outside(QStringLiteral(".pet-backup.json.Ab12Cd")), "an earlier version's"));
    QVERIFY(TestFiles::write(outside(QStringLiteral(".notes.txt.Ab12Cd")), "another program's"));
    // Held with a non-blocking exclusive flock, so it counts as a save file another writer still
    // holds and must be left.
    QFile held(outside(QStringLiteral(".mipo-write-Held01")));
    QVERIFY(held.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    // The survivors in the name order entryList gives, each starting with a dot before
    // "pet-backup.json".
    QStringList left{QStringLiteral(".mipo-write-Held01"), QStringLiteral(".notes.txt.Ab12Cd"),
                     QStringLiteral("pet-backup.json")};
    // Only root can give a file to another owner, so that case runs only then.
    if (::geteuid() == 0) {
        QVERIFY(TestFiles::write(outside(QStringLiteral(".mipo-write-Other1")), "another user's"));
        QVERIFY(::chown(QFile::encodeName(outside(QStringLiteral(".mipo-write-Other1"))).constData(), 65534, 65534) == 0);
        left.insert(1, QStringLiteral(".mipo-write-Other1"));
    }
    // The next export under a different name in the same folder clears the program's unheld
    // leftovers and the older-style name, leaving those in left.
    QVERIFY2(package->writePackage(next, package->digest(), &error), qPrintable(error));
    QCOMPARE(TestFiles::read(next), package->bytes);
    QCOMPARE(names(), left);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestCoreBackupPackage)
#include "tst_corebackuppackage.moc"
