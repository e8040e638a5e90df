// Runs the real start-up on the data root of its environment and takes commands on standard input, one
// per line. After each, once what it asked for is on the screen, it prints one line "<command>:<json>";
// the window test reads where the windows stand from the X server itself.
//   (by itself)  shown       the pet and its dock are on the desktop
//   reminder     previews the water reminder beside the pet
//   scale <N>    sets the pet's size to N % as the settings slider does
//   visit        a demo message brings the demo pet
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
