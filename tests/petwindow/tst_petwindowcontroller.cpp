/*
 * Tests PetWindowController against a scriptable fake window input system and a tick clock the
 * test sets by hand, so no real native messages or time are involved. Each case builds a Fixture:
 * a hidden 160×160 QQuickWindow with a sprite, and a controller whose input system comes from a
 * shared Script and whose clock returns `now`. Cases attach and show the window, send QTest
 * presses with chosen timestamps, and inject native messages through `script->send`. They then
 * check `dragging()`, `status()`, the window's position and `stateChanged` counts. A press starts
 * a drag only if its stamp falls after the last recorded drag end and not after the clock.
 */
#include "fakewindowinputsystem.h"
#include "shell/graph/petidlegate.h"
#include "playback/petspriteitem.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "windowtestmain.h"

#include <QCursor>
#include <QQuickWindow>
#include <QSignalSpy>

using Script = FakeWindowInputSystem::Script;
using Kind = WindowInputSystem::MessageKind;

namespace {

// The window's top-left before any drag; moves are checked as WindowOrigin plus the cursor's
// offset.
const QPoint WindowOrigin(300, 200);

// A hidden pet window with its sprite, a scriptable window system and a tick clock the test steps.
struct Fixture
{
    // Shared with the fake input system. Tests read what it recorded (`hooked`, `style`, `calls`)
    // and set how it behaves (`failHook`, `leftDown`).
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // The controller's tick clock. It starts below every press stamp the cases use, so the drag
    // end that attach records at this tick never rejects them.
    quint64 now = 1000000;
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    // A QPointer, so deleting the sprite in a case leaves it null rather than dangling. The sprite
    // is a child of the content item and goes with the window.
    QPointer<PetPlayback::PetSpriteItem> sprite = new PetPlayback::PetSpriteItem(window->contentItem());
    // Declared after the window and sprite, so it is destroyed before them. The lambda reads `now`
    // at each call, so changing `now` moves the clock immediately.
    PetWindowController controller{FakeWindowInputSystem::factory(script), [this] { return now; }};

    Fixture()
    {
        // Window and sprite share one 160×160 rect, so window-local and sprite coordinates agree
        // in the bounds tests.
        window->setGeometry(QRect(WindowOrigin, QSize(160, 160)));
        sprite->setSize(QSizeF(160, 160));
    }

    bool attachAndShow()
    {
        if (!controller.attach(window.get(), sprite))
            return false;
        // Attaching records a drag end (it detaches first); presses below come later.
        now = 5000000;
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // A left press at a point of the window whose event carries the given timestamp.
    void press(const QPoint &local, int timestamp, Qt::MouseButton button = Qt::LeftButton)
    {
        // QTest stamps each mouse event one past `lastMouseTimestamp`, so setting it one lower
        // makes this press carry exactly `timestamp`.
        QTest::lastMouseTimestamp = timestamp - 1;
        QTest::mousePress(window.get(), button, Qt::NoModifier, local);
    }

    void release(const QPoint &local, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseRelease(window.get(), button, Qt::NoModifier, local);
    }

    // Records a drag end at tick `at` the way a lost capture does.
    void recordDragEndAt(quint64 at)
    {
        // The clock is set first because the controller reads it when it handles the capture loss.
        now = at;
        script->send(Kind::CaptureChanged, false);
    }
};

} // namespace

class PetWindowControllerTest : public QObject
{
    Q_OBJECT

private slots:
    // Releases on a throwaway window so the application's button state is clear before the next
    // case presses.
    void cleanup()
    {
        // Leave no button down for the next case.
        if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            QQuickWindow other;
            other.show();
            QTest::mouseRelease(&other, Qt::LeftButton);
        }
    }

    // Variants: 0 shows the window before attaching, 1 passes no sprite, 2 passes a sprite whose
    // item belongs to another window.
    void attachRequiresAHiddenWindowAndItsSprite_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("visible window") << 0;
        QTest::newRow("no sprite") << 1;
        QTest::newRow("sprite of another window") << 2;
    }

    void attachRequiresAHiddenWindowAndItsSprite()
    {
        QFETCH(int, variant);
        Fixture fixture;
        QQuickWindow other;
        PetPlayback::PetSpriteItem foreign(other.contentItem());
        PetPlayback::PetSpriteItem *sprite = fixture.sprite;
        if (variant == 0)
            fixture.window->show();
        else if (variant == 1)
            sprite = nullptr;
        else
            sprite = &foreign;
        QSignalSpy changed(&fixture.controller, &PetWindowController::stateChanged);
        // Every variant must be refused with the same status, two stateChanged emissions and no
        // hook installed.
        QVERIFY(!fixture.controller.attach(fixture.window.get(), sprite));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(fixture.controller.status(), QStringLiteral("Attach requires a hidden pet window and its sprite"));
        QVERIFY(!fixture.script->hooked);
    }

    void attachMakesAFramelessToolWindow()
    {
        Fixture fixture;
        QVERIFY(fixture.controller.attach(fixture.window.get(), fixture.sprite));
        QCOMPARE(fixture.controller.status(), QStringLiteral("ready"));
        // A successful attach turns the window into a frameless, always-on-top tool window that
        // never takes focus, with a transparent background.
        QCOMPARE(fixture.window->flags(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                              | Qt::WindowDoesNotAcceptFocus);
        QCOMPARE(fixture.window->color(), QColor(Qt::transparent));
        QVERIFY(fixture.script->hooked);
    }

    void aFailingInputPolicyLeavesTheControllerDetached()
    {
        Fixture fixture;
        // Makes hook installation fail with code 5, which the status text reports.
        fixture.script->failHook = true;
        fixture.script->failureCode = 5;
        QVERIFY(!fixture.controller.attach(fixture.window.get(), fixture.sprite));
        QCOMPARE(fixture.controller.status(), QStringLiteral("SetWindowSubclass failed (Win32 5)"));
        fixture.window->show();
        // Even with the window shown, a failed attach leaves presses refused.
        QVERIFY(!fixture.controller.acceptsPress(1, 1));
    }

    void aSecondAttachRestoresTheFirstWindow()
    {
        Fixture fixture;
        QVERIFY(fixture.controller.attach(fixture.window.get(), fixture.sprite));
        QCOMPARE(fixture.script->style, quint32(WindowInputSystem::LayeredStyle) | 0x08000080);
        // Cleared so that only calls made by the second attach are inspected.
        fixture.script->calls.clear();
        QVERIFY(fixture.controller.attach(fixture.window.get(), fixture.sprite));
        const QStringList calls = fixture.script->calls;
        QVERIFY(calls.indexOf(QStringLiteral("writeStyle 80000")) >= 0);
        // The second attach first restores the window's style and removes the old hook, then hooks
        // again.
        QVERIFY(calls.indexOf(QStringLiteral("removeHook")) < calls.indexOf(QStringLiteral("installHook")));
        QVERIFY(fixture.script->hooked);
    }

    void acceptsPressIsABoundsTest_data()
    {
        // The sprite covers [0,160) on each axis, so 159.5 is inside while 160 and -0.5 are out.
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("origin") << 0.0 << 0.0 << true;
        QTest::newRow("inside") << 159.5 << 80.0 << true;
        QTest::newRow("right edge") << 160.0 << 0.0 << false;
        QTest::newRow("bottom edge") << 0.0 << 160.0 << false;
        QTest::newRow("left of the sprite") << -0.5 << 0.0 << false;
    }

    void acceptsPressIsABoundsTest()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, accepted);
        Fixture fixture;
        // Presses are refused when detached, when attached and shown only inside bounds, and again
        // once hidden.
        QVERIFY(!fixture.controller.acceptsPress(x, y)); // detached
        QVERIFY(fixture.attachAndShow());
        QCOMPARE(fixture.controller.acceptsPress(x, y), accepted);
        fixture.window->hide();
        QVERIFY(!fixture.controller.acceptsPress(x, y));
    }

    void pressesOlderThanTheLastDragEndStartNoDrag_data()
    {
        QTest::addColumn<quint64>("dragEnd");
        QTest::addColumn<quint64>("pressNow");
        QTest::addColumn<int>("stamp");
        QTest::addColumn<bool>("starts");
        // The rows expect a drag only when drag end < stamp ≤ clock. For example, a stamp of
        // 5000000 with the end at 5000000 is refused, and 5000005 with the clock at 5000000 is
        // refused.
        QTest::newRow("press after attaching") << quint64(0) << quint64(5000000) << 4999990 << true;
        QTest::newRow("press after the drag end") << quint64(5000000) << quint64(5000100) << 5000001 << true;
        QTest::newRow("press at the drag end") << quint64(5000000) << quint64(5000100) << 5000000 << false;
        QTest::newRow("press queued before the drag end") << quint64(5000000) << quint64(5000100) << 4999900 << false;
        QTest::newRow("stamp ahead of the clock") << quint64(0) << quint64(5000000) << 5000005 << false;
        // The event carries the low 32 bits of the tick count.
        QTest::newRow("message time wrapped") << quint64(0x100000010) << quint64(0x100000100) << 0x20 << true;
        // The stamp 0x08 read in the clock's epoch is 0x100000008, before the end at 0x100000010,
        // so it is refused. In the row above, 0x20 gives 0x100000020, which is after the end.
        QTest::newRow("wrapped, queued before the drag end") << quint64(0x100000010) << quint64(0x100000100) << 0x08 << false;
    }

    void pressesOlderThanTheLastDragEndStartNoDrag()
    {
        QFETCH(quint64, dragEnd);
        QFETCH(quint64, pressNow);
        QFETCH(int, stamp);
        QFETCH(bool, starts);
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        // Zero means only the drag end recorded by attach applies.
        if (dragEnd)
            fixture.recordDragEndAt(dragEnd);
        fixture.now = pressNow;
        fixture.press(QPoint(40, 50), stamp);
        QCOMPARE(fixture.controller.beginDrag(), starts);
        QCOMPARE(fixture.controller.dragging(), starts);
    }

    void aRightPressStartsNoDrag()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        fixture.press(QPoint(40, 50), 4999990, Qt::RightButton);
        // Only a left press can start a drag.
        QVERIFY(!fixture.controller.beginDrag());
    }

    void theWindowFollowsTheCursorExactly_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::newRow("small move") << QPoint(7, -3);
        QTest::newRow("off every screen") << QPoint(-6000, -4000);
        QTest::newRow("far right") << QPoint(9000, 12);
    }

    // The window must move by exactly the cursor's offset, even far off every screen: no clamping
    // during a drag.
    void theWindowFollowsTheCursorExactly()
    {
        QFETCH(QPoint, delta);
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        const QPoint local(40, 50);
        const QPoint global = fixture.window->mapToGlobal(local);
        QCursor::setPos(global);
        fixture.press(local, 4999990);
        QSignalSpy changed(&fixture.controller, &PetWindowController::stateChanged);
        QVERIFY(fixture.controller.beginDrag());
        // A repeated beginDrag while dragging returns true without emitting stateChanged again.
        QVERIFY(fixture.controller.beginDrag()); // already dragging: true, nothing changes
        QCOMPARE(changed.count(), 1);
        QCursor::setPos(global + delta);
        fixture.controller.updateDrag();
        QCOMPARE(fixture.window->position(), WindowOrigin + delta);
        QVERIFY(fixture.controller.dragging());
    }

    // Updates wait while either the pet or the visitor is being dragged.
    void aDragHoldsTheIdleGate_data()
    {
        QTest::addColumn<bool>("visitorDragged");
        QTest::newRow("the pet") << false;
        QTest::newRow("the visitor") << true;
    }

    void aDragHoldsTheIdleGate()
    {
        QFETCH(bool, visitorDragged);
        Fixture pet;
        Fixture visitor;
        // Only the dragged fixture is attached; the gate reports idle only while neither
        // controller is dragging.
        const PetIdleGate petIsIdle(nullptr, nullptr, nullptr, &pet.controller, &visitor.controller);
        Fixture &dragged = visitorDragged ? visitor : pet;
        QVERIFY(dragged.attachAndShow());
        QVERIFY(petIsIdle());
        const QPoint local(40, 50);
        QCursor::setPos(dragged.window->mapToGlobal(local));
        dragged.press(local, 4999990);
        QVERIFY(dragged.controller.beginDrag());
        QVERIFY(!petIsIdle());
        // The release is the only thing that ends the drag here, and the gate must follow it.
        dragged.release(local);
        QVERIFY(!dragged.controller.dragging());
        QVERIFY(petIsIdle());
    }

    void aCleanReleasePlacesTheWindowAndRecordsNoDragEnd()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        const QPoint local(40, 50);
        QCursor::setPos(fixture.window->mapToGlobal(local));
        fixture.press(local, 4999990);
        QVERIFY(fixture.controller.beginDrag());
        fixture.now = 5000500;
        // Released 25 px right and 10 px down of the press, before any poll moved the window.
        fixture.release(local + QPoint(25, 10));
        QVERIFY(!fixture.controller.dragging());
        QCOMPARE(fixture.window->position(), WindowOrigin + QPoint(25, 10));
        // No drag end was recorded at the release, so a press stamped before it still counts.
        fixture.now = 5000600;
        // Stamped 5000400, before the release; it is accepted because a clean release recorded no
        // drag end.
        fixture.press(QPoint(10, 10), 5000400);
        QVERIFY(fixture.controller.beginDrag());
    }

    void cutShortDragsRecordTheirEnd_data()
    {
        QTest::addColumn<int>("cut");
        QTest::newRow("window hidden") << 0;
        QTest::newRow("capture taken") << 1;
        QTest::newRow("native surface destroyed") << 2;
        QTest::newRow("sprite destroyed") << 3;
        QTest::newRow("cancel mode") << 4;
    }

    // Each cut, at tick 5000500, ends the drag, keeps status "ready" and records a drag end at
    // that tick.
    void cutShortDragsRecordTheirEnd()
    {
        QFETCH(int, cut);
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        fixture.press(QPoint(40, 50), 4999990);
        QVERIFY(fixture.controller.beginDrag());
        fixture.now = 5000500;
        switch (cut) {
        case 0: fixture.window->hide(); break;
        case 1: fixture.script->send(Kind::CaptureChanged, false); break;
        case 2: fixture.window->destroy(); break;
        case 3: delete fixture.sprite; break;
        case 4: fixture.script->send(Kind::CancelMode); break;
        }
        QVERIFY(!fixture.controller.dragging());
        QCOMPARE(fixture.controller.status(), QStringLiteral("ready"));
        // Hiding or destroying the native surface leaves the window unshowable to presses until it
        // is shown and exposed again.
        if (!fixture.window->isVisible() || !fixture.window->handle()) {
            fixture.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        }
        // With the sprite gone, presses are refused for good.
        if (!fixture.sprite) {
            QVERIFY(!fixture.controller.acceptsPress(1, 1));
            return;
        }
        fixture.now = 5000600;
        fixture.press(QPoint(40, 50), 5000499); // queued before the cut
        QVERIFY(!fixture.controller.beginDrag());
        // Lets go of the first press so the next press is a new one.
        fixture.release(QPoint(40, 50));
        // Stamped 5000501, just after the cut's drag end, so it may start a drag.
        fixture.press(QPoint(40, 50), 5000501);
        QVERIFY(fixture.controller.beginDrag());
    }

    void captureReleasedToNoWindowLandsUnderTheCursor()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        const QPoint global = fixture.window->mapToGlobal(QPoint(40, 50));
        QCursor::setPos(global);
        fixture.press(QPoint(40, 50), 4999990);
        QVERIFY(fixture.controller.beginDrag());
        QCursor::setPos(global + QPoint(30, 40));
        fixture.now = 5000500;
        // Tells the fake that the left button is up, so the capture change means the drag was
        // released rather than cut.
        fixture.script->leftDown = false;
        fixture.script->send(Kind::CaptureChanged, true);
        QVERIFY(!fixture.controller.dragging());
        // The window lands where the cursor went, 30 px right and 40 px down, as on a clean
        // release.
        QCOMPARE(fixture.window->position(), WindowOrigin + QPoint(30, 40));
        fixture.release(QPoint(40, 50));
        fixture.now = 5000600;
        fixture.press(QPoint(40, 50), 5000400); // no drag end was recorded
        QVERIFY(fixture.controller.beginDrag());
    }

    void theTickEndsADragOnceTheButtonIsUp()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        fixture.press(QPoint(40, 50), 4999990);
        QVERIFY(fixture.controller.beginDrag());
        // The release reaches another window; the 16 ms poll notices the button is up.
        QQuickWindow other;
        other.setGeometry(0, 0, 50, 50);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTest::mouseRelease(&other, Qt::LeftButton);
        // The release goes to another window, so only the controller's polling can see that the
        // button is up; QTRY waits for it.
        QTRY_VERIFY(!fixture.controller.dragging());
    }

    void aDevicePixelRatioChangeRunsTheDragTick()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        const QPoint global = fixture.window->mapToGlobal(QPoint(40, 50));
        QCursor::setPos(global);
        fixture.press(QPoint(40, 50), 4999990);
        QVERIFY(fixture.controller.beginDrag());
        QCursor::setPos(global + QPoint(-12, 9));
        // A screen change is expected to run the drag tick at once, moving the window to the
        // cursor without waiting for a poll.
        QEvent change(QEvent::ScreenChangeInternal);
        QCoreApplication::sendEvent(fixture.window.get(), &change);
        QCOMPARE(fixture.window->position(), WindowOrigin + QPoint(-12, 9));
        // A DPI-change message must neither hide the window nor end the drag.
        fixture.script->send(Kind::DpiChanged);
        QVERIFY(fixture.window->isVisible());
        QVERIFY(fixture.controller.dragging());
    }

    void endDragWhileNotDraggingIsSilent()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        QSignalSpy changed(&fixture.controller, &PetWindowController::stateChanged);
        fixture.controller.endDrag();
        // Neither call may emit stateChanged when no drag is running.
        fixture.controller.setDragging(false);
        QCOMPARE(changed.count(), 0);
    }

    void destroyingTheWindowWhileDraggingDetaches()
    {
        Fixture fixture;
        QVERIFY(fixture.attachAndShow());
        fixture.press(QPoint(40, 50), 4999990);
        QVERIFY(fixture.controller.beginDrag());
        // Deletes the window, and the sprite with it, in the middle of a drag.
        fixture.window.reset();
        QVERIFY(!fixture.controller.dragging());
        // The controller must detach itself: status "detached", and presses and drags refused
        // afterwards.
        QCOMPARE(fixture.controller.status(), QStringLiteral("detached"));
        QVERIFY(!fixture.controller.acceptsPress(1, 1));
        QVERIFY(!fixture.controller.beginDrag());
    }
};

PETWINDOW_TEST_MAIN(PetWindowControllerTest, "offscreen")
#include "tst_petwindowcontroller.moc"
