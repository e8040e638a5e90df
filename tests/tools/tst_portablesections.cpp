/*
 * Table-driven test of LocalTools::validatePortableSections, which takes a map of sections and
 * returns a verdict plus an error message. Each row pairs a sections map, built by the small
 * helpers below, with the exact message expected, or an empty string when the map must pass. The
 * helpers compose: plan nests a work plan inside schedule, item and offWork take field overrides
 * through patched, and sectionsOfSize pads website addresses until the compact JSON hits a chosen
 * byte count. The sections slot presets the error to a sentinel, so each row checks both the
 * verdict and whether the error was written.
 */
#include "profile/webaddress.h"
#include "storage/identity.h"
#include "tools/localtools.h"

#include <QTest>

namespace {

// Expected messages, compared as exact strings, one per rule the rows exercise; several rules
// share a message, so a row's message tells which stage refused, not which field.
const QString M1 = QStringLiteral("分享配置仅允许偏好、作息和去除本机绑定的快捷方式，最大 256 KB。");
const QString M2 = QStringLiteral("偏好包含未知或本机私有字段。");
const QString M3 = QStringLiteral("偏好开关格式无效。");
const QString M4 = QStringLiteral("缩放范围无效。");
const QString M5 = QStringLiteral("当前仅支持已安装的 K7 角色。");
const QString M6 = QStringLiteral("偏好时间范围无效。");
const QString M7 = QStringLiteral("作息格式无效。");
const QString M8 = QStringLiteral("作息包含未知字段。");
const QString M9 = QStringLiteral("下班时间数量无效。");
const QString M10 = QStringLiteral("下班时间格式无效。");
const QString M11 = QStringLiteral("工作时段无效。");
const QString M12 = QStringLiteral("工作日无效。");
const QString M13 = QStringLiteral("例外作息数量无效。");
const QString M14 = QStringLiteral("例外作息格式无效。");
const QString M15 = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");

// A QVariant holding std::nullptr_t is valid, unlike a default QVariant, so it stands for an
// explicit null value; patched treats a default QVariant as removing the key instead.
const QVariant kNull = QVariant::fromValue(nullptr);

QVariantMap preferences(const QVariantMap &entries)
{
    return QVariantMap {{QStringLiteral("preferences"), entries}};
}

QVariantMap schedule(const QVariant &value)
{
    return QVariantMap {{QStringLiteral("schedule"), value}};
}

// Each period map is identical; the rows treat the numbers as minutes of the day, so the defaults
// are 540 and 1080, an end of 1440 is refused and 1320 to 360 passes as crossing midnight.
QVariantList periods(int count, int start = 540, int end = 1080)
{
    return QVariantList(count, QVariantMap {{QStringLiteral("start"), start}, {QStringLiteral("end"), end},
                                            {QStringLiteral("enabled"), true}});
}

// A work plan with one default period and the given weekdays; extra is laid over it afterwards, so
// a row can replace periods or add override maps, and its keys win because insert overwrites.
QVariantMap plan(const QVariantMap &extra, const QVariantList &days = {2, 3, 4, 5, 6})
{
    QVariantMap map {{QStringLiteral("periods"), periods(1)}, {QStringLiteral("weekdays"), days}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        map.insert(it.key(), it.value());
    return schedule(QVariantMap {{QStringLiteral("workPlan"), map}});
}

// The base with the extra entries set; an invalid value removes its key.
QVariantMap patched(QVariantMap base, const QVariantMap &extra)
{
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // An invalid value is how rows say a field is missing, e.g. offWork with enabled set to
        // QVariant() drops the switch entirely.
        if (it.value().isValid())
            base.insert(it.key(), it.value());
        else
            base.remove(it.key());
    }
    return base;
}

// Each call makes a fresh uuid, so the 101 copies in the count row share one id, while item ids
// differ per call.
QVariantMap offWork(const QVariantMap &extra = {})
{
    return patched({{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("hour"), 18},
                    {QStringLiteral("minute"), 0}, {QStringLiteral("enabled"), true}},
                   extra);
}

QVariantMap item(const QString &kind, const QVariantMap &extra = {})
{
    QVariantMap map {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("kind"), kind},
                     {QStringLiteral("name"), QStringLiteral("item")}, {QStringLiteral("pinned"), false}};
    // Only the website kind gets an address, so a website without one and a file with one each
    // break a single rule.
    if (kind == QLatin1String("website"))
        map.insert(QStringLiteral("website"), QStringLiteral("https://example.org"));
    return patched(map, extra);
}

QVariantMap shortcuts(const QVariantList &items, const QVariantList &groups = {})
{
    // Both lists are always present; a shortcuts map missing them is built inline by its own row.
    return QVariantMap {{QStringLiteral("shortcuts"),
                         QVariantMap {{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups}}}};
}

// Shortcut sections whose compact form is exactly `size` bytes: websites whose addresses each stay
// within the address bound.
QVariantMap sectionsOfSize(qsizetype size)
{
    const QString host = QStringLiteral("https://example.org/");
    // How many characters each address can grow by before passing WebAddress::kLongest.
    const qsizetype room = WebAddress::kLongest - host.size();
    QVariantList sites;
    // Builds size / room + 1 sites, so their total room exceeds size and therefore the remaining
    // bytes; with room 100 and size 250 this gives three sites.
    for (qsizetype i = 0; i <= size / room; ++i)
        sites.append(item(QStringLiteral("website"), {{QStringLiteral("website"), host}}));
    // Bytes still missing once the unpadded sites are serialized; each appended 'a' adds one byte
    // to the compact JSON.
    qsizetype rest = size - LocalTools::compactJson(shortcuts(sites)).size();
    for (QVariant &site : sites) {
        // Sites are filled in order up to room each: with room 100 and rest 230 the first two take
        // 100, the third takes 30, and any later site takes 0.
        const qsizetype extra = std::min(rest, room);
        site = patched(site.toMap(), {{QStringLiteral("website"), host + QString(extra, u'a')}});
        rest -= extra;
    }
    const QVariantMap sections = shortcuts(sites);
    // Q_ASSERT only fires in debug builds; a release build would hand a wrong-sized map to the
    // size rows without notice.
    Q_ASSERT(LocalTools::compactJson(sections).size() == size);
    return sections;
}

} // namespace

// The one gate of the shareable configuration: every rule in its order, with its message.
class PortableSectionsTest : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
};

// Rows run in the order of the checks: size and section names, then preferences, schedule, work
// plan and shortcuts.
void PortableSectionsTest::sections_data()
{
    QTest::addColumn<QVariantMap>("sections");
    QTest::addColumn<QString>("message");

    // An empty map and a map with only an unknown section both fail, while each row holding just
    // preferences, schedule or shortcuts passes even when that section is empty.
    QTest::newRow("empty") << QVariantMap() << M1;
    QTest::newRow("other section") << QVariantMap {{QStringLiteral("journey"), QVariantMap()}} << M1;
    // The size limit is inclusive: exactly maxSharedBytes of compact JSON passes, one byte more
    // fails with the same message as an unknown section.
    QTest::newRow("exactly 256 KiB") << sectionsOfSize(LocalTools::maxSharedBytes) << "";
    QTest::newRow("one byte more") << sectionsOfSize(LocalTools::maxSharedBytes + 1) << M1;
    QTest::newRow("empty preferences") << preferences({}) << "";
    QTest::newRow("empty schedule") << schedule(QVariantMap()) << "";
    QTest::newRow("empty shortcut lists") << shortcuts({}) << "";

    // A null preferences value reports the unknown-field message, not a format one; compare the
    // null work plan, which passes.
    QTest::newRow("preferences null") << QVariantMap {{QStringLiteral("preferences"), kNull}} << M2;
    QTest::newRow("private preference") << preferences({{QStringLiteral("petSize"), 1}}) << M2;
    // Switches must be real booleans: the integer 1 is refused.
    QTest::newRow("switch as 1") << preferences({{QStringLiteral("soundEnabled"), 1}}) << M3;
    // The scale bound 1.4 is inclusive; 1.41 and a numeric string both fail.
    QTest::newRow("scale 1.4") << preferences({{QStringLiteral("petScale"), 1.4}}) << "";
    QTest::newRow("scale 1.41") << preferences({{QStringLiteral("petScale"), 1.41}}) << M4;
    QTest::newRow("scale as text") << preferences({{QStringLiteral("petScale"), QStringLiteral("1.0")}}) << M4;
    // Both values are faulty, yet the scale message is expected: QVariantMap iterates in key
    // order, and petScale sorts before waterMinutes.
    QTest::newRow("smallest key decides") << preferences({{QStringLiteral("petScale"), 2}, {QStringLiteral("waterMinutes"), 0}})
                                          << M4;
    // The pack name is case-sensitive.
    QTest::newRow("pack in lower case") << preferences({{QStringLiteral("petAssetPack"), QStringLiteral("k7")}}) << M5;
    QTest::newRow("breathing 4") << preferences({{QStringLiteral("breathingMinutes"), 4}}) << M6;
    // A double equal to a valid whole number passes; strings and booleans holding numbers do not.
    QTest::newRow("breathing 5.0") << preferences({{QStringLiteral("breathingMinutes"), 5.0}}) << "";
    QTest::newRow("breathing as text") << preferences({{QStringLiteral("breathingMinutes"), QStringLiteral("5")}}) << M6;
    QTest::newRow("breathing true") << preferences({{QStringLiteral("breathingMinutes"), true}}) << M6;
    QTest::newRow("water 0") << preferences({{QStringLiteral("waterMinutes"), 0}}) << M6;

    // The schedule section must be a map; a list fails before any field is looked at.
    QTest::newRow("schedule as list") << schedule(QVariantList()) << M7;
    QTest::newRow("schedule stranger") << schedule(QVariantMap {{QStringLiteral("alarm"), 1}}) << M8;
    // The cap on off-work times lies below 101; a null list reports the same count message.
    QTest::newRow("101 off-work times") << schedule(QVariantMap {{QStringLiteral("legacyTimes"), QVariantList(101, offWork())}})
                                        << M9;
    QTest::newRow("off-work times null") << schedule(QVariantMap {{QStringLiteral("legacyTimes"), kNull}}) << M9;
    QTest::newRow("off-work time without switch")
        << schedule(QVariantMap {{QStringLiteral("legacyTimes"), QVariantList {offWork({{QStringLiteral("enabled"), QVariant()}})}}})
        << M10;
    QTest::newRow("off-work time at 24") << schedule(QVariantMap {{QStringLiteral("legacyTimes"),
                                                                   QVariantList {offWork({{QStringLiteral("hour"), 24}})}}})
                                         << M10;
    // A null work plan passes, unlike a null preferences section.
    QTest::newRow("work plan null") << schedule(QVariantMap {{QStringLiteral("workPlan"), kNull}}) << "";
    // Missing weekdays and eight weekdays both give the period message rather than the weekday
    // one, so the list's shape and length are checked before its entries; two equal weekdays later
    // give the weekday message.
    QTest::newRow("work plan without weekdays")
        << schedule(QVariantMap {{QStringLiteral("workPlan"), QVariantMap {{QStringLiteral("periods"), periods(1)}}}}) << M11;
    QTest::newRow("eight weekdays") << plan({}, {1, 2, 3, 4, 5, 6, 7, 1}) << M11;
    // A period may not be empty, may cross midnight, and must end before 1440.
    QTest::newRow("period ending where it starts") << plan({{QStringLiteral("periods"), periods(1, 600, 600)}}) << M11;
    QTest::newRow("period past midnight") << plan({{QStringLiteral("periods"), periods(1, 1320, 360)}}) << "";
    QTest::newRow("period end 1440") << plan({{QStringLiteral("periods"), periods(1, 600, 1440)}}) << M11;
    QTest::newRow("weekday twice") << plan({}, {1, 1}) << M12;
    // Weekdays must be whole numbers starting at 1, without repeats; an empty list passes.
    QTest::newRow("weekday 1.5") << plan({}, {1.5}) << M12;
    QTest::newRow("weekday 0") << plan({}, {0}) << M12;
    QTest::newRow("no weekdays") << plan({}, {}) << "";
    // Eight weekly override keys exceed the count limit; a single key 8 or 0 fails the key-format
    // check instead, so the keys run from 1 to 7.
    QTest::newRow("eight weekly overrides")
        << plan({{QStringLiteral("weeklyOverrides"),
                  QVariantMap {{QStringLiteral("1"), periods(1)}, {QStringLiteral("2"), periods(1)}, {QStringLiteral("3"), periods(1)},
                               {QStringLiteral("4"), periods(1)}, {QStringLiteral("5"), periods(1)}, {QStringLiteral("6"), periods(1)},
                               {QStringLiteral("7"), periods(1)}, {QStringLiteral("8"), periods(1)}}}})
        << M13;
    QTest::newRow("weekly key 8") << plan({{QStringLiteral("weeklyOverrides"), QVariantMap {{QStringLiteral("8"), periods(1)}}}}) << M14;
    QTest::newRow("weekly key 0") << plan({{QStringLiteral("weeklyOverrides"), QVariantMap {{QStringLiteral("0"), periods(1)}}}}) << M14;
    // Date keys need zero-padded month and day and must name a real calendar day; the leap-day row
    // passes with an empty period list.
    QTest::newRow("date 2024-1-5") << plan({{QStringLiteral("dateOverrides"), QVariantMap {{QStringLiteral("2024-1-5"), periods(1)}}}}) << M14;
    QTest::newRow("date 2024-02-30") << plan({{QStringLiteral("dateOverrides"), QVariantMap {{QStringLiteral("2024-02-30"), periods(1)}}}})
                                     << M14;
    QTest::newRow("date 2024-02-29") << plan({{QStringLiteral("dateOverrides"), QVariantMap {{QStringLiteral("2024-02-29"), periods(0)}}}})
                                     << "";
    // 4000 periods in the plan plus 1001 in one date override make 5001 across the lists, and the
    // row expects the period message.
    QTest::newRow("5001 periods over all lists")
        << plan({{QStringLiteral("periods"), periods(4000)},
                 {QStringLiteral("dateOverrides"), QVariantMap {{QStringLiteral("2024-01-01"), periods(1001)}}}})
        << M11;

    // A shortcuts map without its lists fails, as does any item carrying a local target or an
    // identity.
    QTest::newRow("shortcuts without lists") << QVariantMap {{QStringLiteral("shortcuts"), QVariantMap()}} << M15;
    QTest::newRow("item with target") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("target"), QStringLiteral("/a")}})})
                                      << M15;
    QTest::newRow("item with identity") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("identity"), QStringLiteral("1")}})})
                                        << M15;
    QTest::newRow("website without address") << shortcuts({item(QStringLiteral("website"), {{QStringLiteral("website"), QVariant()}})})
                                             << M15;
    QTest::newRow("file with address")
        << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("website"), QStringLiteral("https://a.example")}})}) << M15;
    // Seven pinned items exceed the pin limit.
    QVariantList pins;
    for (int i = 0; i < 7; ++i)
        pins.append(item(QStringLiteral("file"), {{QStringLiteral("pinned"), true}}));
    QTest::newRow("seven pins") << shortcuts(pins) << M15;
    // An item whose groupID names no group in the list fails; an empty groupID passes as no group.
    QTest::newRow("group missing") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), Identity::newUuid()}})})
                                   << M15;
    const QVariantMap work {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("name"), QStringLiteral("Work")}};
    const QVariantMap upper {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("name"), QStringLiteral("WORK")}};
    // Group names count as duplicates when they differ only in letter case.
    QTest::newRow("Work and WORK") << shortcuts({}, {work, upper}) << M15;
    QTest::newRow("empty group id") << shortcuts({item(QStringLiteral("file"), {{QStringLiteral("groupID"), QString()}})}) << "";
}

void PortableSectionsTest::sections()
{
    QFETCH(QVariantMap, sections);
    QFETCH(QString, message);
    // The sentinel proves the validator leaves the error untouched when it accepts.
    QString error = QStringLiteral("untouched");
    // The verdict must be true exactly when the row expects no message.
    QCOMPARE(LocalTools::validatePortableSections(sections, &error), message.isEmpty());
    QCOMPARE(error, message.isEmpty() ? QStringLiteral("untouched") : message);
}

QTEST_GUILESS_MAIN(PortableSectionsTest)
#include "tst_portablesections.moc"
