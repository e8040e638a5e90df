// Runs the real start-up beside the built-in content and plays the demo visit through it: the demo
// inbox receives the fixed text, the demo pet appears beside the pet, the bubble's 已读 ends that visit,
// a second demo message is ended with 关闭. Each stage prints one line "<stage>:<json>" on standard
// output; the program then ends normally, as quitting from the tray does. Exit code 1 when a stage
// never came.
#include "harnessscript.h"
#include "shell/runapp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using namespace HarnessScript;

const QString kDemoText = QStringLiteral("今天也要记得喝水呀！这是本机演示。");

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

void receiveDemo()
{
    QMetaObject::invokeMethod(contextObject("offlineMailbox"), "receive", Q_ARG(QString, kDemoText));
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
    }, 300);
}

} // namespace

int main(int argc, char **argv)
{
    // Runs inside the QApplication constructor of runApp; the script starts with its event loop.
    qAddPreRoutine([] { QTimer::singleShot(0, [] { startScript(); }); });
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(argc > 0 ? 1 : 0, arguments);
}
