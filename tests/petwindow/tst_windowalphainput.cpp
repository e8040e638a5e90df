/*
 * Tests WindowAlphaInput against a scripted fake window system. Each case builds a Fixture whose
 * shared Script sets what the fake reports (style bits, alpha bits, refused calls) and records
 * what the input did (hook state, flush count, calls made). Every case attaches first, then drives
 * the input with flushes, native messages, hide/close or detach, and checks the result through the
 * Script, the recorded callbacks and the JSON report. A failed attach surfaces as a
 * std::runtime_error whose text names the step and carries the scripted failure code.
 */
#include "fakewindowinputsystem.h"
#include "playback/petwindow/inputdiagnostics.h"
#include "playback/petwindow/windowalphainput.h"
#include "windowtestmain.h"

#include <QCloseEvent>
#include <QFile>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using Script = FakeWindowInputSystem::Script;
using Kind = WindowInputSystem::MessageKind;

namespace {

// The exact bits attach is expected to add to the window style and detach to take away again;
// tests compare the style against original | PolicyBits.
constexpr quint32 PolicyBits = 0x08000080;
// A bit outside PolicyBits that a test sets after attach, standing for a change made by someone
// else; detach must leave it in place.
constexpr quint32 TopMost = 0x00000008;

// Per-test state: the script is shared with the fake system, so edits the test makes after
// construction are seen by the input, and callbacks collects "released"/"ended" in call order so
// whole sequences can be compared.
struct Fixture
{
    std::shared_ptr<Script> script = std::make_shared<Script>();
    QQuickWindow window;
    std::unique_ptr<WindowAlphaInput> input;
    QStringList callbacks;

    explicit Fixture(InputDiagnostics *recorder = nullptr)
    {
        window.resize(120, 120);
        // The recorder may be null, as it is in every case except the diagnostics one.
        input = std::make_unique<WindowAlphaInput>(recorder, std::make_unique<FakeWindowInputSystem>(script));
        input->captureReleased = [this] { callbacks << QStringLiteral("released"); };
        input->captureEnded = [this] { callbacks << QStringLiteral("ended"); };
    }

    // Turns attach's exception into its message, so an empty string means success and a failure
    // compares directly against the expected step text.
    QString attach()
    {
        try {
            input->attach(&window);
        } catch (const std::runtime_error &failure) {
            return QString::fromUtf8(failure.what());
        }
        return QString();
    }

    bool showAndFlush()
    {
        // The spy exists before show() so a frame swapped during show is already counted; only
        // when none has come yet does it wait, up to 5 s. The connection makes every swapped frame
        // reach noteSoftwareFlush, as a real software flush would.
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        QObject::connect(&window, &QQuickWindow::frameSwapped, input.get(), &WindowAlphaInput::noteSoftwareFlush);
        window.show();
        return swapped.count() > 0 || swapped.wait(5000);
    }
};

// Reads a JSON-lines file and returns each non-empty line's "stage" value in file order; an
// unreadable file gives an empty list, so the caller's comparison fails instead of crashing.
QStringList stagesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList stages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            stages << QJsonDocument::fromJson(line).object().value(QLatin1String("stage")).toString();
    }
    return stages;
}

} // namespace

class WindowAlphaInputTest : public QObject
{
    Q_OBJECT

private slots:
    // One row per refused step. The last column says whether the hook is still installed when
    // attach throws: refusals up to and including the hook leave it off, refusals in the style
    // write, the frame refresh and the final layered check leave it on.
    void attachFailuresNameTheirStep_data()
    {
        QTest::addColumn<std::function<void(Script &)>>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hookLeftInstalled");
        QTest::newRow("whole window transparent")
            << std::function<void(Script &)>([](Script &s) { s.style |= WindowInputSystem::TransparentStyle; })
            << QStringLiteral("Unexpected whole-window input transparency failed (Win32 0)") << false;
        QTest::newRow("no alpha channel") << std::function<void(Script &)>([](Script &s) { s.alphaBits = 0; })
                                          << QStringLiteral("Raster alpha surface configuration failed (Win32 0)")
                                          << false;
        QTest::newRow("hook refused") << std::function<void(Script &)>([](Script &s) {
            s.failHook = true;
            s.failureCode = 5;
        }) << QStringLiteral("SetWindowSubclass failed (Win32 5)")
                                      << false;
        QTest::newRow("style write refused") << std::function<void(Script &)>([](Script &s) {
            s.failWrite = true;
            s.failureCode = 1400;
        }) << QStringLiteral("SetWindowLongPtr failed (Win32 1400)")
                                             << true;
        QTest::newRow("frame refresh refused") << std::function<void(Script &)>([](Script &s) {
            s.failRefresh = true;
            s.failureCode = 6;
        }) << QStringLiteral("SetWindowPos failed (Win32 6)")
                                               << true;
        QTest::newRow("window not layered") << std::function<void(Script &)>([](Script &s) { s.style = 0; })
                                            << QStringLiteral("Layered pixel-alpha nonactivating input style failed (Win32 0)")
                                            << true;
    }

    void attachFailuresNameTheirStep()
    {
        QFETCH(std::function<void(Script &)>, setup);
        QFETCH(QString, message);
        QFETCH(bool, hookLeftInstalled);
        Fixture fixture;
        setup(*fixture.script);
        QCOMPARE(fixture.attach(), message);
        // The owner detaches after a failed attach; whatever the attach did is undone.
        QCOMPARE(fixture.script->hooked, hookLeftInstalled);
        // Whatever state the failed attach left, a detach must take the hook off again.
        fixture.input->detach();
        QVERIFY(!fixture.script->hooked);
    }

    void detachRestoresOnlyThePolicyBits_data()
    {
        QTest::addColumn<quint32>("original");
        QTest::newRow("plain layered window") << quint32(WindowInputSystem::LayeredStyle);
        QTest::newRow("already a tool window") << quint32(WindowInputSystem::LayeredStyle | WindowInputSystem::ToolWindowStyle);
    }

    // The second row starts with a style bit already set; detach must hand back the original value
    // of the policy bits rather than clear them, so a bit the window had before attach survives
    // alongside the foreign TopMost bit.
    void detachRestoresOnlyThePolicyBits()
    {
        QFETCH(quint32, original);
        Fixture fixture;
        fixture.script->style = original;
        QCOMPARE(fixture.attach(), QString());
        QCOMPARE(fixture.script->style, original | PolicyBits);
        // The report notes that the window was already layered before it was shown.
        QCOMPARE(fixture.input->report().value(QLatin1String("preShowLayered")).toBool(), true);

        fixture.script->style |= TopMost; // someone else changes the window meanwhile
        fixture.input->detach();
        QCOMPARE(fixture.script->style, original | TopMost);
        const QJsonObject report = fixture.input->report();
        QCOMPARE(report.value(QLatin1String("styleRestored")).toBool(), true);
        QCOMPARE(report.value(QLatin1String("detached")).toBool(), true);
        QVERIFY(report.value(QLatin1String("error")).isNull());
        QVERIFY(!fixture.script->hooked);
    }

    void failedRestoreIsReportedAndTheHookStillRemoved()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        // stickyBits makes the fake keep this bit set through any write, so the restore's check
        // that the style came back fails.
        fixture.script->stickyBits = WindowInputSystem::NoActivateStyle; // the write does not take
        fixture.script->failureCode = 0;
        // Even with the restore failing, detach goes on to remove the hook and records the error
        // and styleRestored false.
        fixture.input->detach();
        QCOMPARE(fixture.input->report().value(QLatin1String("error")).toString(),
                 QStringLiteral("Original input policy style restore failed (Win32 0)"));
        QCOMPARE(fixture.input->report().value(QLatin1String("styleRestored")).toBool(), false);
        QVERIFY(!fixture.script->hooked);
    }

    // Columns: the message, whether capture went to no window, the left-button state, the expected
    // callbacks and whether the hook answered the message itself. Only a capture released to no
    // window while the button is up gives "released" before "ended"; every other capture change
    // and cancel mode gives "ended" alone; mouse activation is answered and fires neither.
    void messagesFollowThePolicy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("toNoWindow");
        QTest::addColumn<bool>("leftDown");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<bool>("answered");
        const QStringList ended{QStringLiteral("ended")};
        QTest::newRow("capture released, button up") << int(Kind::CaptureChanged) << true << false
                                                     << QStringList{QStringLiteral("released"), QStringLiteral("ended")} << false;
        QTest::newRow("capture released, button down") << int(Kind::CaptureChanged) << true << true << ended << false;
        QTest::newRow("capture taken by another window") << int(Kind::CaptureChanged) << false << false << ended << false;
        QTest::newRow("cancel mode") << int(Kind::CancelMode) << true << false << ended << false;
        QTest::newRow("mouse activation") << int(Kind::MouseActivate) << false << false << QStringList() << true;
    }

    void messagesFollowThePolicy()
    {
        QFETCH(int, kind);
        QFETCH(bool, toNoWindow);
        QFETCH(bool, leftDown);
        QFETCH(QStringList, callbacks);
        QFETCH(bool, answered);
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        fixture.script->leftDown = leftDown;
        QCOMPARE(fixture.script->send(Kind(kind), toNoWindow), answered);
        QCOMPARE(fixture.callbacks, callbacks);
        const QJsonObject report = fixture.input->report();
        // Exactly one message was sent, so each counter is 1 or 0: noActivateMessages counts only
        // mouse activation, captureEndedMessages counts a message that ended the capture.
        QCOMPARE(report.value(QLatin1String("noActivateMessages")).toInt(), Kind(kind) == Kind::MouseActivate ? 1 : 0);
        QCOMPARE(report.value(QLatin1String("captureEndedMessages")).toInt(), callbacks.isEmpty() ? 0 : 1);
    }

    // Hiding and a close event each end the capture once, giving two "ended" entries; sendEvent
    // delivers the close synchronously so the check follows it directly.
    void hidingOrClosingEndsTheCapture()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        QVERIFY(fixture.showAndFlush());
        fixture.window.hide();
        QCOMPARE(fixture.callbacks, QStringList{QStringLiteral("ended")});
        QCloseEvent close;
        QCoreApplication::sendEvent(&fixture.window, &close);
        QCOMPARE(fixture.callbacks, (QStringList{QStringLiteral("ended"), QStringLiteral("ended")}));
    }

    void firstFlushChecksTheStyleAndAFailureHidesTheWindow()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        // The style is broken after a successful attach, so only the check made at the first flush
        // can catch it.
        fixture.script->style &= ~WindowInputSystem::NoActivateStyle;
        QVERIFY(fixture.showAndFlush());
        QCOMPARE(fixture.input->error(),
                 QStringLiteral("Layered pixel-alpha nonactivating input style failed (Win32 0)"));
        QVERIFY(!fixture.window.isVisible());
        // The failing frame is counted once, yet the fake saw no flush: a frame that fails the
        // check is not passed on, and later flushes are ignored entirely, leaving the count at 1.
        QCOMPARE(fixture.input->flushedFrames(), quint64(1));
        fixture.input->noteSoftwareFlush();
        QCOMPARE(fixture.input->flushedFrames(), quint64(1));
        QCOMPARE(fixture.script->flushes, 0);
    }

    void flushesPassTheirContentsToTheWindowSystem()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        QVERIFY(fixture.showAndFlush());
        QVERIFY(fixture.input->error().isEmpty());
        const QJsonObject report = fixture.input->report();
        QCOMPARE(report.value(QLatin1String("softwareBackendVerified")).toBool(), true);
        // Exactly two style checks by this point, one by attach and one by the first flush.
        QCOMPARE(report.value(QLatin1String("styleChecks")).toInt(), 2);
        // Every frame the input counted also reached the window system.
        QCOMPARE(quint64(fixture.script->flushes), fixture.input->flushedFrames());
    }

    void aFlushOffTheGuiThreadIsRefused()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        // A flush from a worker thread must be refused: the error is recorded and no frame is
        // counted. Only the message prefix is checked, since the code after "Win32 " is not
        // scripted.
        std::unique_ptr<QThread> worker(QThread::create([&fixture] { fixture.input->noteSoftwareFlush(); }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QVERIFY(fixture.input->error().startsWith(QStringLiteral("Software flush must run on GUI thread failed (Win32 ")));
        QCOMPARE(fixture.input->flushedFrames(), quint64(0));
    }

    void dpiChangeRechecksTheStyle_data()
    {
        QTest::addColumn<bool>("styleLost");
        QTest::newRow("style kept") << false;
        QTest::newRow("style lost") << true;
    }

    // A DPI change triggers one more style check and is not answered by the hook; if the layered
    // bit has gone, the window is hidden and the error set, otherwise it stays visible with no
    // error.
    void dpiChangeRechecksTheStyle()
    {
        QFETCH(bool, styleLost);
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        QVERIFY(fixture.showAndFlush());
        if (styleLost)
            fixture.script->style &= ~WindowInputSystem::LayeredStyle;
        // Taken after the first flush, so the expected +1 belongs to the DPI message alone.
        const int checks = fixture.input->report().value(QLatin1String("styleChecks")).toInt();
        QCOMPARE(fixture.script->send(Kind::DpiChanged), false);
        QCOMPARE(fixture.input->report().value(QLatin1String("styleChecks")).toInt(), checks + 1);
        QCOMPARE(fixture.window.isVisible(), !styleLost);
        QCOMPARE(fixture.input->error(),
                 styleLost ? QStringLiteral("Layered pixel-alpha nonactivating input style failed (Win32 0)") : QString());
    }

    void nativeWindowGoingFirstSkipsTheRestore()
    {
        Fixture fixture;
        QCOMPARE(fixture.attach(), QString());
        // The native window going away first removes the hook; the later detach must then make no
        // calls into the fake, and the failure message lists any it made.
        fixture.script->send(Kind::NativeDestroy);
        QVERIFY(!fixture.script->hooked);
        fixture.script->calls.clear();
        fixture.input->detach();
        QVERIFY2(fixture.script->calls.isEmpty(), qPrintable(fixture.script->calls.join(QLatin1Char(','))));
    }

    void recordsReachAnEnabledRecorderOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("input.jsonl"));
        {
            // The recorder is declared before the fixture, so leaving the block destroys the
            // fixture and then the recorder, writing the destroy stages before the file is read.
            InputDiagnostics recorder(path, std::chrono::hours(1));
            Fixture fixture(&recorder);
            QCOMPARE(fixture.attach(), QString());
            fixture.script->send(Kind::MouseActivate);
            fixture.input->detach();
            // The second detach must record nothing: "alphaInput.detached" appears once.
            fixture.input->detach();
        }
        QCOMPARE(stagesOf(path), (QStringList{QStringLiteral("diagnostics.start"), QStringLiteral("alphaInput.attached"),
                                              QStringLiteral("alphaInput.mouseActivate"), QStringLiteral("alphaInput.detached"),
                                              QStringLiteral("diagnostics.destroy.begin"), QStringLiteral("diagnostics.destroy.end")}));
    }
};

// Runs on the offscreen platform, where the scripted fake stands in for the native window system.
PETWINDOW_TEST_MAIN(WindowAlphaInputTest, "offscreen")
#include "tst_windowalphainput.moc"
