#pragma once

// What the start-up harnesses share: finding the shell's windows and models, printing one stage line
// "<stage>:<json>" on standard output, and a script of steps that each wait for their moment.
#include "shell/graph/shellmodels.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace HarnessScript {

inline QQuickWindow *topLevel(const QString &objectName)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == objectName)
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

inline QObject *contextObject(const char *name)
{
    QQuickWindow *root = topLevel(QStringLiteral("settingsWindow"));
    QQmlEngine *engine = root ? qmlEngine(root) : nullptr;
    return engine ? PetApp::ShellModels::of(engine)->property(name).value<QObject *>() : nullptr;
}

inline QQuickWindow *petWindow()
{
    QQuickWindow *root = topLevel(QStringLiteral("settingsWindow"));
    return root ? qobject_cast<QQuickWindow *>(root->property("petSurface").value<QObject *>()) : nullptr;
}

// A control of the visitor bubble by its objectName.
inline QQuickItem *bubbleItem(const char *name)
{
    QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
    return bubble ? bubble->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
}

// Presses a bubble button as a click does.
inline void press(const char *button)
{
    if (QQuickItem *item = bubbleItem(button))
        QMetaObject::invokeMethod(item, "activate");
    else
        std::fprintf(stderr, "harness: no button %s\n", button);
}

inline void print(const char *stage, const QJsonObject &facts)
{
    std::printf("%s:%s\n", stage, QJsonDocument(facts).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// A step waits until its condition holds, then acts.
struct Step
{
    std::function<bool()> ready;
    std::function<void()> act;
};

// Runs the steps in order, polling every 100 ms; exits the program with 0 after the last one, or
// with 1 when a step waited longer than maxPolls polls.
inline void run(QList<Step> steps, int maxPolls)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto index = std::make_shared<qsizetype>(0);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, steps, index, polls, maxPolls] {
        if (!steps[*index].ready()) {
            if (++*polls > maxPolls) {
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

} // namespace HarnessScript
