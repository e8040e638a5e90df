// Runs the real start-up with scripted dialogs: MIPO_HARNESS_ANSWER=yes|no answers every question,
// and each box shown is reported on standard error as "dialog:<title>|<text>".
// MIPO_HARNESS_PRESS="<page>:<button>,<button>…" opens a settings page once the settings window is up,
// activates the named buttons, prints the pet life as one line "petLife:<json>", the social client
// as one line "social:<json>", the tools' room and shortcuts as "tools:<json>" and the shareable preferences with
// the two status lines of a configuration transfer as "preferences:<json>" on standard output and ends the
// program normally, as quitting from the tray does; with MIPO_HARNESS_STAY set it keeps running after
// those lines, for whoever ends it from outside. A script may hold several steps "<page>:<buttons>"
// separated by "|", each printing its lines (and the profile transfer as "transfer:<json>"); a script
// whose last button is "transferRestartButton" leaves the ending to the program's own restart.
// The harness starts again on exit code 23 as the program does. MIPO_HARNESS_RUNS holds one script per
// run, separated by ";", of which each run takes the next by the counter in MIPO_HARNESS_RUN_FILE;
// with MIPO_HARNESS_LOG set, standard output goes to the end of that file, after "run:<n> pid:<pid>".
#include "qmlharness.h"
#include "shell/runapp.h"
#include "app/dialogprovider.h"
#include "shell/graph/shellmodels.h"

#include <QFile>
#include <QProcess>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

class ScriptedDialogs final : public PetApp::DialogProvider
{
public:
    bool askYesNo(const QString &title, const QString &text) override
    {
        report(title, text);
        return qgetenv("MIPO_HARNESS_ANSWER") == "yes";
    }
    void warn(const QString &title, const QString &text) override { report(title, text); }
    bool confirm(const QString &title, const QString &text) override { return askYesNo(title, text); }
    // Every chooser answers MIPO_HARNESS_CHOOSE (empty: cancelled).
    QString openFile(const QString &caption, const QString &, const QString &) override { return chosen(caption); }
    QStringList openFiles(const QString &caption, const QString &, const QString &) override
    {
        const QString path = chosen(caption);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    QString existingDirectory(const QString &caption, const QString &) override { return chosen(caption); }
    QString openApplication(const QString &caption, const QString &,
                            const std::function<bool(const QString &)> &) override
    {
        return chosen(caption);
    }
    QString saveFile(const QString &caption, const QString &, const QString &) override { return chosen(caption); }

private:
    static QString chosen(const QString &caption)
    {
        report(caption, QString());
        return qEnvironmentVariable("MIPO_HARNESS_CHOOSE");
    }
    static void report(const QString &title, const QString &text)
    {
        const QByteArray line = "dialog:" + title.toUtf8() + '|' + text.toUtf8() + '\n';
        std::fputs(line.constData(), stderr);
    }
};

QQuickWindow *settingsWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("settingsWindow"))
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

QObject *contextObject(QQuickWindow *root, const QString &name)
{
    QQmlEngine *engine = qmlEngine(root);
    return engine ? PetApp::ShellModels::of(engine)->property(name.toLatin1().constData()).value<QObject *>() : nullptr;
}

void printSocial(QQuickWindow *root)
{
    QObject *social = contextObject(root, QStringLiteral("socialSession"));
    QJsonObject line;
    for (const char *name : {"configured", "ownerId", "petId", "deviceId", "online", "restoringCredentials"})
        line.insert(QLatin1String(name), QJsonValue::fromVariant(social ? social->property(name) : QVariant()));
    std::printf("social:%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// What the running program's tools show of the room, whether they may ask for the weather, and the shortcuts.
void printTools(QQuickWindow *root)
{
    QObject *tools = contextObject(root, QStringLiteral("localTools"));
    const QVariantMap room = tools ? tools->property("room").toMap() : QVariantMap();
    const QVariantMap atmosphere = tools ? tools->property("atmosphere").toMap() : QVariantMap();
    QJsonArray shortcuts;
    for (const QVariant &entry : tools ? tools->property("shortcuts").toList() : QVariantList()) {
        const QVariantMap shortcut = entry.toMap();
        shortcuts.append(QJsonObject{{QStringLiteral("name"), shortcut.value(QStringLiteral("name")).toString()},
                                     {QStringLiteral("kind"), shortcut.value(QStringLiteral("kind")).toString()},
                                     {QStringLiteral("target"), shortcut.value(QStringLiteral("target")).toString()}});
    }
    const QJsonObject line{{QStringLiteral("room"), QJsonObject::fromVariantMap(room)},
                           {QStringLiteral("phase"), atmosphere.value(QStringLiteral("phase")).toString()},
                           {QStringLiteral("shortcuts"), shortcuts}};
    std::printf("tools:%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void printPetLife(QQuickWindow *root)
{
    QObject *business = contextObject(root, QStringLiteral("localBusiness"));
    const QVariantMap development = business ? business->property("development").toMap() : QVariantMap();
    const QJsonObject line{{QStringLiteral("vitality"), QJsonValue::fromVariant(development.value(QStringLiteral("vitality")))},
                           {QStringLiteral("interactionCount"),
                            QJsonValue::fromVariant(development.value(QStringLiteral("interactionCount")))}};
    std::printf("petLife:%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// The shareable preferences and the two status lines that report a configuration transfer.
void printPreferences(QQuickWindow *root)
{
    QObject *preferences = contextObject(root, QStringLiteral("previewPreferences"));
    QObject *actions = contextObject(root, QStringLiteral("desktopActions"));
    QObject *tools = contextObject(root, QStringLiteral("localTools"));
    QJsonObject line;
    for (const char *name : {"waterMinutes", "movementMinutes", "waterEnabled", "movementEnabled", "scalePercent"})
        line.insert(QLatin1String(name), QJsonValue::fromVariant(preferences ? preferences->property(name) : QVariant()));
    line.insert(QStringLiteral("actionsStatus"), QJsonValue::fromVariant(actions ? actions->property("status") : QVariant()));
    line.insert(QStringLiteral("toolsStatus"), QJsonValue::fromVariant(tools ? tools->property("status") : QVariant()));
    std::printf("preferences:%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void printTransfer(QQuickWindow *root)
{
    QObject *transfer = contextObject(root, QStringLiteral("profileTransfer"));
    QJsonObject line;
    for (const char *name : {"status", "restartRequired", "previewPending", "adopted"})
        line.insert(QLatin1String(name), QJsonValue::fromVariant(transfer ? transfer->property(name) : QVariant()));
    std::printf("transfer:%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Runs the steps from `index` on: each opens its page, presses its buttons half a second later and prints.
void runSteps(QQuickWindow *root, const QStringList &steps, qsizetype index)
{
    const QString step = steps.at(index);
    const QString page = step.section(QLatin1Char(':'), 0, 0);
    const QStringList buttons = step.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QMetaObject::invokeMethod(root, "navigate", Q_ARG(QVariant, page));
    QTimer::singleShot(500, root, [root, steps, index, buttons] {
        for (const QString &name : buttons) {
            // Repeater delegates are visual children only, so the search walks the item tree.
            if (QQuickItem *button = MipoTest::findItem(root->contentItem(), name))
                QMetaObject::invokeMethod(button, "activate");
            else
                std::fprintf(stderr, "harness: no button %s\n", qPrintable(name));
        }
        printPetLife(root);
        printSocial(root);
        printTools(root);
        printPreferences(root);
        printTransfer(root);
        if (index + 1 < steps.size()) {
            runSteps(root, steps, index + 1);
            return;
        }
        if (!buttons.isEmpty() && buttons.constLast() == QLatin1String("transferRestartButton")) {
            // The restart ends the run; one that never comes fails it.
            QTimer::singleShot(10000, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
            return;
        }
        if (!qEnvironmentVariableIsSet("MIPO_HARNESS_STAY"))
            QCoreApplication::exit(0);
    });
}

// Polls every 200 ms until the settings window is up, then runs the script once. (The harness lives
// apart from the built-in content, so it has no pet to show; the pet life does not need one.)
void scheduleScript(const QString &script)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, script, polls] {
        QQuickWindow *root = settingsWindow();
        if (!(root && root->isExposed())) {
            if (++*polls > 150) {

                std::fputs("harness: the settings window never came up\n", stderr);
                QCoreApplication::exit(1);
            }
            return;
        }
        timer->stop();
        runSteps(root, script.split(QLatin1Char('|')), 0);
    });
    timer->start(200);
}

// The start-up creates the application object itself; the script starts with it.
// This run's script: the next of MIPO_HARNESS_RUNS when it is set.
QString runScript()
{
    const QString runs = qEnvironmentVariable("MIPO_HARNESS_RUNS");
    if (runs.isEmpty())
        return qEnvironmentVariable("MIPO_HARNESS_PRESS");
    QFile counter(qEnvironmentVariable("MIPO_HARNESS_RUN_FILE"));
    int run = 0;
    if (counter.open(QIODevice::ReadOnly))
        run = counter.readAll().trimmed().toInt();
    counter.close();
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(run + 1));
    std::printf("run:%d pid:%lld\n", run + 1, static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);
    return runs.split(QLatin1Char(';')).value(run);
}

void startScript()
{
    const QString script = runScript();
    if (!script.isEmpty())
        scheduleScript(script);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startScript)

int main(int argc, char **argv)
{
    const QByteArray log = qgetenv("MIPO_HARNESS_LOG");
    if (!log.isEmpty() && !std::freopen(log.constData(), "a", stdout))
        return 1;
    PetApp::StartupHooks hooks;
    hooks.dialogs = std::make_shared<ScriptedDialogs>();
    return PetApp::processEntry(
        argc, argv, [&hooks](int count, char **values) { return PetApp::runApp(count, values, hooks); },
        [](const QString &program) { return QProcess::startDetached(program, {}); });
}
