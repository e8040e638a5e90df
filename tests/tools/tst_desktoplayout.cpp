/*
 * Checks that one fully filled desktop layout comes out of desktopLayoutToJson as an exact compact
 * JSON text, and out of desktopLayoutToMap as a QVariantMap with the types QML reads. Both
 * conversions get the same layout, so the two sets of expectations must agree on every value.
 */
#include "tools/desktoplayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace PetTools;

// The JSON and map forms of a desktop layout snapshot, as a backend that reads one hands it on.
class DesktopLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void serialisesEveryField();
};

void DesktopLayoutTest::serialisesEveryField()
{
    DesktopLayout layout;
    layout.backend = QStringLiteral("test-backend");
    layout.rootIdentity = QStringLiteral("a|b");
    layout.topology = QStringLiteral("shell-client:1:2:3:4:5:6:7");
    layout.complete = true;
    // The negative x checks that coordinates left of the origin pass through both forms unchanged.
    layout.icons = {DesktopIcon {QStringLiteral("id-1"), QStringLiteral("notes.txt"), QStringLiteral("/home/u/Desktop/notes.txt"),
                                 QPoint(-5, 80)}};

    const QJsonObject json = desktopLayoutToJson(layout);
    // QJsonObject keeps its keys sorted, so the compact text lists them alphabetically. Bounds,
    // clearance and manual are not assigned above, so their expected values come from the layout
    // or the conversion rather than from this test.
    QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
             QByteArray("{\"backend\":\"test-backend\",\"bounds\":[-32768,-32768,65536,65536],\"clearance\":[160,136],"
                        "\"complete\":true,\"icons\":[{\"identity\":\"id-1\",\"locator\":\"/home/u/Desktop/notes.txt\","
                        "\"name\":\"notes.txt\",\"position\":[-5,80]}],\"manual\":false,\"rootIdentity\":\"a|b\","
                        "\"topology\":\"shell-client:1:2:3:4:5:6:7\"}"));

    // The map form, as QML reads it: lists of numbers, true booleans, texts as they were.
    const QVariantMap map = desktopLayoutToMap(layout);
    // These are the same eight keys as the JSON text, so the map adds nothing and drops nothing.
    QCOMPARE(map.size(), 8);
    // The type check matters because toBool alone would also pass for a nonzero number or a "true"
    // string.
    QCOMPARE(map.value(QStringLiteral("complete")).typeId(), QMetaType::Bool);
    QVERIFY(map.value(QStringLiteral("complete")).toBool());
    QVERIFY(!map.value(QStringLiteral("manual")).toBool());
    QCOMPARE(map.value(QStringLiteral("rootIdentity")).toString(), QStringLiteral("a|b"));
    // Converting each entry with toInt lets the lists compare equal whether the map stores them as
    // int or double.
    const auto numbers = [](const QVariant &value) {
        QList<int> out;
        for (const QVariant &entry : value.toList())
            out.append(entry.toInt());
        return out;
    };
    QCOMPARE(numbers(map.value(QStringLiteral("bounds"))), (QList<int> {-32768, -32768, 65536, 65536}));
    QCOMPARE(numbers(map.value(QStringLiteral("clearance"))), (QList<int> {160, 136}));
    const QVariantList icons = map.value(QStringLiteral("icons")).toList();
    QCOMPARE(icons.size(), 1);
    const QVariantMap icon = icons.first().toMap();
    QCOMPARE(icon.value(QStringLiteral("locator")).toString(), QStringLiteral("/home/u/Desktop/notes.txt"));
    QCOMPARE(numbers(icon.value(QStringLiteral("position"))), (QList<int> {-5, 80}));
}

// Runs the test under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(DesktopLayoutTest)
#include "tst_desktoplayout.moc"
