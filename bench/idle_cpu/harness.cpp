// The real start-up of Mipo with bench-only helpers, chosen by environment variables:
// MIPO_BENCH_ACTION=<id> asks the main player for that action again whenever it is back on "idle", the
// way the action drawer's button does; MIPO_BENCH_HIDE_SETTINGS=1 hides the settings window once it is
// up, as closing it to the tray does; MIPO_BENCH_HIDE_PET=1 then hides the pet too, as the dock's eye
// button does; MIPO_BENCH_REDUCE_MOTION=1 switches reduce motion on, which stills the idle pet;
// MIPO_BENCH_ACTIONS_ONCE=<id>,<id>,... plays each of those actions once, one after the other, each when
// the pet is back on "idle"; MIPO_BENCH_TIMERS=<seconds> counts the GUI thread's timer events (below).
// Once everything asked for holds, the helper stops polling so that it adds no wake-ups of its own
// (except for the action, which it keeps asking for).
#include "shell/runapp.h"
#include "shell/graph/shellmodels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

#include <cstdio>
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
        QQmlEngine *engine = settings ? qmlEngine(settings) : nullptr;
        if (!engine || !pet)
            return;
        const PetApp::ShellModels *models = PetApp::ShellModels::of(engine);
        QObject *application = models->property("previewApp").value<QObject *>();
        QObject *preferences = models->property("previewPreferences").value<QObject *>();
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

// MIPO_BENCH_TIMERS=<seconds>: counts the timer events of the GUI thread per timer over that many
// seconds after the start-up settled (10 s), prints them to stderr and quits.
class TimerCount : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Timer) {
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (auto *timer = qobject_cast<QTimer *>(watched))
                name += QStringLiteral(" %1 %2ms").arg(timer->objectName()).arg(timer->interval());
            for (QObject *up = watched->parent(); up; up = up->parent())
                name += QStringLiteral(" < ") + QString::fromLatin1(up->metaObject()->className());
            ++counts[name];
        }
        return false;
    }
    bool counting = false;
    QHash<QString, int> counts;
};

void startTimerCount()
{
    const int seconds = qEnvironmentVariableIntValue("MIPO_BENCH_TIMERS");
    if (seconds <= 0)
        return;
    auto *count = new TimerCount;
    QCoreApplication::instance()->installEventFilter(count);
    QTimer::singleShot(10000, [count, seconds] {
        count->counting = true;
        QTimer::singleShot(seconds * 1000, [count, seconds] {
            count->counting = false;
            for (auto it = count->counts.cbegin(); it != count->counts.cend(); ++it)
                std::fprintf(stderr, "%8.2f/s %s\n", double(it.value()) / seconds, qPrintable(it.key()));
            QCoreApplication::quit();
        });
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startHelpers)
Q_COREAPP_STARTUP_FUNCTION(startTimerCount)

int main(int argc, char **argv)
{
    return PetApp::runApp(argc, argv);
}
