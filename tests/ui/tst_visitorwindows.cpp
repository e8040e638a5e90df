// The visitor window and its speech bubble on the program's scene and demo inbox, connected as the
// object graph connects them: where they stand, what the bubble says for each kind of visit and what
// its buttons do.
#include "actions/offlinemailbox.h"
#include "panelfixture.h"
#include "actions/petscenecontroller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// A friend's visit as the social client hands it over.
QVariantMap socialVisit(const QString &kind)
{
    // expiresAt is one minute after now, so the visit is still live while the test handles it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantMap event{{QStringLiteral("kind"), kind},
                      {QStringLiteral("eventId"), QStringLiteral("v1")},
                      {QStringLiteral("sessionId"), QStringLiteral("v1")},
                      {QStringLiteral("generation"), QStringLiteral("g1")},
                      {QStringLiteral("serverTime"), now},
                      {QStringLiteral("expiresAt"), now + 60000},
                      {QStringLiteral("characterId"), QStringLiteral("mipo")},
                      {QStringLiteral("senderPetId"), QStringLiteral("friend-pet")},
                      {QStringLiteral("senderName"), QStringLiteral("小林")}};
    // Messages carry a messageId and text. Every other kind carries an actionId instead.
    if (kind == QLatin1String("message")) {
        event.insert(QStringLiteral("messageId"), QStringLiteral("v1"));
        event.insert(QStringLiteral("text"), QStringLiteral("周末一起去公园吗？"));
    } else {
        event.insert(QStringLiteral("actionId"), QStringLiteral("dance_brimo"));
    }
    // An activity keeps the actionId from the else branch and also gets a preparing status and a
    // localDevice flag.
    if (kind == QLatin1String("activity")) {
        event.insert(QStringLiteral("status"), QStringLiteral("preparing"));
        event.insert(QStringLiteral("localDevice"), true);
    }
    return event;
}

} // namespace

// Each test calls load itself with its own window properties. cleanup takes the warnings, destroys
// the QML before the fixture, and fails only after everything is torn down.
class VisitorWindowsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PanelTest::Fixture> fixture;
    // Borrowed from the fixture, and cleared in cleanup before the fixture goes.
    PetSceneController *scene = nullptr;
    OfflineMailbox *mailbox = nullptr;
    QQuickItem *visitors = nullptr;
    // Taken from the surface property of VisitorWindows.qml and not cleared in cleanup. The next
    // load reassigns it.
    QQuickWindow *visitorWindow = nullptr;
    QQuickWindow *bubble = nullptr;

    // Scene and mailbox are put on the shell before publish, and VisitorWindows.qml is created
    // only after publish, with the given properties.
    void load(bool uiCheckMode = false, const QVariantMap &properties = {})
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, true, false, QString(), true);
        QVERIFY(fixture->application->player());
        scene = fixture->scene;
        mailbox = fixture->mailbox;
        // Stands in for a signed-in client's presence, which lets the friend's visits of generation g1 go on.
        scene->setContinuationCheck([](const QString &, const QString &generation) { return generation == "g1"; });
        fixture->shell.petScene = scene;
        fixture->shell.offlineMailbox = mailbox;
        fixture->shell.uiCheckMode = uiCheckMode;
        fixture->publish();
        visitors = qobject_cast<QQuickItem *>(
            fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("VisitorWindows.qml")), properties));
        QVERIFY(visitors);
        visitorWindow = qobject_cast<QQuickWindow *>(visitors->property("surface").value<QObject *>());
        bubble = visitors->findChild<QQuickWindow *>(QStringLiteral("visitorBubble"));
        // Both windows are required. The bubble is found among the visitors' children by its
        // objectName.
        QVERIFY(visitorWindow && bubble);
    }

    QQuickItem *bubbleItem(const char *name) const { return findItem(bubble->contentItem(), QLatin1String(name)); }

    // Labels come in a fixed order: read, respond, accept, decline, close. Comparing lists
    // therefore checks order as well as which buttons show, and hidden or missing buttons are left
    // out.
    QStringList shownButtons() const
    {
        QStringList labels;
        for (const char *name : {"visitorRead", "visitorRespond", "visitorAccept", "visitorDecline", "visitorClose"}) {
            if (QQuickItem *button = bubbleItem(name); button && button->isVisible())
                labels.append(textOf(button));
        }
        return labels;
    }

private slots:
    void cleanup()
    {
        const QStringList warnings = fixture ? fixture->takeWarnings() : QStringList();
        visitors = nullptr;
        scene = nullptr;
        mailbox = nullptr;
        // The QML first: it holds bindings to the models.
        if (fixture)
            fixture->harness.reset();
        fixture.reset();
        // Failing only after teardown means a warning still leaves nothing alive for the next
        // test.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void theVisitorStandsLeftOfThePetAndTheBubbleAboveIt_data()
    {
        QTest::addColumn<qreal>("anchorX");
        QTest::addColumn<qreal>("anchorY");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Anchors relative to the primary screen: one with room around it, one near the left edge,
        // one near the top edge.
        QTest::newRow("beside the pet") << qreal(screen.x() + 500) << qreal(screen.y() + 300);
        QTest::newRow("at the left edge") << qreal(screen.x() + 100) << qreal(screen.y() + 300);
        QTest::newRow("at the top edge") << qreal(screen.x() + 500) << qreal(screen.y() + 20);
    }

    void theVisitorStandsLeftOfThePetAndTheBubbleAboveIt()
    {
        QFETCH(qreal, anchorX);
        QFETCH(qreal, anchorY);
        // petSize 200 gives a 200 × 200 visitor window.
        load(false, {{QStringLiteral("anchorX"), anchorX}, {QStringLiteral("anchorY"), anchorY},
                     {QStringLiteral("petSize"), 200}});
        // The windows stay hidden until a visitor arrives.
        QVERIFY(!visitorWindow->isVisible());
        scene->simulateMessage(QStringLiteral("你好"));
        QTRY_VERIFY(visitorWindow->isVisible());
        QTRY_VERIFY(bubble->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
        QCOMPARE(visitorWindow->width(), 200);
        QCOMPARE(visitorWindow->height(), 200);
        // Overlapping the pet by 45 px, kept on the screen.
        QCOMPARE(visitorWindow->x(), std::max<int>(screen.x(), int(anchorX) - 200 + 45));
        QCOMPARE(visitorWindow->y(), int(anchorY));
        QCOMPARE(bubble->width(), 370);
        QCOMPARE(bubble->x(), visitorWindow->x());
        // The bubble overlaps the visitor's top by 50 px. At the top edge it is pushed down to the
        // screen's top.
        QCOMPARE(bubble->y(), std::max(screen.y(), visitorWindow->y() - bubble->height() + 50));

        scene->close();
        QTRY_VERIFY(!visitorWindow->isVisible());
        QTRY_VERIFY(!bubble->isVisible());
    }

    void theBubbleSaysWhatTheVisitIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        // Columns: the visit kind, fields overriding socialVisit's event, the expected title and
        // text, and the visible buttons in order.
        QTest::newRow("a friend's message") << "message" << QVariantMap() << "小林 的咪珀" << "周末一起去公园吗？"
                                            << QStringList{"已读", "回应", "关闭"};
        // An empty sender name gives a generic title instead.
        QTest::newRow("a message without a sender name") << "message" << QVariantMap{{"senderName", QString()}}
                                                         << "好友 的咪珀" << "周末一起去公园吗？"
                                                         << QStringList{"已读", "回应", "关闭"};
        // For a demo, the text column is also the message handed to the mailbox.
        QTest::newRow("a demo message") << "demo" << QVariantMap() << "本机演示 · 演示好友 的咪珀"
                                        << "今天也要记得喝水呀！这是本机演示。" << QStringList{"已读", "关闭"};
        QTest::newRow("a performance") << "performance" << QVariantMap() << "小林 的咪珀" << "送你一支舞蹈"
                                       << QStringList{"关闭"};
        QTest::newRow("an invitation") << "invitation" << QVariantMap() << "小林 的咪珀" << "想邀请你一起跳舞"
                                       << QStringList{"接受邀请", "谢绝", "关闭"};
        QTest::newRow("a joint dance") << "activity" << QVariantMap() << "小林 的咪珀" << "正在准备一起跳舞"
                                       << QStringList{"关闭"};
    }

    void theBubbleSaysWhatTheVisitIs()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, changes);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        load();
        if (kind == QLatin1String("demo")) {
            // A demo visit arrives through the mailbox, not through the scene.
            QVERIFY(mailbox->receive(text));
        } else {
            QVariantMap event = socialVisit(kind);
            // Each entry of changes replaces the event's field of the same key.
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                event.insert(it.key(), it.value());
            scene->handleDesktopEvent(event);
        }
        // The scene takes the visitor at once. Only the bubble is polled.
        QVERIFY(scene->hasVisitor());
        QTRY_VERIFY(bubble->isVisible());
        QCOMPARE(textOf(bubbleItem("visitorBubbleTitle")), title);
        QCOMPARE(textOf(bubbleItem("visitorBubbleText")), text);
        QCOMPARE(shownButtons(), buttons);
    }

    // Texts from outside are never read as markup: the tags show as they came.
    void outsideTextIsPlainText()
    {
        load();
        QVariantMap event = socialVisit(QStringLiteral("message"));
        event.insert(QStringLiteral("senderName"), QStringLiteral("<b>x</b>"));
        event.insert(QStringLiteral("text"), QStringLiteral("<img src=\"file:///etc/passwd\"><i>x</i>"));
        scene->handleDesktopEvent(event);
        QTRY_VERIFY(bubble->isVisible());
        QQuickItem *title = bubbleItem("visitorBubbleTitle");
        QQuickItem *body = bubbleItem("visitorBubbleText");
        QCOMPARE(textOf(title), QStringLiteral("<b>x</b> 的咪珀"));
        // Both labels use Qt::PlainText, compared as integers because the property reads back as
        // an int.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::PlainText));
        // As plain text the tags take up room of their own.
        QVERIFY(body->property("contentWidth").toReal() > body->property("font").value<QFont>().pixelSize() * 10);
    }

    // 已读 marks the demo message read and the demo inbox takes its visit away; 关闭 closes the next one.
    void theDemoButtonsMarkReadAndClose()
    {
        load();
        // The spies are attached before the message arrives, so no emission is missed.
        QSignalSpy dismissed(mailbox, &OfflineMailbox::dismissLocalVisit);
        QSignalSpy respond(visitors, SIGNAL(respond(QString)));
        QVERIFY(mailbox->receive(QStringLiteral("今天也要记得喝水呀！这是本机演示。")));
        // The id of the first message, which the dismissal must carry.
        const QString id = mailbox->messages().value(0).toMap().value(QStringLiteral("id")).toString();
        QVERIFY(QTest::qWaitForWindowExposed(bubble));
        QVERIFY(activate(bubbleItem("visitorRead")));
        QVERIFY(mailbox->messages().value(0).toMap().value(QStringLiteral("readAt")).toLongLong() > 0);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(dismissed.first().first().toString(), id);
        // Read marks the message read, emits one dismissal with its id, and removes the visitor at
        // once. The bubble hides later.
        QVERIFY(!scene->hasVisitor());
        QTRY_VERIFY(!bubble->isVisible());

        QVERIFY(mailbox->receive(QStringLiteral("再来一条本机演示。")));
        QVERIFY(QTest::qWaitForWindowExposed(bubble));
        QSignalSpy closed(scene, &PetSceneController::simulationReceipt);
        QVERIFY(activate(bubbleItem("visitorClose")));
        QVERIFY(!scene->hasVisitor());
        QCOMPARE(closed.size(), 1);
        // Close reports a receipt whose second argument is "closed".
        QCOMPARE(closed.first().at(1).toString(), QStringLiteral("closed"));
        QTRY_VERIFY(!bubble->isVisible());
        // Neither demo button asks the shell to respond.
        QVERIFY(respond.isEmpty());
    }

    void respondHandsTheMessageToTheShell()
    {
        load();
        QSignalSpy respond(visitors, SIGNAL(respond(QString)));
        scene->handleDesktopEvent(socialVisit(QStringLiteral("message")));
        QVERIFY(QTest::qWaitForWindowExposed(bubble));
        // Without a signed-in social client there is nobody to tell: the social buttons stay disabled.
        QVERIFY(!bubbleItem("visitorRead")->isEnabled());
        QVERIFY(activate(bubbleItem("visitorRespond")));
        QCOMPARE(respond.size(), 1);
        // Respond passes on the message's id "v1" and leaves the visitor in place.
        QCOMPARE(respond.first().first().toString(), QStringLiteral("v1"));
        QVERIFY(scene->hasVisitor());
    }

    void nothingShowsInTheUiCheck()
    {
        // With uiCheckMode on, the visitor still reaches the scene, but neither window shows
        // within 50 ms.
        load(true);
        scene->simulateMessage(QStringLiteral("你好"));
        QVERIFY(scene->hasVisitor());
        QTest::qWait(50);
        QVERIFY(!visitorWindow->isVisible());
        QVERIFY(!bubble->isVisible());
    }
};

QTEST_MAIN(VisitorWindowsTest)
#include "tst_visitorwindows.moc"
