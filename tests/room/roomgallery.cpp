// Renders the room window with the built-in room and pet in several atmospheres under the offscreen
// platform, one PNG each, so a person can check the drawing.
// Usage: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software mipo_room_gallery [output folder]
#include "playback/petplaybackcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "qmlharness.h"
#include "shell/qmlmodules.h"
#include "roomfixture.h"
#include "shell/graph/shellcontext.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>

namespace {

// A fixed weather and phase, as a person picks them.
struct Look {
    // Used as the PNG file name and in error messages.
    const char *name;
    const char *weather;
    const char *phase;
    // An empty QSize means the default 480×760 window.
    QSize size;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // The output folder is the first argument, or room-gallery relative to the working directory.
    // mkpath creates it, including parents.
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("room-gallery");
    QDir().mkpath(output);
    // The QML modules are registered before the harness engine loads any QML.
    PetApp::registerQmlModules();

    RoomTest::ApplicationFixture fixture;
    fixture.reload();
    RoomTest::RoomTools tools;
    MipoTest::QmlHarness harness;
    PetApp::ShellContext context;
    context.previewApp = fixture.app();
    context.previewPreferences = fixture.preferences();
    context.localTools = tools.tools();
    // publish is called only after every context field has been filled in.
    context.publish(harness.engine());
    auto *window = qobject_cast<QQuickWindow *>(harness.create(MipoTest::QmlHarness::uiUrl("RoomWindow.qml")));
    // A failed load prints the warnings the harness collected and exits with 1.
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.warnings().join(QLatin1Char('\n'))));
        return 1;
    }
    fixture.app()->setRoomWindow(window);
    // The loop waits on this item's ready property, and the refused case waits on its loading
    // property.
    QQuickItem *backdrop = MipoTest::findItem(window->contentItem(), QStringLiteral("roomBackdrop"));

    const QList<Look> looks = {
        {"day", "clear", "day", {}},
        {"cloudy", "cloudy", "day", {}},
        {"dusk", "clear", "dusk", {}},
        {"night", "clear", "night", {}},
        {"rain-day", "rain", "day", {}},
        {"rain-night", "rain", "night", {}},
        {"rainstorm-dusk", "rainstorm", "dusk", {}},
        {"snow", "snow", "day", {}},
        {"fog", "fog", "day", {}},
        {"smallest", "clear", "day", QSize(360, 600)},
        {"largest-night", "clear", "night", QSize(720, 1100)},
    };

    window->show();
    // The run exits with 1 if the window is never exposed, since no grab would be meaningful.
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    for (const Look &look : looks) {
        // Each look is applied through the local tools as a fixed room. If the tools refuse a
        // look, the run stops with 1.
        if (!tools.fix(QString::fromLatin1(look.weather), QString::fromLatin1(look.phase)))
            return 1;
        window->resize(look.size.isValid() ? look.size : QSize(480, 760));
        // Waits up to ten seconds for the backdrop to be ready and the player to show a frame. A
        // timeout is reported, but the shot is still saved.
        const bool drawn = QTest::qWaitFor([&] {
            return backdrop->property("ready").toBool() && fixture.app()->player()
                && !fixture.app()->player()->displayedImage().isNull();
        }, 10000);
        if (!drawn)
            std::fprintf(stderr, "%s: the room or the pet did not appear\n", look.name);
        QTest::qWait(300);
        const QString path = QDir(output).filePath(QString::fromLatin1(look.name) + QStringLiteral(".png"));
        if (!window->grabWindow().save(path))
            return 1;
        std::printf("%s\n", qPrintable(path));
    }

    // Content that fails its check leaves the card with the reason.
    RoomTest::MemoryFiles files;
    // Both layers are the same grey 256×256 PNG, so only the digest change below differs from a
    // good room.
    const QByteArray layer = RoomTest::pngOf(RoomTest::solid(QSize(256, 256), Qt::gray));
    files.set(QStringLiteral("base.png"), layer);
    files.set(QStringLiteral("sunny.png"), layer);
    QVariantMap scene = RoomTest::sceneFor(256, 256, layer, layer);
    // The base digest is replaced with one of other bytes, so the base layer fails its integrity
    // check.
    scene.insert(QStringLiteral("baseSHA256"), RoomTest::sha("tampered"));
    fixture.install(files.reader(), scene);
    window->resize(480, 760);
    // Waits until loading ends. A timeout is only reported, and the grab still follows.
    if (!QTest::qWaitFor([&] { return !backdrop->property("loading").toBool(); }, 5000))
        std::fprintf(stderr, "the refused room is still loading\n");
    QTest::qWait(100);
    const QString refused = QDir(output).filePath(QStringLiteral("refused.png"));
    window->grabWindow().save(refused);
    std::printf("%s\n", qPrintable(refused));

    const QStringList warnings = harness.warnings();
    for (const QString &warning : warnings)
        std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    // Exits 0 only if QML produced no warnings, otherwise 2. Warnings from any look fail the run,
    // but only after every shot is written.
    return warnings.isEmpty() ? 0 : 2;
}
