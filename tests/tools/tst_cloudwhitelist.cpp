/*
 * Checks validateCloudPortableSections against table rows of preferences, schedule and shortcut
 * sections, and sets it beside LocalTools::validatePortableSections on rows where the two checks
 * answer differently. The helpers in the anonymous namespace build valid JSON sections with fresh
 * UUID ids and let a row change, add or remove one field, so each row tests a single rule.
 * periodsShareOneRunningTotal calls isValidSchedulePeriod directly, because that function carries
 * a count of periods from one call to the next through its second argument.
 */
#include "tools/cloudwhitelist.h"
#include "storage/identity.h"
#include "tools/localtools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Starts from a preferences map the cloud check accepts (the "complete preferences" row),
// overwrites keys from changes and drops removed, e.g. preferences({}, "soundEnabled") lacks that
// switch; the result sits under the "preferences" key.
QJsonObject preferences(const QJsonObject &changes = {}, const QString &removed = QString())
{
    QJsonObject map {{QStringLiteral("waterMinutes"), 45},       {QStringLiteral("movementMinutes"), 60},
                     {QStringLiteral("breathingMinutes"), 3},    {QStringLiteral("petScale"), 1.0},
                     {QStringLiteral("petAssetPack"), QStringLiteral("K7")}, {QStringLiteral("waterEnabled"), true},
                     {QStringLiteral("movementEnabled"), true},  {QStringLiteral("reduceMotion"), false},
                     {QStringLiteral("soundEnabled"), true}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        map.insert(it.key(), it.value());
    map.remove(removed);
    return QJsonObject {{QStringLiteral("preferences"), map}};
}

// Default arguments are evaluated on every call, so each period() without an id gets a new UUID
// and periods(n) has distinct ids.
QJsonObject period(int start = 540, int end = 1080, const QString &id = Identity::newUuid())
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("start"), start}, {QStringLiteral("end"), end},
                        {QStringLiteral("enabled"), true}};
}

QJsonArray periods(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(period());
    return list;
}

QJsonObject offWork(const QString &id = Identity::newUuid())
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("hour"), 18}, {QStringLiteral("minute"), 0},
                        {QStringLiteral("enabled"), true}};
}

// Passing QJsonValue::Undefined leaves workPlan out, while a null QJsonValue stores it as null;
// the "no work plan" and "work plan null" rows rely on this difference. legacyTimes is always
// present.
QJsonObject schedule(const QJsonValue &plan, const QJsonArray &times = {})
{
    QJsonObject map {{QStringLiteral("legacyTimes"), times}};
    if (!plan.isUndefined())
        map.insert(QStringLiteral("workPlan"), plan);
    return QJsonObject {{QStringLiteral("schedule"), map}};
}

// One period on weekdays 2, 3 and 4; keys in extra replace or add to these.
QJsonObject plan(const QJsonObject &extra = {})
{
    QJsonObject map {{QStringLiteral("periods"), periods(1)}, {QStringLiteral("weekdays"), QJsonArray {2, 3, 4}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QJsonObject group(const QString &name, const QString &id = Identity::newUuid())
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

// A website item gets a default "website" address, which extra may replace or set to null.
QJsonObject item(const QString &kind, const QJsonObject &extra = {})
{
    QJsonObject map {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("kind"), kind},
                     {QStringLiteral("name"), QStringLiteral("item")}, {QStringLiteral("pinned"), false}};
    if (kind == QLatin1String("website"))
        map.insert(QStringLiteral("website"), QStringLiteral("https://example.org"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QJsonObject shortcuts(const QJsonArray &items, const QJsonArray &groups = {})
{
    return QJsonObject {{QStringLiteral("shortcuts"),
                         QJsonObject {{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups}}}};
}

} // namespace

// The cloud whitelist, and where it and the local acceptance check answer differently.
class CloudWhitelistTest : public QObject
{
    Q_OBJECT

private slots:
    void whitelist_data();
    void whitelist();
    void periodsShareOneRunningTotal();
    void differencesFromTheLocalCheck_data();
    void differencesFromTheLocalCheck();
};

void CloudWhitelistTest::whitelist_data()
{
    QTest::addColumn<QJsonObject>("sections");
    QTest::addColumn<bool>("accepted");

    // An empty object has no section and is refused, while a shortcuts section with two empty
    // lists is enough to pass.
    QTest::newRow("empty") << QJsonObject() << false;
    QTest::newRow("empty shortcut lists") << shortcuts({}) << true;
    QTest::newRow("other section") << QJsonObject {{QStringLiteral("journey"), QJsonObject()}} << false;
    QTest::newRow("preferences null") << QJsonObject {{QStringLiteral("preferences"), QJsonValue()}} << false;
    QTest::newRow("complete preferences") << preferences() << true;
    // 4 and 4.0 are both refused and 5.0 is accepted, so what counts is the value, however it is
    // written.
    QTest::newRow("breathing 4") << preferences({{QStringLiteral("breathingMinutes"), 4}}) << false;
    QTest::newRow("breathing 4.0") << preferences({{QStringLiteral("breathingMinutes"), 4.0}}) << false;
    QTest::newRow("breathing 5.0") << preferences({{QStringLiteral("breathingMinutes"), 5.0}}) << true;
    QTest::newRow("scale 1.41") << preferences({{QStringLiteral("petScale"), 1.41}}) << false;
    // Types are strict: a number written as text, or a switch given as 1, is refused.
    QTest::newRow("scale as text") << preferences({{QStringLiteral("petScale"), QStringLiteral("1")}}) << false;
    QTest::newRow("switch as 1") << preferences({{QStringLiteral("soundEnabled"), 1}}) << false;
    QTest::newRow("no work plan") << schedule(QJsonValue::Undefined) << true;
    QTest::newRow("work plan null") << schedule(QJsonValue()) << true;
    // Two off-work ids that differ only in letter case count as a repeat.
    QTest::newRow("off-work ids differ in case only")
        << schedule(QJsonValue::Undefined, {offWork(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001")),
                                             offWork(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"))})
        << false;
    QTest::newRow("off-work id in braces")
        << schedule(QJsonValue::Undefined, {offWork(QStringLiteral("{") + Identity::newUuid() + QStringLiteral("}"))}) << false;
    QTest::newRow("nil off-work id") << schedule(QJsonValue::Undefined, {offWork(QStringLiteral("00000000-0000-0000-0000-000000000000"))})
                                     << true;
    QTest::newRow("101 off-work times") << schedule(QJsonValue::Undefined, QJsonArray(QJsonArray::fromVariantList(QVariantList(101))))
                                        << false;
    // Weekly override keys are judged as written: 8 is refused, and so is 01 with its leading
    // zero.
    QTest::newRow("weekly key 8") << schedule(plan({{QStringLiteral("weeklyOverrides"), QJsonObject {{QStringLiteral("8"), periods(1)}}}}))
                                  << false;
    QTest::newRow("weekly key 01") << schedule(plan({{QStringLiteral("weeklyOverrides"), QJsonObject {{QStringLiteral("01"), periods(1)}}}}))
                                   << false;
    // Date keys must be zero-padded and name a real day: the first lacks padding, the second names
    // a day February never has.
    QTest::newRow("date 2024-1-5") << schedule(plan({{QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2024-1-5"), periods(1)}}}}))
                                   << false;
    QTest::newRow("date 2024-02-30") << schedule(plan({{QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2024-02-30"), periods(1)}}}}))
                                     << false;
    // Period ids in one list must differ even when letter case is ignored.
    QTest::newRow("period ids repeat in a list")
        << schedule(plan({{QStringLiteral("periods"), QJsonArray {period(1, 2, QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001")),
                                                                  period(3, 4, QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"))}}}))
        << false;
    QTest::newRow("weekday twice") << schedule(plan({{QStringLiteral("weekdays"), QJsonArray {1, 1}}})) << false;

    // The group id is stored in upper case and the item names it in lower case; the cloud check
    // accepts this, while the second table shows the local check refusing it.
    const QString upper = Identity::newUuid().toUpper();
    QTest::newRow("upper-case group named in lower case")
        << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), upper.toLower()}})}, {group(QStringLiteral("Work"), upper)})
        << true;
    // An empty groupID, or one naming a group that is not in the list, is refused.
    QTest::newRow("empty group id") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), QString()}})})
                                    << false;
    QTest::newRow("group id without groups") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), Identity::newUuid()}})})
                                             << false;
    // Six pinned items are the most accepted; a seventh is refused.
    QJsonArray pins;
    for (int i = 0; i < 7; ++i)
        pins.append(item(QStringLiteral("file"), {{QStringLiteral("pinned"), true}}));
    QTest::newRow("seven pins") << shortcuts(pins) << false;
    pins.removeLast();
    QTest::newRow("six pins") << shortcuts(pins) << true;
    // A bare host without a scheme passes, but a trailing space or an ftp scheme does not.
    QTest::newRow("bare host") << shortcuts({item(QStringLiteral("website"), {{QStringLiteral("website"), QStringLiteral("example.org")}})})
                               << true;
    QTest::newRow("trailing space") << shortcuts({item(QStringLiteral("website"), {{QStringLiteral("website"), QStringLiteral("example.org ")}})})
                                    << false;
    QTest::newRow("ftp") << shortcuts({item(QStringLiteral("website"), {{QStringLiteral("website"), QStringLiteral("ftp://example.org")}})})
                         << false;
    // The address prefix is 20 units long, so adding 16365 gives the 16385 units of the row name.
    QTest::newRow("16385 units") << shortcuts({item(QStringLiteral("website"),
                                                    {{QStringLiteral("website"), QStringLiteral("https://example.org/") + QString(16365, u'a')}})})
                                 << false;
    // A file item may carry a null website but not an address, and an item with a target key is
    // refused.
    QTest::newRow("file with address") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("website"), QStringLiteral("https://a.example")}})})
                                       << false;
    QTest::newRow("file with null address") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("website"), QJsonValue()}})})
                                            << true;
    QTest::newRow("item with target") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("target"), QStringLiteral("/a")}})})
                                      << false;
}

void CloudWhitelistTest::whitelist()
{
    QFETCH(QJsonObject, sections);
    QFETCH(bool, accepted);
    QCOMPARE(validateCloudPortableSections(sections), accepted);
}

// Period ids make 5000 periods larger than the 256 KiB bound of a whole copy, so the running total
// is shown on the period rule itself.
void CloudWhitelistTest::periodsShareOneRunningTotal()
{
    // total carries the periods counted so far: 4000 plus 1000 valid ones gives 5000, an empty
    // list adds nothing, and one more period is refused, so 5000 is the last count allowed.
    int total = 4000;
    QVERIFY(isValidSchedulePeriod(periods(1000), total));
    QCOMPARE(total, 5000);
    QVERIFY(isValidSchedulePeriod(QJsonArray(), total));
    QVERIFY(!isValidSchedulePeriod(periods(1), total));
    // With the total reset, a non-array and a period without an id are each refused.
    total = 0;
    QVERIFY(!isValidSchedulePeriod(QJsonObject(), total));
    QVERIFY(!isValidSchedulePeriod(QJsonArray {QJsonObject {{QStringLiteral("start"), 1}, {QStringLiteral("end"), 2},
                                                             {QStringLiteral("enabled"), true}}},
                                   total));
}

void CloudWhitelistTest::differencesFromTheLocalCheck_data()
{
    QTest::addColumn<QJsonObject>("sections");
    QTest::addColumn<bool>("cloud");
    // The local check's expected error text, empty where it accepts; the cloud column only holds
    // true or false.
    QTest::addColumn<QString>("local");

    const QString M2 = QStringLiteral("偏好包含未知或本机私有字段。");
    const QString M5 = QStringLiteral("当前仅支持已安装的 K7 角色。");
    const QString M15 = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");
    QTest::newRow("preferences without a switch") << preferences({}, QStringLiteral("soundEnabled"))
                                                  << false << QString();
    QTest::newRow("second action pack") << preferences({{QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")}})
                                        << true << M5;
    // 1.255 is no whole percent, yet both checks accept it.
    QTest::newRow("scale of no whole percent") << preferences({{QStringLiteral("petScale"), 1.255}}) << true << QString();
    // No legacyTimes key at all: the cloud check refuses this, the local check accepts it.
    QTest::newRow("schedule without off-work times")
        << QJsonObject {{QStringLiteral("schedule"), QJsonObject {{QStringLiteral("workPlan"), QJsonValue()}}}} << false << QString();
    QTest::newRow("period without id")
        << schedule(plan({{QStringLiteral("periods"), QJsonArray {QJsonObject {{QStringLiteral("start"), 540},
                                                                               {QStringLiteral("end"), 1080},
                                                                               {QStringLiteral("enabled"), true}}}}}))
        << false << QString();
    QTest::newRow("nil off-work id") << schedule(QJsonValue::Undefined, {offWork(QStringLiteral("00000000-0000-0000-0000-000000000000"))})
                                     << true << QStringLiteral("下班时间格式无效。");
    // A braced off-work id is refused by the cloud check and accepted locally.
    QTest::newRow("braced off-work id") << schedule(QJsonValue::Undefined, {offWork(QStringLiteral("{") + Identity::newUuid() + QStringLiteral("}"))})
                                        << false << QString();
    QTest::newRow("repeated group names") << shortcuts({}, {group(QStringLiteral("Work")), group(QStringLiteral("work"))})
                                          << true << M15;
    const QString upper = Identity::newUuid().toUpper();
    QTest::newRow("group id matched ignoring case")
        << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), upper.toLower()}})}, {group(QStringLiteral("Work"), upper)})
        << true << M15;
    QTest::newRow("empty group id") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), QString()}})})
                                    << false << QString();
    // Each code point outside the BMP takes two UTF-16 units, so the name is 1000 units long; the
    // cloud check accepts it and the local check refuses it.
    QString wide;
    for (int i = 0; i < 500; ++i)
        wide += QString::fromUcs4(U"\U0001F431");
    QTest::newRow("500 code points outside the BMP") << shortcuts({}, {group(wide)}) << true << M15;
    QTest::newRow("website with a colon and no scheme")
        << shortcuts({item(QStringLiteral("website"), {{QStringLiteral("website"), QStringLiteral("example.org:8080")}})}) << true
        << M15;
}

void CloudWhitelistTest::differencesFromTheLocalCheck()
{
    QFETCH(QJsonObject, sections);
    QFETCH(bool, cloud);
    QFETCH(QString, local);
    QCOMPARE(validateCloudPortableSections(sections), cloud);
    QString error;
    // The same sections go to the local check as a variant map; it must accept exactly when local
    // is empty, and error must then equal local.
    QCOMPARE(LocalTools::validatePortableSections(sections.toVariantMap(), &error), local.isEmpty());
    QCOMPARE(error, local);
}

// No GUI application is needed, since only JSON checks run.
QTEST_GUILESS_MAIN(CloudWhitelistTest)
#include "tst_cloudwhitelist.moc"
