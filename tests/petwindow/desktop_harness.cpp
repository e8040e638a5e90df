// Runs the real start-up on the data root of its environment and takes commands on standard input, one
// per line. After each, once what it asked for is on the screen, it prints one line "<command>:<json>";
// the window test reads where the windows stand from the X server itself.
//   (by itself)  shown       the pet and its dock are on the desktop
//   reminder     previews the water reminder beside the pet
//   scale <N>    sets the pet's size to N % as the settings slider does
//   visit        a demo message brings the demo pet
//   breathing    opens the breathing window as the dock's 呼吸 does
//   pet hide|show  hides or shows the pet as the settings window's eye button does
//   settings     brings the settings window back as the tray's 打开咪珀设置 does
//   page <name>  shows a page of the settings window as a link to it does (the dock's 剪贴板, a bubble)
//   entry <name> where the side bar's entry of a page is, as {"x","y"} of its centre in the settings window
//   state        what the shell shows: its page, whether the dock is collapsed and which windows are up
//   reset        the breathing, quick shortcuts and settings windows closed, the home page
//   quit         ends the program as the tray's 退出 does
#include "harnessscript.h"
#include "shell/runapp.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using namespace HarnessScript;

bool exposed(const char *objectName)
{
    QQuickWindow *window = topLevel(QLatin1String(objectName));
    return window && window->isExposed();
}

// Prints "<command>:{}" once ready holds, polling every 50 ms; gives up after 30 s.
void whenReady(const QByteArray &command, std::function<bool()> ready)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, command, ready, polls] {
        if (!ready()) {
            if (++*polls > 600) {
                std::fprintf(stderr, "harness: %s never became ready\n", command.constData());
                timer->deleteLater();
            }
            return;
        }
        print(command.constData(), {});
        timer->deleteLater();
    });
    timer->start(50);
}

// Side bar entries are made by a repeater: found among the items as they are drawn, not among QObject children.
const QQuickItem *visualChild(const QQuickItem *item, const QString &objectName)
{
    for (const QQuickItem *child : item->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (const QQuickItem *found = visualChild(child, objectName))
            return found;
    }
    return nullptr;
}

void perform(const QByteArray &line)
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QByteArray command = words.value(0);
    QQuickWindow *root = topLevel(QStringLiteral("settingsWindow"));
    if (command == "reminder") {
        QMetaObject::invokeMethod(root, "previewReminder", Q_ARG(QVariant, QStringLiteral("water")));
        whenReady(command, [] { return exposed("reminderBubble"); });
    } else if (command == "scale") {
        const int percent = words.value(1).toInt();
        contextObject("previewPreferences")->setProperty("scalePercent", percent);
        const int side = int(254 * percent / 100.0 + 0.5);
        whenReady(command, [side] { return petWindow()->width() == side; });
    } else if (command == "visit") {
        QMetaObject::invokeMethod(contextObject("offlineMailbox"), "receive",
                                  Q_ARG(QString, QStringLiteral("今天也要记得喝水呀！这是本机演示。")));
        whenReady(command, [] { return exposed("visitorWindow") && exposed("visitorBubble"); });
    } else if (command == "breathing") {
        QMetaObject::invokeMethod(root, "showBreathing");
        whenReady(command, [] { return exposed("breathingWindow"); });
    } else if (command == "pet") {
        const bool shown = words.value(1) == "show";
        petWindow()->setProperty("visible", shown);
        whenReady(command, [shown] { return petWindow()->isExposed() == shown && exposed("petQuickToggle") == shown; });
    } else if (command == "settings") {
        QMetaObject::invokeMethod(root, "present");
        whenReady(command, [] { return exposed("settingsWindow"); });
    } else if (command == "page") {
        QMetaObject::invokeMethod(root, "navigate", Q_ARG(QVariant, QString::fromLatin1(words.value(1))));
        const QString page = QString::fromLatin1(words.value(1));
        whenReady(command, [root, page] { return root->property("page").toString() == page && root->isExposed(); });
    } else if (command == "entry") {
        const QQuickItem *entry = visualChild(root->contentItem(), QStringLiteral("nav-") + QString::fromLatin1(words.value(1)));
        const QPointF centre = entry ? entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)) : QPointF(-1, -1);
        print(command.constData(), {{QStringLiteral("x"), qRound(centre.x())}, {QStringLiteral("y"), qRound(centre.y())}});
    } else if (command == "state") {
        const auto visible = [](const char *name) {
            QQuickWindow *window = topLevel(QLatin1String(name));
            return window && window->isVisible();
        };
        QObject *dock = root->findChild<QObject *>(QStringLiteral("petQuickDock"));
        print(command.constData(), {{QStringLiteral("page"), root->property("page").toString()},
                                    {QStringLiteral("collapsed"), dock && dock->property("collapsed").toBool()},
                                    {QStringLiteral("settings"), root->isVisible()},
                                    {QStringLiteral("breathing"), visible("breathingWindow")},
                                    {QStringLiteral("shortcuts"), visible("quickShortcutsWindow")}});
    } else if (command == "reset") {
        for (const char *name : {"breathingWindow", "quickShortcutsWindow"}) {
            if (QQuickWindow *window = topLevel(QLatin1String(name)))
                window->hide();
        }
        root->setProperty("page", QStringLiteral("home"));
        root->hide();
        whenReady(command, [root] {
            const auto hidden = [](const char *name) {
                QQuickWindow *window = topLevel(QLatin1String(name));
                return !window || !window->isVisible();
            };
            return hidden("breathingWindow") && hidden("quickShortcutsWindow") && !root->isVisible();
        });
    } else if (command == "quit") {
        QCoreApplication::quit();
    } else if (!command.isEmpty()) {
        std::fprintf(stderr, "harness: unknown command %s\n", line.constData());
    }
}

void listen()
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, input, [input, pending] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending->append(buffer, count);
        qsizetype end = 0;
        while ((end = pending->indexOf('\n')) >= 0) {
            perform(pending->left(end));
            pending->remove(0, end + 1);
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Runs inside the QApplication constructor of runApp; the commands are read once its loop runs.
    qAddPreRoutine([] {
        QTimer::singleShot(0, [] {
            whenReady("shown", [] {
                QQuickWindow *pet = petWindow();
                return pet && pet->isExposed() && exposed("petQuickShortcuts") && exposed("settingsWindow");
            });
            listen();
        });
    });
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(argc > 0 ? 1 : 0, arguments);
}
