// The breathing window on a real pet life with stepped clocks: a whole session from the first click
// to closing the window.
#include "panelfixture.h"

#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

// Exercises BreathingWindow.qml on a fixture with all models. Time moves only when the test
// advances the fixture's clocks and calls `business->tick()`, and each check reads either the
// breathing map of the business model or the texts of items found by objectName.
class BreathingWindowTest : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for each test in `init`, so every test starts with a fresh business model and
    // clocks.
    std::unique_ptr<PanelTest::Fixture> fixture;
    QQuickWindow *window = nullptr;

    QQuickItem *item(const char *name) const { return findItem(window->contentItem(), QString::fromLatin1(name)); }
    // Reads the session state ("idle", "running", "paused", "completed") from the `breathing()`
    // map.
    QString state() const { return fixture->business->breathing().value(QStringLiteral("state")).toString(); }
    QString status() const { return textOf(item("breathingStatus")); }

    void open()
    {
        window = fixture->window(QStringLiteral("BreathingWindow.qml"));
        QVERIFY(window);
        // The shell reports the window's visibility; here the test stands in for it.
        fixture->business->setBreathingPresented(true);
    }

private slots:
    void init()
    {
        // `init` opens the window every time, so each test starts with a presented window and an
        // idle session.
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels);
        open();
    }

    void cleanup()
    {
        // The warnings are taken before the fixture that collects them is destroyed, and the check
        // runs last so the reset always happens.
        const QStringList warnings = fixture->takeWarnings();
        window = nullptr;
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void aSessionRunsToCompletion()
    {
        QSignalSpy completed(fixture->business, &LocalBusiness::breathingCompleted);
        QCOMPARE(status(), QStringLiteral("先找一个舒服的姿势"));
        QVERIFY(!item("breathingSecondary")->isVisible());

        // One minute keeps the session short: it starts with "01:00" remaining and completes after
        // about 60 s of stepped time.
        QVERIFY(activate(item("breathingMinutes1")));
        QCOMPARE(fixture->business->breathing().value(QStringLiteral("minutes")).toInt(), 1);
        QVERIFY(item("breathingMinutes1")->property("selected").toBool());

        QQuickItem *primary = item("breathingPrimary");
        QCOMPARE(textOf(primary), QStringLiteral("开始呼吸"));
        QVERIFY(activate(primary));
        QCOMPARE(state(), QStringLiteral("running"));
        QCOMPARE(textOf(primary), QStringLiteral("暂停一下"));
        QCOMPARE(textOf(item("breathingSecondary")), QStringLiteral("结束练习"));
        QVERIFY(!item("breathingMinutes1")->isVisible());
        QCOMPARE(textOf(item("breathingRemaining")), QStringLiteral("还剩 01:00"));
        QCOMPARE(status(), QStringLiteral("轻轻吸气"));

        // Five stepped seconds plus one tick switch the breathing phase and bring the remaining
        // time from 01:00 to 00:55.
        fixture->clocks.advance(5);
        fixture->business->tick();
        QCOMPARE(status(), QStringLiteral("慢慢呼气"));
        QCOMPARE(textOf(item("breathingRemaining")), QStringLiteral("还剩 00:55"));

        // A pause of ten minutes does not shorten the session.
        QVERIFY(activate(primary));
        // While paused, the remaining time stays at 00:55 across a 600 s advance and is shown
        // again unchanged after resuming.
        QCOMPARE(state(), QStringLiteral("paused"));
        QCOMPARE(status(), QStringLiteral("停一会儿，也没关系"));
        QCOMPARE(textOf(item("breathingRemaining")), QStringLiteral("已暂停 · 00:55"));
        fixture->clocks.advance(600);
        fixture->business->tick();
        QCOMPARE(textOf(primary), QStringLiteral("继续呼吸"));
        QVERIFY(activate(primary));
        QCOMPARE(textOf(item("breathingRemaining")), QStringLiteral("还剩 00:55"));

        // `tickUntil` keeps ticking until the state reads "completed"; completion must be
        // signalled exactly once.
        QVERIFY(fixture->tickUntil([this] { return state() == QLatin1String("completed"); }));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(status(), QStringLiteral("慢慢回到自己的节奏"));
        QCOMPARE(textOf(item("breathingHint")), QStringLiteral("可以继续坐一会儿，咪珀陪着你"));
        QCOMPARE(textOf(primary), QStringLiteral("再呼吸一会儿"));
        QCOMPARE(fixture->business->feedback(), QStringLiteral("呼吸练习完成了，慢慢回来。"));
        QVERIFY(fixture->business->breathingQuiet());

        QQuickItem *back = item("breathingSecondary");
        QCOMPARE(textOf(back), QStringLiteral("回到桌面"));
        // After completion, the secondary button closes the window and returns the session to
        // idle.
        QVERIFY(activate(back));
        QVERIFY(!window->isVisible());
        QCOMPARE(state(), QStringLiteral("idle"));
    }

    void everyWayOfClosingResetsTheSession_data()
    {
        QTest::addColumn<QString>("way");
        // Each row is either a button objectName or one of the words "escape" and "close", which
        // are handled by the branches below.
        QTest::newRow("close button") << "breathingClose";
        QTest::newRow("secondary button") << "breathingSecondary";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window system") << "close";
    }

    void everyWayOfClosingResetsTheSession()
    {
        QFETCH(QString, way);
        QVERIFY(activate(item("breathingPrimary")));
        QCOMPARE(state(), QStringLiteral("running"));
        if (way == QLatin1String("escape"))
            QTest::keyClick(window, Qt::Key_Escape);
        else if (way == QLatin1String("close"))
            window->close();
        else
            QVERIFY(activate(findItem(window->contentItem(), way)));
        QCOMPARE(state(), QStringLiteral("idle"));
        QVERIFY(!window->isVisible());
    }

    void keysFollowTheState()
    {
        // In idle, Space does nothing and Return starts the session; in running, Return does
        // nothing more and Space pauses.
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(state(), QStringLiteral("idle"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(state(), QStringLiteral("running"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(state(), QStringLiteral("running"));
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(state(), QStringLiteral("paused"));
    }

    void hidingKeepsTheSessionButANewGenerationClosesTheWindow()
    {
        QVERIFY(activate(item("breathingPrimary")));
        // Hiding the window alone leaves the session running; a new generation from
        // `resetDevelopment(true)` closes the window.
        window->hide();
        QCOMPARE(state(), QStringLiteral("running"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(fixture->business->resetDevelopment(true));
        QVERIFY(!window->isVisible());
    }
};

QTEST_MAIN(BreathingWindowTest)
#include "tst_breathingwindow.moc"
