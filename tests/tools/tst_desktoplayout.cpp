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
    layout.icons = {DesktopIcon {QStringLiteral("id-1"), QStringLiteral("notes.txt"), QStringLiteral("/home/u/Desktop/notes.txt"),
                                 QPoint(-5, 80)}};

    const QJsonObject json = desktopLayoutToJson(layout);
    QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
             QByteArray("{\"backend\":\"test-backend\",\"bounds\":[-32768,-32768,65536,65536],\"clearance\":[160,136],"
                        "\"complete\":true,\"icons\":[{\"identity\":\"id-1\",\"locator\":\"/home/u/Desktop/notes.txt\","
                        "\"name\":\"notes.txt\",\"position\":[-5,80]}],\"manual\":false,\"rootIdentity\":\"a|b\","
                        "\"topology\":\"shell-client:1:2:3:4:5:6:7\"}"));
    QCOMPARE(desktopLayoutToMap(layout), json.toVariantMap());
}

QTEST_GUILESS_MAIN(DesktopLayoutTest)
#include "tst_desktoplayout.moc"
