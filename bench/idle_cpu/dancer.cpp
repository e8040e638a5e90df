// The real start-up of Mipo with two bench-only helpers, chosen by environment variables:
// MIPO_BENCH_ACTION=<id> asks the main player for that action again whenever it is back on "idle", the
// way the action drawer's button does; MIPO_BENCH_HIDE_SETTINGS=1 hides the settings window once it is
// up, as closing it to the tray does, so that only the pet on the desktop is drawn.
#include "runapp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

namespace {

void startHelpers()
{
    const QString action = qEnvironmentVariable("MIPO_BENCH_ACTION");
    const bool hideSettings = qEnvironmentVariableIntValue("MIPO_BENCH_HIDE_SETTINGS") == 1;
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [action, hideSettings] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() != QLatin1String("settingsWindow"))
                continue;
            if (hideSettings && window->isVisible())
                window->hide();
            QQmlContext *context = qmlContext(window);
            QObject *application = context ? context->contextProperty(QStringLiteral("previewApp")).value<QObject *>() : nullptr;
            QObject *player = application ? application->property("player").value<QObject *>() : nullptr;
            if (!action.isEmpty() && player && player->property("action").toString() != action)
                QMetaObject::invokeMethod(application, "play", Q_ARG(QString, action));
        }
    });
    timer->start(200);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startHelpers)

int main(int argc, char **argv)
{
    return PetApp::runApp(argc, argv);
}
