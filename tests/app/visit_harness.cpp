// Runs the real start-up beside the built-in content and plays the demo visit through it: the demo
// inbox receives the fixed text, the demo pet appears beside the pet, the bubble's 已读 ends that visit,
// a second demo message is ended with 关闭. Each stage prints one line "<stage>:<json>" on standard
// output; the program then ends normally, as quitting from the tray does. Exit code 1 when a stage
// never came.
#include "runapp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

const QString kDemoText = QStringLiteral("今天也要记得喝水呀！这是本机演示。");

QQuickWindow *topLevel(const QString &objectName)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == objectName)
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

QObject *contextObject(const char *name)
{
    QQuickWindow *root = topLevel(QStringLiteral("settingsWindow"));
    QQmlContext *context = root ? qmlContext(root) : nullptr;
    return context ? context->contextProperty(QLatin1String(name)).value<QObject *>() : nullptr;
}

QQuickWindow *petWindow()
{
    QQuickWindow *root = topLevel(QStringLiteral("settingsWindow"));
    return root ? qobject_cast<QQuickWindow *>(root->property("petSurface").value<QObject *>()) : nullptr;
}

QQuickItem *bubbleItem(const char *name)
{
    QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
    return bubble ? bubble->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
}

void print(const char *stage, const QJsonObject &facts)
{
    std::printf("%s:%s\n", stage, QJsonDocument(facts).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

bool visitShown()
{
    QQuickWindow *visitor = topLevel(QStringLiteral("visitorWindow"));
    QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
    QObject *scene = contextObject("petScene");
    QObject *player = scene ? scene->property("visitor").value<QObject *>() : nullptr;
    return visitor && visitor->isExposed() && bubble && bubble->isExposed() && player
        && player->property("displayedFrame").toInt() >= 0;
}

bool visitGone()
{
    QObject *scene = contextObject("petScene");
    QQuickWindow *visitor = topLevel(QStringLiteral("visitorWindow"));
    return scene && !scene->property("hasVisitor").toBool() && visitor && !visitor->isVisible();
}

// The first frame shown is recorded in the inbox once the visitor window has swapped it in.
bool newestDisplayed()
{
    const QVariantList messages = contextObject("offlineMailbox")->property("messages").toList();
    return visitShown() && messages.value(0).toMap().value(QStringLiteral("displayedAt")).toLongLong() > 0;
}

QJsonObject visitFacts()
{
    QQuickWindow *pet = petWindow();
    QQuickWindow *visitor = topLevel(QStringLiteral("visitorWindow"));
    QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
    QObject *scene = contextObject("petScene");
    const QVariantMap visit = scene->property("visit").toMap();
    return {{QStringLiteral("petX"), pet->x()},
            {QStringLiteral("petY"), pet->y()},
            {QStringLiteral("petWidth"), pet->width()},
            {QStringLiteral("screenX"), visitor->screen()->virtualGeometry().x()},
            {QStringLiteral("visitorX"), visitor->x()},
            {QStringLiteral("visitorY"), visitor->y()},
            {QStringLiteral("visitorWidth"), visitor->width()},
            {QStringLiteral("visitorHeight"), visitor->height()},
            {QStringLiteral("bubbleX"), bubble->x()},
            {QStringLiteral("bubbleY"), bubble->y()},
            {QStringLiteral("bubbleHeight"), bubble->height()},
            {QStringLiteral("title"), bubbleItem("visitorBubbleTitle")->property("text").toString()},
            {QStringLiteral("text"), bubbleItem("visitorBubbleText")->property("text").toString()},
            {QStringLiteral("respondShown"), bubbleItem("visitorRespond")->isVisible()},
            {QStringLiteral("eventId"), visit.value(QStringLiteral("eventId")).toString()},
            {QStringLiteral("senderPetId"), visit.value(QStringLiteral("senderPetId")).toString()},
            {QStringLiteral("petAction"), contextObject("previewApp")->property("player").value<QObject *>()
                                               ->property("action").toString()}};
}

QJsonObject sceneFacts()
{
    QObject *scene = contextObject("petScene");
    return {{QStringLiteral("hasVisitor"), scene->property("hasVisitor").toBool()},
            {QStringLiteral("status"), scene->property("status").toString()}};
}

void press(const char *button)
{
    if (QQuickItem *item = bubbleItem(button))
        QMetaObject::invokeMethod(item, "activate");
    else
        std::fprintf(stderr, "harness: no button %s\n", button);
}

void receiveDemo()
{
    QMetaObject::invokeMethod(contextObject("offlineMailbox"), "receive", Q_ARG(QString, kDemoText));
}

// Each step waits (polling every 100 ms, for at most 30 s) until its condition holds, then acts.
struct Step
{
    std::function<bool()> ready;
    std::function<void()> act;
};

void run(QList<Step> steps)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto index = std::make_shared<qsizetype>(0);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, steps, index, polls] {
        if (!steps[*index].ready()) {
            if (++*polls > 300) {
                std::fprintf(stderr, "harness: step %lld never became ready\n", static_cast<long long>(*index));
                QCoreApplication::exit(1);
            }
            return;
        }
        *polls = 0;
        steps[(*index)++].act();
        if (*index == steps.size()) {
            timer->stop();
            QCoreApplication::exit(0);
        }
    });
    timer->start(100);
}

void startScript()
{
    run({
        {[] {
             QQuickWindow *pet = petWindow();
             QObject *app = contextObject("previewApp");
             return pet && pet->isExposed() && app && app->property("player").value<QObject *>();
         },
         [] { receiveDemo(); }},
        {visitShown, [] { print("shown", visitFacts()); }},
        {newestDisplayed, [] { press("visitorRead"); }},
        {visitGone,
         [] {
             print("read", sceneFacts());
             receiveDemo();
         }},
        {newestDisplayed, [] { press("visitorClose"); }},
        {visitGone, [] { print("closed", sceneFacts()); }},
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Runs inside the QApplication constructor of runApp; the script starts with its event loop.
    qAddPreRoutine([] { QTimer::singleShot(0, [] { startScript(); }); });
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(argc > 0 ? 1 : 0, arguments);
}
