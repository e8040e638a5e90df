// The time since the last input as this machine's X server reports it, on a private Xvfb: it grows
// while nobody touches the pointer, an XTEST pointer move brings it back to nothing, and the desktop
// actions' attention window follows it on the program's own idle source.
#include "actionsrig.h"
#include "app/x11inputidlesource.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <QElapsedTimer>

#include <optional>

namespace {

// Moves the pointer through XTEST, as a user's hand would, and waits until the server has it.
bool movePointer(int x, int y)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool moved = XTestQueryExtension(display, &event, &error, &major, &minor)
        && XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return moved;
}

} // namespace

class InputAttentionTest : public QObject
{
    Q_OBJECT

private slots:
    void idleTimeFollowsThePointer()
    {
        X11InputIdleSource source;
        QVERIFY(source.isOpen());
        // Between inputs the reading is carried forward; each input must still be seen, again and again.
        QVERIFY(source.followsInputByAlarm());
        QVERIFY(movePointer(10, 10));
        const auto first = source.idleMilliseconds();
        QElapsedTimer since;
        since.start();
        QVERIFY(first);
        QVERIFY2(*first < 500, qPrintable(QString::number(*first)));
        // It grows as the time that passed, measured here beside it, and no faster.
        std::optional<quint64> later;
        QVERIFY(QTest::qWaitFor([&] {
            later = source.idleMilliseconds();
            return later.value_or(0) >= *first + 1300;
        }, 10000));
        QVERIFY2(*later <= *first + quint64(since.elapsed()) + 500,
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(*later).arg(since.elapsed())));
        const QPoint moves[] = {{200, 120}, {40, 300}, {41, 300}};
        for (const QPoint &to : moves) {
            QVERIFY(QTest::qWaitFor([&source] { return source.idleMilliseconds().value_or(0) >= 600; }, 10000));
            QVERIFY(movePointer(to.x(), to.y()));
            // The server announces the input within its next cycle.
            QTRY_VERIFY_WITH_TIMEOUT(source.idleMilliseconds().value_or(10000) < 500, 1000);
        }
    }

    // Between inputs nothing is read from the server's connection, however often the time is asked for;
    // the alarm that input sets off is read once it arrives, and the listener hears of it.
    void readsOnlyWhenTheAlarmArrives()
    {
        X11InputIdleSource source;
        QVERIFY(source.followsInputByAlarm());
        QVERIFY(source.reportsInput());
        int heard = 0;
        source.setInputListener([&heard] { ++heard; });
        QVERIFY(movePointer(60, 60));
        QVERIFY(source.idleMilliseconds());
        const quint64 before = source.eventReads();
        const int heardBefore = heard;
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(50);
            QVERIFY(source.idleMilliseconds());
        }
        QCOMPARE(source.eventReads(), before);
        QCOMPARE(heard, heardBefore);
        QVERIFY(movePointer(90, 90));
        QTRY_VERIFY_WITH_TIMEOUT(heard > heardBefore, 1000);
        QVERIFY(source.idleMilliseconds().value_or(10000) < 500);
        QVERIFY(source.eventReads() > before);
    }

    // Where no X server answers, the program's source counts the user as present.
    void withoutAnXServerTheUserIsPresent()
    {
        QVERIFY(!X11InputIdleSource(QByteArrayLiteral(":4711")).isOpen());
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        const std::shared_ptr<InputIdleSource> source = makeInputIdleSource();
        qputenv("DISPLAY", display);
        QVERIFY(!dynamic_cast<X11InputIdleSource *>(source.get()));
        QCOMPARE(source->idleMilliseconds(), std::optional<quint64>(0));
    }

    // A minute without input closes the attention window; the next pointer move opens it again.
    void attentionFollowsTheLastInput()
    {
        const std::shared_ptr<InputIdleSource> source = makeInputIdleSource();
        QVERIFY(dynamic_cast<X11InputIdleSource *>(source.get()));
        ActionsRig rig({}, source);
        QVERIFY(rig.waitPresenting());
        QVERIFY(movePointer(30, 40));
        rig.actions->tick();
        QVERIFY(rig.business->attentionEligible());

        QVERIFY(QTest::qWaitFor([&source] { return source->idleMilliseconds().value_or(0) >= 60000; }, 75000));
        rig.actions->tick();
        QVERIFY(!rig.business->attentionEligible());
        QVERIFY(rig.business->policyAllows());

        QVERIFY(movePointer(300, 200));
        QTRY_VERIFY_WITH_TIMEOUT((rig.actions->tick(), rig.business->attentionEligible()), 1000);
    }
};

QTEST_MAIN(InputAttentionTest)
#include "tst_inputattention.moc"
