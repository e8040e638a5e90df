/*
 * Drives the ProductReminderBubble QML window through a new QmlHarness for each test, checking its
 * default texts per kind, when it shows, its window flags, the presented signal, the requests
 * raised by its controls and its computed geometry. Each test builds the bubble from inline QML
 * through bubble(), then sets properties on the returned QQuickWindow and reads back properties,
 * signal spies or geometry. init creates the harness before every test. cleanup collects the
 * harness's QML warnings, destroys it and fails the test if any warning was recorded.
 */
#include "qmlharness.h"

#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using MipoTest::clickItem;
using MipoTest::findItem;

class ReminderBubbleTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in init and reset in cleanup, so each test runs against its own harness.
    std::unique_ptr<MipoTest::QmlHarness> harness;

    // Splices the extra property text into an inline declaration. For example, "kind: \"water\""
    // becomes "import QtQuick\nProductReminderBubble { kind: "water" }". The result is null when
    // the created root is not a QQuickWindow, and callers check this with QVERIFY.
    QQuickWindow *bubble(const QByteArray &properties = {})
    {
        return qobject_cast<QQuickWindow *>(harness->createFromData(
                "import QtQuick\nProductReminderBubble { " + properties + " }", QStringLiteral("BubbleScene.qml")));
    }

private slots:
    void initTestCase()
    {
        // Runs once, before any test window exists, because the default only applies to windows
        // created afterwards.
        QQuickWindow::setDefaultAlphaBuffer(true);
    }

    void init()
    {
        harness = std::make_unique<MipoTest::QmlHarness>();
    }

    void cleanup()
    {
        // Warnings are read before the reset because the harness holding them is gone afterwards.
        // The check runs last, so even a failing test leaves the harness destroyed.
        const QStringList warnings = harness->warnings();
        harness.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void defaultsByKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("completeLabel");
        QTest::addColumn<bool>("showActions");
        QTest::newRow("water") << "water" << "喝口水，再慢慢来。" << "喝过啦" << true;
        QTest::newRow("movement") << "movement" << "坐了一会儿，起来走走吧。" << "活动过啦" << true;
        // An empty kind gets no default message and no actions, and its complete label matches the
        // movement row. Only water has a label of its own here.
        QTest::newRow("feedback") << "" << "" << "活动过啦" << false;
    }

    void defaultsByKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, completeLabel);
        QFETCH(bool, showActions);
        QQuickWindow *window = bubble();
        QVERIFY(window);
        // kind is set after creation, not in the declaration, so the expected defaults must follow
        // a later kind change.
        window->setProperty("kind", kind);
        QCOMPARE(window->property("message").toString(), message);
        QCOMPARE(window->property("completeLabel").toString(), completeLabel);
        // The snooze label and the window title are expected to be the same for every row.
        QCOMPARE(window->property("snoozeLabel").toString(), QStringLiteral("5 分钟后"));
        QCOMPARE(window->property("showActions").toBool(), showActions);
        QCOMPARE(window->title(), QStringLiteral("咪珀提醒"));
    }

    // Shown only while allowed and with something to say.
    void visibility_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("visible");
        // A null message leaves the kind's default text in place, while an empty string replaces
        // it. The last row shows that emptying a reminder's message hides the bubble even though
        // its kind is set.
        QTest::newRow("allowed water") << true << "water" << QString() << true;
        QTest::newRow("not allowed") << false << "water" << QString() << false;
        QTest::newRow("allowed feedback") << true << "" << "摸摸，好舒服。" << true;
        QTest::newRow("allowed but empty") << true << "" << "" << false;
        QTest::newRow("reminder with emptied message") << true << "movement" << "" << false;
    }

    void visibility()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, visible);
        QQuickWindow *window = bubble();
        QVERIFY(window);
        window->setProperty("kind", kind);
        // isNull rather than isEmpty tells "keep the default" (QString()) apart from "set it to
        // empty" ("").
        if (!message.isNull())
            window->setProperty("message", message);
        // presentationAllowed is set last and visibility is compared at once, so showing or hiding
        // must follow synchronously from this property change.
        window->setProperty("presentationAllowed", allowed);
        QCOMPARE(window->isVisible(), visible);
    }

    void windowKind()
    {
        // Declared inside another window, as the shell does, it still has no transient parent.
        QObject *host = harness->createFromData(R"(
import QtQuick
import QtQuick.Window
Window {
    ProductReminderBubble { objectName: "bubble"; kind: "water" }
})");
        QVERIFY(host);
        auto *window = host->findChild<QQuickWindow *>(QStringLiteral("bubble"));
        QVERIFY(window);
        QCOMPARE(window->transientParent(), nullptr);
        const Qt::WindowFlags flags = window->flags();
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        // WindowType_Mask strips the hint bits, so the type must be exactly Qt::Tool and not
        // merely share bits with it.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    }

    // Reported once per appearance, after a frame reached the screen; a new id, kind or preview flag reports again.
    void presentedOncePerAppearance()
    {
        QQuickWindow *window = bubble("kind: \"water\"");
        QVERIFY(window);
        // Both spies are attached before presentationAllowed turns true, so neither misses the
        // first frame.
        QSignalSpy presented(window, SIGNAL(presented(QString, bool)));
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->setProperty("presentationAllowed", true);
        QVERIFY(window->isVisible());
        // QTRY is needed because the report waits for a frame swap rather than firing when the
        // window is shown.
        QTRY_COMPARE(presented.count(), 1);
        QVERIFY(swapped.count() >= 1);
        // The arguments are the kind and the preview flag, which is false at this point.
        QCOMPARE(presented.at(0), (QList<QVariant>{QStringLiteral("water"), false}));

        // A repaint with nothing changed must produce new frames but no second report.
        const int frames = swapped.count();
        window->update();
        QTRY_VERIFY(swapped.count() > frames);
        QCOMPARE(presented.count(), 1);

        // A new presentationId counts as a new appearance. update() forces the frame the report
        // waits for.
        window->setProperty("presentationId", QStringLiteral("inv-1:3"));
        window->update();
        QTRY_COMPARE(presented.count(), 2);

        window->setProperty("isPreview", true);
        window->update();
        QTRY_COMPARE(presented.count(), 3);
        QCOMPARE(presented.at(2), (QList<QVariant>{QStringLiteral("water"), true}));

        window->setProperty("kind", QStringLiteral("movement"));
        window->update();
        QTRY_COMPARE(presented.count(), 4);
        QCOMPARE(presented.at(3).at(0).toString(), QStringLiteral("movement"));

        // Hiding and showing again is enough for a fifth report, even though no other property
        // changed.
        window->setProperty("presentationAllowed", false);
        QVERIFY(!window->isVisible());
        window->setProperty("presentationAllowed", true);
        QTRY_COMPARE(presented.count(), 5);
    }

    void notPresentedWhileHidden()
    {
        QQuickWindow *window = bubble("kind: \"water\"");
        QVERIFY(window);
        QSignalSpy presented(window, SIGNAL(presented(QString, bool)));
        // Frames rendered for some other reason do not count while the bubble is not allowed.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->update();
        // The spy is created after update(), so it counts only later frames. Seeing at least one
        // proves frames were swapped while presented stayed at zero.
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        QTRY_VERIFY(swapped.count() > 0);
        QCOMPARE(presented.count(), 0);
    }

    void requestsFromButtonsBodyAndClose()
    {
        // presentationAllowed is given in the declaration, so the window is shown as soon as it is
        // created.
        QQuickWindow *window = bubble("kind: \"water\"; presentationAllowed: true");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy complete(window, SIGNAL(completeRequested()));
        QSignalSpy snooze(window, SIGNAL(snoozeRequested()));
        QSignalSpy dismiss(window, SIGNAL(dismissRequested()));
        // Each control is looked up by objectName under the content item. Complete and snooze must
        // raise only their own signals and never a dismiss.
        clickItem(findItem(window->contentItem(), QStringLiteral("reminderCompleteButton")));
        QCOMPARE(complete.count(), 1);
        clickItem(findItem(window->contentItem(), QStringLiteral("reminderSnoozeButton")));
        QCOMPARE(snooze.count(), 1);
        QCOMPARE(dismiss.count(), 0);
        // Clicking the message body is itself a dismiss request.
        QQuickItem *message = findItem(window->contentItem(), QStringLiteral("reminderMessage"));
        clickItem(message);
        QCOMPARE(dismiss.count(), 1);
        // Closing is refused and becomes a dismiss request.
        QVERIFY(!window->close());
        QCOMPARE(dismiss.count(), 2);
        // The refused close leaves the window shown, and the earlier complete and snooze counts
        // are unchanged.
        QVERIFY(window->isVisible());
        QCOMPARE(complete.count(), 1);
        QCOMPARE(snooze.count(), 1);
    }

    // Width from the texts, capped by the pet and the desktop; placed centred above the pet, kept on the desktop.
    void geometry_data()
    {
        QTest::addColumn<qreal>("anchorX");
        QTest::addColumn<qreal>("anchorY");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("actions");
        QTest::newRow("centred above the pet") << 200.0 << 300.0 << "喝口水，再慢慢来。" << true;
        // Anchors -100 and 700 push the centred position past the desktop's left and right limits,
        // exercising both sides of the x clamp below.
        QTest::newRow("at the left edge") << -100.0 << 300.0 << "喝口水，再慢慢来。" << true;
        QTest::newRow("at the right edge") << 700.0 << 300.0 << "喝口水，再慢慢来。" << true;
        QTest::newRow("near the top") << 200.0 << 20.0 << "摸摸，好舒服。" << false;
        QTest::newRow("long text is capped")
                << 200.0 << 300.0
                << "这是一段很长很长的提醒文字，超过了气泡能给出的最大宽度，于是它会折成两行显示在气泡里面。" << false;
    }

    void geometry()
    {
        QFETCH(qreal, anchorX);
        QFETCH(qreal, anchorY);
        QFETCH(QString, message);
        QFETCH(bool, actions);
        // petSize 254 supplies the half-width 127 that the centring formula below adds to anchorX.
        QQuickWindow *window = bubble("kind: \"water\"; petSize: 254");
        QVERIFY(window);
        window->setProperty("message", message);
        window->setProperty("showActions", actions);
        window->setProperty("anchorX", anchorX);
        window->setProperty("anchorY", anchorY);
        window->setProperty("presentationAllowed", true);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QRect desktop = window->screen()->availableVirtualGeometry();
        QFont font;
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        // The text width is the 13 px medium-weight advance rounded up, plus 36 for 18 px of
        // padding on each side. The message item's x of 18 and width of window minus 36 match
        // this.
        const qreal textWidth = std::ceil(QFontMetricsF(font).horizontalAdvance(message)) + 36;
        // The action row needs two 72-wide buttons, an 8 gap and the same 36 padding, giving 188.
        // Without actions it takes no width.
        const qreal actionWidth = actions ? 72 + 8 + 72 + 36 : 0;
        // The width is the largest of 100, the text width and the action width, capped at 400 and
        // at the desktop width minus 16. For example, a text advance of 117 gives 153, so the
        // action row's 188 wins on a wide desktop.
        const qreal expectedWidth = std::min<qreal>({desktop.width() - 16.0, 400.0, std::max({100.0, textWidth, actionWidth})});
        QCOMPARE(window->width(), int(expectedWidth));

        QQuickItem *message_ = findItem(window->contentItem(), QStringLiteral("reminderMessage"));
        const qreal bodyHeight = window->property("bodyHeight").toReal();
        // The window is 10 taller than the body.
        QCOMPARE(window->height(), int(bodyHeight + 10));
        QCOMPARE(message_->mapToItem(window->contentItem(), QPointF(0, 0)), QPointF(18, 16));
        QCOMPARE(message_->width(), window->width() - 36.0);
        // Wrapping is expected exactly when the padded text width passes the 400 cap, as the
        // long-text row is built to do.
        QCOMPARE(message_->property("lineCount").toInt() > 1, textWidth > 400);

        // Centres the bubble on the pet's middle. For example, anchorX 200 and width 188 give 200
        // + 127 - 94 = 233.
        const qreal centred = anchorX + 127 - window->width() / 2.0;
        // The centred x is clamped so the bubble keeps 8 px from the desktop's left and right
        // edges. The -100 and 700 rows land on these limits.
        const qreal expectedX = std::max<qreal>(desktop.left() + 8,
                                                std::min<qreal>(centred, desktop.left() + desktop.width() - window->width() - 8));
        QCOMPARE(window->x(), int(expectedX));
        // y sits 12 above the body's top edge relative to the anchor, but never higher than 8
        // below the desktop top.
        QCOMPARE(window->y(), int(std::max<qreal>(desktop.top() + 8, anchorY - bodyHeight - 12)));
    }
};

QTEST_MAIN(ReminderBubbleTest)
#include "tst_reminderbubble.moc"
