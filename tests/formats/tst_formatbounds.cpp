/*
 * Tests the read limits of each stored format. The first test builds the largest document each
 * format's rules allow. It parses that document with the format's JSON bounds and runs the
 * format's own check, and expects neither to refuse it. The second test builds, for each format,
 * small documents exactly at its value, depth, string and size bounds and one step past each, and
 * compares the parser's refusal text. Helpers turn a thrown runtime_error, or a check's error
 * output, into a string that is empty when the input is accepted.
 */
#include "edgedocuments.h"
#include "journey/relationshipmemorystore.h"
#include "profile/businessfile.h"
#include "profile/journeyfile.h"
#include "profile/preferencesrole.h"
#include "profile/toolsdocument.h"
#include "storage/identity.h"
#include "storage/strictjson.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

// The bounds each format's readers parse with: the largest document its rules allow is read whole and
// passes its check, and a document one past any bound is refused before a tree is built.
namespace {

using namespace EdgeDocuments;

// Holds 508 characters; longId appends four digits to make 512-character ids.
const QString kLongId = QString(508, u'i');

// n is zero padded to four decimal digits, so longId(1) ends in 0001, and every n up to 9999 keeps
// the id at 512 characters.
QString longId(int n)
{
    return kLongId + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
}

// The check a format's readers share, as the text of its refusal (empty when it accepts).
using Check = std::function<QString(const QJsonObject &)>;

// Only std::runtime_error is caught and turned into its message; any other exception leaves the
// test. A run that returns gives the empty text, which means accepted.
template <typename Run>
QString refusal(Run run)
{
    try {
        run();
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
}

// Ids are longId(i) and x steps by 20, so 60 icons span x from 0 to 1180, all at y 800.
QJsonArray icons(int count, int nameLength)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), longId(i)}, {QStringLiteral("name"), QString(nameLength, u'n')},
                                {QStringLiteral("x"), i * 20}, {QStringLiteral("y"), 800}});
    return list;
}

// The pet life's file with every list full, its development record filled to its 65,536 bytes with a
// later version's member: `filler` is that member's value (the most values, or the longest text).
QByteArray fullBusinessFile(const std::function<QJsonValue(qsizetype room)> &filler)
{
    QJsonObject development = edgeDevelopment();
    // The moodHistory member is removed and seen is emptied, so the filler is the only large
    // member added to the record.
    development.remove(QStringLiteral("moodHistory"));
    development.insert(QStringLiteral("seen"), QJsonArray());
    // sizeof counts the literal's closing NUL, so room is one byte less than what remains after
    // the key, colon and comma. If room were 100, the array filler writes 50 zeros in 101 bytes,
    // and the text filler writes 98 x's plus two quotes in 100 bytes.
    const qsizetype room = DevelopmentRecord::kLongestText - compact(development).size() - qsizetype(sizeof("\"later\":,"));
    development.insert(QStringLiteral("later"), filler(room));
    QJsonObject items[3];
    // Each receipt item starts from one of the first three of the same icons, moved to 600, 400,
    // with a 400-character note.
    for (int i = 0; i < 3; ++i)
        items[i] = QJsonObject{{QStringLiteral("original"), icons(60, 255).at(i)},
                               {QStringLiteral("target"), QJsonObject{{QStringLiteral("x"), 600}, {QStringLiteral("y"), 400}}},
                               {QStringLiteral("state"), QStringLiteral("moved")},
                               {QStringLiteral("note"), QString(400, u'n')}};
    QJsonObject document = businessDocument(longId(1), longId(2), development);
    // Sets the owner to the three ids that businessCheck expects, replacing the empty middle
    // entry.
    document.insert(QStringLiteral("owner"), QJsonArray{longId(1), longId(3), longId(2)});
    // Fills the lists: a plan of 5000 periods, 100 off-work times, and 60 icons with 255-character
    // names, repeated in the receipt's before list.
    document.insert(QStringLiteral("workPlan"), fullPlan(5000));
    document.insert(QStringLiteral("offWorkTimes"), offWorkTimes(100));
    document.insert(QStringLiteral("icons"), icons(60, 255));
    document.insert(QStringLiteral("receipt"), QJsonObject{{QStringLiteral("schema"), 1},
                                                           {QStringLiteral("ownerKey"), hash(7)},
                                                           {QStringLiteral("episode"), uuid(7)},
                                                           {QStringLiteral("before"), icons(60, 255)},
                                                           {QStringLiteral("items"), QJsonArray{items[0], items[1], items[2]}}});
    return compact(document);
}

QString businessCheck(const QJsonObject &document)
{
    return refusal([&document] {
        // The expected owner must equal the one fullBusinessFile writes, or the check refuses on
        // owner rather than on bounds.
        BusinessFile::check(document, QJsonArray{longId(1), longId(3), longId(2)}, BusinessFile::backupTexts(),
                            BusinessFile::Reading{.otherTopLevelMembers = false});
    });
}

QByteArray fullJourneyFile()
{
    return compact(journeyDocument(longId(1), longId(2)));
}

QString journeyCheck(const QJsonObject &document)
{
    return refusal([&document] {
        // The expected scope keeps the empty middle entry, as journeyDocument writes it.
        JourneyFile::check(document, QJsonArray{longId(1), QString(), longId(2)}, JourneyFile::backupTexts());
    });
}

// The memory store checks its file when it opens it.
QByteArray fullMemoryStore()
{
    QJsonArray records;
    // Writes kMaximumRecords records with distinct uuid ids, all at the same time.
    for (int i = 0; i < mipo::growth::RelationshipMemoryStore::kMaximumRecords; ++i)
        records.append(QJsonObject{{QStringLiteral("id"), uuid(i)}, {QStringLiteral("kind"), QStringLiteral("movement")},
                                   {QStringLiteral("at"), 1000000000000.0}});
    return compact(QJsonObject{{QStringLiteral("schema"), 1},
                               {QStringLiteral("rules"), 1},
                               {QStringLiteral("scope"), QJsonArray{longId(1), longId(3), longId(2)}},
                               {QStringLiteral("desktopInvitations"), true},
                               {QStringLiteral("records"), records}});
}

QString memoryCheck(const QJsonObject &document)
{
    // The temporary folder is removed when the function returns, after the store has opened the
    // file and reported on it.
    QTemporaryDir folder;
    // The file stem comes from Identity::perPetFileStem for the same three ids that are passed to
    // the store's scope, so the store opens this file.
    const QString path = folder.path() + QStringLiteral("/private-memory/")
        + Identity::perPetFileStem(longId(1), longId(3), longId(2)) + QStringLiteral(".json");
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestFiles::write(path, compact(document));
    const mipo::growth::RelationshipMemoryStore store(folder.path(), mipo::growth::Scope{longId(1), longId(3), longId(2)});
    // A store that is not usable reports its refusal through error().
    return store.usable() ? QString() : store.error();
}

// The tools document with every list full, a bookmark of the most bytes a binding holds, and shareable
// sections filling their 262,144 bytes with the longest schedule they can carry.
QByteArray fullToolsDocument()
{
    QJsonArray groups;
    // Each name is its index followed by 496 CJK characters, so the names differ and take several
    // bytes per character in UTF-8.
    for (int i = 0; i < PortableRules::kMostGroups; ++i)
        groups.append(QJsonObject{{QStringLiteral("id"), uuid(i)}, {QStringLiteral("name"), QStringLiteral("%1").arg(i) + QString(496, u'组')}});
    QJsonArray shortcuts;
    for (int i = 0; i < PortableRules::kMostShortcuts; ++i) {
        // Even shortcuts are websites and odd ones are files.
        const bool website = i % 2 == 0;
        shortcuts.append(QJsonObject{
            {QStringLiteral("id"), uuid(1000 + i)},
            {QStringLiteral("kind"), website ? QStringLiteral("website") : QStringLiteral("file")},
            {QStringLiteral("name"), QString(PortableRules::kLongestName, u'名')},
            {QStringLiteral("target"), website ? QStringLiteral("https://example.com/") + QString(400, u'a') : QStringLiteral("/home/a") + QString(400, u'b')},
            {QStringLiteral("pinned"), i < PortableRules::kMostPinned},
            {QStringLiteral("bookmark"), i == 1 ? QString::fromLatin1(QByteArray(PortableRules::kLongestBookmark, 'b').toBase64()) : QStringLiteral("Ym9vaw==")},
            {QStringLiteral("identity"), QString(PortableRules::kLongestIdentity, u'd')},
            {QStringLiteral("tagColor"), QStringLiteral("gray")},
            {QStringLiteral("groupID"), uuid(i % PortableRules::kMostGroups)}});
    }
    // A work plan whose 1,500 periods and 5,000 dated overrides fit in the shareable sections' bytes.
    const QJsonObject sections{{QStringLiteral("preferences"), fullPreferences()},
                               {QStringLiteral("schedule"), QJsonObject{{QStringLiteral("workPlan"), fullPlan(1500)},
                                                                        {QStringLiteral("legacyTimes"), offWorkTimes(100)}}}};
    QJsonObject document{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("profile"), longId(1)},
        {QStringLiteral("owner"), longId(3)},
        {QStringLiteral("pet"), longId(2)},
        {QStringLiteral("revision"), uuid(5)},
        {QStringLiteral("shortcuts"), shortcuts},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("room"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("weather")},
                                             {QStringLiteral("fixedWeather"), QStringLiteral("fog")},
                                             {QStringLiteral("fixedPhase"), QStringLiteral("night")},
                                             {QStringLiteral("motion"), QStringLiteral("off")},
                                             {QStringLiteral("location"), QJsonObject{{QStringLiteral("name"), QString(60, u'城')},
                                                                                      {QStringLiteral("latitude"), -90},
                                                                                      {QStringLiteral("longitude"), 180}}}}},
    };
    // The shareable sections become top-level members of the document.
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        document.insert(it.key(), it.value());
    return compact(document);
}

QString toolsCheck(const QJsonObject &document)
{
    QString error;
    // The check takes a variant map, so the object is converted first. When check returns false,
    // error holds the text that is returned.
    return ToolsDocument::check(document.toVariantMap(), longId(1), longId(3), longId(2), ToolsDocument::Reading::Local, &error)
        ? QString()
        : error;
}

QByteArray fullPreferencesFile()
{
    return compact(QJsonObject{{QStringLiteral("schemaVersion"), 2},
                               {QStringLiteral("productID"), QStringLiteral("pet-mipo")},
                               {QStringLiteral("flavor"), QStringLiteral("qt-preview")},
                               {QStringLiteral("scope"), QStringLiteral("device-local-preview")},
                               {QStringLiteral("localProfileID"), uuid(1)},
                               {QStringLiteral("petInstanceID"), uuid(2)},
                               {QStringLiteral("scalePercent"), 150},
                               {QStringLiteral("soundEnabled"), true},
                               {QStringLiteral("reduceMotion"), false},
                               {QStringLiteral("waterEnabled"), true},
                               {QStringLiteral("movementEnabled"), false},
                               {QStringLiteral("waterMinutes"), 240},
                               {QStringLiteral("movementMinutes"), 1}});
}

QString preferencesCheck(const QJsonObject &document)
{
    // A refusal from validatePreferencesRole is reported as text only when it is a runtime_error.
    return refusal([&document] { validatePreferencesRole(document); });
}

// Pairs a printable name with a format's bounds; onePastABound_data builds its row names from it.
struct Format
{
    const char *name;
    JsonBounds bounds;
};

// Five formats, each giving eight rows in onePastABound_data.
const Format kFormats[] = {
    {"pet life state file", BusinessFile::kBounds},
    {"journey file", JourneyFile::kBounds},
    {"memory store", mipo::growth::RelationshipMemoryStore::kBounds},
    {"tools document", ToolsDocument::kBounds},
    {"preferences file", PreferencesRole::kBounds},
};

} // namespace

// Registered so that QTest columns can hold Check and JsonBounds values.
Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(JsonBounds)

class FormatBounds : public QObject
{
    Q_OBJECT

private slots:
    void largestLegalDocument_data();
    void largestLegalDocument();
    void onePastABound_data();
    void onePastABound();
};

void FormatBounds::largestLegalDocument_data()
{
    QTest::addColumn<JsonBounds>("bounds");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Check>("check");
    // The array filler holds room / 2 zeros; the text filler holds room − 2 x's, and its quotes
    // bring it to room bytes.
    QTest::newRow("pet life state file, most values") << BusinessFile::kBounds << fullBusinessFile([](qsizetype room) {
        return QJsonArray::fromVariantList(QVariantList(room / 2, 0));
    }) << Check(businessCheck);
    QTest::newRow("pet life state file, longest text") << BusinessFile::kBounds << fullBusinessFile([](qsizetype room) {
        return QString(room - 2, u'x');
    }) << Check(businessCheck);
    QTest::newRow("journey file") << JourneyFile::kBounds << fullJourneyFile() << Check(journeyCheck);
    QTest::newRow("memory store") << mipo::growth::RelationshipMemoryStore::kBounds << fullMemoryStore() << Check(memoryCheck);
    QTest::newRow("tools document") << ToolsDocument::kBounds << fullToolsDocument() << Check(toolsCheck);
    QTest::newRow("preferences file") << PreferencesRole::kBounds << fullPreferencesFile() << Check(preferencesCheck);
}

void FormatBounds::largestLegalDocument()
{
    QFETCH(JsonBounds, bounds);
    QFETCH(QByteArray, bytes);
    QFETCH(Check, check);
    // Parsing first inside refusal turns a throw into a failed comparison that shows its message;
    // the second parse gives the object for the check.
    const QString parsed = refusal([&] { parseStrictJsonObject(bytes, bounds); });
    QCOMPARE(parsed, QString());
    QCOMPARE(check(parseStrictJsonObject(bytes, bounds)), QString());
}

// At each bound a document is read; one value, level, character or byte more and it is refused with
// the bound's text.
void FormatBounds::onePastABound_data()
{
    QTest::addColumn<JsonBounds>("bounds");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    for (const Format &format : kFormats) {
        const JsonBounds &b = format.bounds;
        // {"0":0,"1":0,…} holds the object and its members, none deeper than the shallowest format allows.
        const auto values = [](qint64 count) {
            QByteArray members;
            for (qint64 i = 1; i < count; ++i)
                members += (i > 1 ? ",\"" : "\"") + QByteArray::number(i) + "\":0";
            return '{' + members + '}';
        };
        // levels = 2 gives {"a":[[]]}: levels nested arrays under one member.
        const auto depth = [](int levels) { return "{\"a\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + '}'; };
        // A single member whose string holds length x's.
        const auto text = [](qint64 length) { return "{\"a\":\"" + QByteArray(length, 'x') + "\"}"; };
        // Takes 1 + (bytes − 8) + 6 + 1 bytes, which is exactly bytes. size(20) is a brace, 12
        // spaces, "a":0} and a trailing space. bytes must be at least 8.
        const auto size = [](qsizetype bytes) { return '{' + QByteArray(bytes - 8, ' ') + "\"a\":0}" + ' '; };
        const QString name = QString::fromLatin1(format.name);
        QTest::newRow(qPrintable(name + QStringLiteral(", values at the bound"))) << b << values(b.values) << QString();
        QTest::newRow(qPrintable(name + QStringLiteral(", one value more"))) << b << values(b.values + 1)
                                                                            << QString::fromLatin1(JsonBounds::kValuesText);
        QTest::newRow(qPrintable(name + QStringLiteral(", depth at the bound"))) << b << depth(b.depth) << QString();
        QTest::newRow(qPrintable(name + QStringLiteral(", one level more"))) << b << depth(b.depth + 1)
                                                                            << QString::fromLatin1(JsonBounds::kDepthText);
        QTest::newRow(qPrintable(name + QStringLiteral(", text at the bound"))) << b << text(b.stringLength) << QString();
        QTest::newRow(qPrintable(name + QStringLiteral(", one character more"))) << b << text(b.stringLength + 1)
                                                                                << QString::fromLatin1(JsonBounds::kStringText);
        QTest::newRow(qPrintable(name + QStringLiteral(", size at the bound"))) << b << size(b.size) << QString();
        // The size refusal is compared with this literal text, where the other three bounds use
        // JsonBounds constants.
        QTest::newRow(qPrintable(name + QStringLiteral(", one byte more"))) << b << size(b.size + 1)
                                                                           << QStringLiteral("Invalid payload size");
    }
}

void FormatBounds::onePastABound()
{
    QFETCH(JsonBounds, bounds);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    // ::refusal reaches the helper function, which the fetched local named refusal hides.
    QCOMPARE(::refusal([&] { parseStrictJsonObject(bytes, bounds); }), refusal);
}

// Runs the test class under a main function without a GUI application.
QTEST_GUILESS_MAIN(FormatBounds)
#include "tst_formatbounds.moc"
