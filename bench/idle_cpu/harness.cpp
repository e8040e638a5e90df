// The real start-up of Mipo with bench-only helpers, chosen by environment variables:
// MIPO_BENCH_ACTION=<id> asks the main player for that action again whenever it is back on "idle", the
// way the action drawer's button does; MIPO_BENCH_HIDE_SETTINGS=1 hides the settings window once it is
// up, as closing it to the tray does; MIPO_BENCH_HIDE_PET=1 then hides the pet too, as the dock's eye
// button does; MIPO_BENCH_REDUCE_MOTION=1 switches reduce motion on, which stills the idle pet;
// MIPO_BENCH_ACTIONS_ONCE=<id>,<id>,... plays each of those actions once, one after the other, each when
// the pet is back on "idle".
// Once everything asked for holds, the helper stops polling so that it adds no wake-ups of its own
// (except for the action, which it keeps asking for).
#include "shell/runapp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace {

QWindow *topLevel(const QString &name)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name)
            return window;
    }
    return nullptr;
}

void startHelpers()
{
    const QString action = qEnvironmentVariable("MIPO_BENCH_ACTION");
    const bool hideSettings = qEnvironmentVariableIntValue("MIPO_BENCH_HIDE_SETTINGS") == 1;
    const bool hidePet = qEnvironmentVariableIntValue("MIPO_BENCH_HIDE_PET") == 1;
    const bool reduceMotion = qEnvironmentVariableIntValue("MIPO_BENCH_REDUCE_MOTION") == 1;
    auto once = std::make_shared<QStringList>(
        qEnvironmentVariable("MIPO_BENCH_ACTIONS_ONCE").split(QLatin1Char(','), Qt::SkipEmptyParts));
    auto *timer = new QTimer(QCoreApplication::instance());
    auto settledTicks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWindow *settings = topLevel(QStringLiteral("settingsWindow"));
        QWindow *pet = topLevel(QStringLiteral("petWindow"));
        QQmlContext *context = settings ? qmlContext(settings) : nullptr;
        if (!context || !pet)
            return;
        QObject *application = context->contextProperty(QStringLiteral("previewApp")).value<QObject *>();
        QObject *preferences = context->contextProperty(QStringLiteral("previewPreferences")).value<QObject *>();
        QObject *player = application ? application->property("player").value<QObject *>() : nullptr;
        if (!player)
            return;
        bool settled = true;
        if (hideSettings && settings->isVisible()) {
            settings->hide();
            settled = false;
        }
        if (hidePet && pet->isVisible()) {
            pet->hide();
            settled = false;
        }
        if (!hidePet && !pet->isVisible())
            settled = false;
        if (reduceMotion && preferences && !preferences->property("reduceMotion").toBool()) {
            preferences->setProperty("reduceMotion", true);
            settled = false;
        }
        if (!action.isEmpty() && player->property("action").toString() != action)
            QMetaObject::invokeMethod(application, "play", Q_ARG(QString, action));
        if (!once->isEmpty()) {
            settled = false;
            if (player->property("action").toString() == QLatin1String("idle"))
                QMetaObject::invokeMethod(application, "play", Q_ARG(QString, once->takeFirst()));
        }
        *settledTicks = settled ? *settledTicks + 1 : 0;
        // Two seconds unchanged: the start-up has finished showing what it shows.
        if (action.isEmpty() && *settledTicks >= 10)
            timer->stop();
    });
    timer->start(200);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startHelpers)

int main(int argc, char **argv)
{
    return PetApp::runApp(argc, argv);
}
