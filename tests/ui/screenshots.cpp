// Screenshot harness: runs the real start-up (PetApp::runApp) and, from outside the QML, walks the
// settings pages and opens the other windows, saving a PNG of each. Started by scripts/screenshots.sh
// on a private X server and a throw-away data root.
//   mipo_screenshots <output folder>
#include "qmlharness.h"
#include "shell/runapp.h"
#include "shell/graph/shellmodels.h"

#include <QApplication>
#include <QCoreApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString outputFolder;
int failures = 0;

QQuickWindow *topLevel(const QString &objectName)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == objectName)
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

QQuickWindow *settingsWindow()
{
    return topLevel(QStringLiteral("settingsWindow"));
}

QQuickWindow *rootWindowProperty(const char *name)
{
    QQuickWindow *root = settingsWindow();
    return root ? qobject_cast<QQuickWindow *>(root->property(name).value<QObject *>()) : nullptr;
}

void saveImage(const QImage &image, const QString &name);

// Windows as they stand on the desktop, the later ones on top, laid on a plain desktop colour so that
// a person can read transparent ones, with `margin` pixels of that colour around them.
void save(const QList<QQuickWindow *> &windows, const QString &name, int margin = 0)
{
    QRect area;
    for (QQuickWindow *window : windows) {
        if (!window || !window->isVisible()) {
            std::fprintf(stderr, "screenshot %s: window not shown\n", qPrintable(name));
            ++failures;
            return;
        }
        area = area.united(window->geometry());
    }
    QImage image(area.size().grownBy(QMargins(margin, margin, margin, margin)), QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#6f8196")));
    QPainter painter(&image);
    for (QQuickWindow *window : windows)
        painter.drawImage(window->position() - area.topLeft() + QPoint(margin, margin), window->grabWindow());
    painter.end();
    saveImage(image, name);
}

void saveImage(const QImage &image, const QString &name)
{
    const QString path = QDir(outputFolder).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "screenshot %s: cannot write %s\n", qPrintable(name), qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

void save(QQuickWindow *window, const QString &name)
{
    save(QList<QQuickWindow *>{window}, name);
}

QObject *contextObject(const char *name)
{
    QQuickWindow *root = settingsWindow();
    QQmlEngine *engine = root ? qmlEngine(root) : nullptr;
    return engine ? PetApp::ShellModels::of(engine)->property(name).value<QObject *>() : nullptr;
}

// The pet window and the reminder bubble as they stand on the desktop, in one picture.
void saveBesidePet(const QString &name)
{
    save({rootWindowProperty("petSurface"), topLevel(QStringLiteral("reminderBubble"))}, name, 24);
}

// Activates a kit button of the settings window the way its own click handler does. Repeater
// delegates are visual children only, so the search walks the item tree.
void press(const QString &objectName)
{
    QQuickWindow *root = settingsWindow();
    if (auto *button = root ? MipoTest::findItem(root->contentItem(), objectName) : nullptr)
        QMetaObject::invokeMethod(button, "activate");
    else
        std::fprintf(stderr, "screenshots: no button %s\n", qPrintable(objectName));
}

void invoke(QObject *target, const char *method, const QVariant &argument = QVariant())
{
    if (!target)
        return;
    if (argument.isValid())
        QMetaObject::invokeMethod(target, method, Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(target, method);
}

// A list of steps, each returning the milliseconds to wait before the next one (negative: ask again
// in 200 ms, for conditions that take a while such as the first player).
class Script : public QObject
{
public:
    using Step = std::function<int()>;

    explicit Script(QList<Step> steps)
        : QObject(QCoreApplication::instance())
        , m_steps(std::move(steps))
    {
        QTimer::singleShot(0, this, [this] { next(); });
    }

private:
    void next()
    {
        if (m_index >= m_steps.size()) {
            QCoreApplication::exit(failures == 0 ? 0 : 1);
            return;
        }
        const int wait = m_steps[m_index]();
        if (wait >= 0) {
            ++m_index;
            m_polls = 0;
            QTimer::singleShot(wait, this, [this] { next(); });
        } else if (++m_polls > 300) {
            std::fprintf(stderr, "screenshots: step %lld never became ready\n", static_cast<long long>(m_index));
            QCoreApplication::exit(1);
        } else {
            QTimer::singleShot(200, this, [this] { next(); });
        }
    }

    QList<Step> m_steps;
    qsizetype m_index = 0;
    int m_polls = 0;
};

void addShortcut(const QString &name, const QString &kind, const QString &target, bool pinned)
{
    bool added = false;
    QMetaObject::invokeMethod(contextObject("localTools"), "addShortcut", Q_RETURN_ARG(bool, added),
                              Q_ARG(QString, name), Q_ARG(QString, kind), Q_ARG(QString, target), Q_ARG(bool, pinned),
                              Q_ARG(QString, QString()), Q_ARG(QString, QStringLiteral("blue")));
    if (!added) {
        std::fprintf(stderr, "screenshots: shortcut %s not added\n", qPrintable(name));
        ++failures;
    }
}

QQuickItem *settingsContent()
{
    QQuickWindow *root = settingsWindow();
    return root ? root->findChild<QQuickItem *>(QStringLiteral("settingsContent")) : nullptr;
}

// Saves a page, scrolled down a screen at a time until its end is in view.
QList<Script::Step> pageSteps(const QString &page)
{
    auto shown = std::make_shared<qreal>(0);
    QList<Script::Step> steps;
    steps.append([page, shown] {
        invoke(settingsWindow(), "navigate", page);
        return 1500;
    });
    for (int shot = 1; shot <= 4; ++shot) {
        steps.append([shot, shown] {
            QQuickItem *content = settingsContent();
            if (!content)
                return 0;
            const qreal top = -content->property("topMargin").toReal();
            const qreal end = std::max(top, content->property("contentHeight").toReal()
                                                + content->property("bottomMargin").toReal() - content->height());
            const qreal y = std::min(end, top + (shot - 1) * (content->height() - 80));
            content->setProperty("contentY", y);
            return 700;
        });
        steps.append([page, shot, shown] {
            QQuickItem *content = settingsContent();
            if (!content)
                return 0;
            const qreal y = content->property("contentY").toReal();
            if (shot > 1 && y <= *shown + 1)
                return 0;
            *shown = y;
            save(settingsWindow(), QStringLiteral("settings-%1-%2").arg(page).arg(shot));
            return 0;
        });
    }
    return steps;
}

// Saves the page once per card, scrolled so that the card stands at the top (as far as the page goes).
QList<Script::Step> cardSteps(const QString &page, const QStringList &cards)
{
    QList<Script::Step> steps;
    steps.append([page] {
        invoke(settingsWindow(), "navigate", page);
        return 1500;
    });
    for (const QString &card : cards) {
        steps.append([card] {
            QQuickItem *content = settingsContent();
            QQuickItem *item = content ? MipoTest::findItem(settingsWindow()->contentItem(), card) : nullptr;
            auto *inner = content ? content->property("contentItem").value<QQuickItem *>() : nullptr;
            if (!item || !inner || !item->isVisible()) {
                std::fprintf(stderr, "screenshots: no card %s\n", qPrintable(card));
                return 0;
            }
            const qreal top = -content->property("topMargin").toReal();
            const qreal end = std::max(top, content->property("contentHeight").toReal()
                                                + content->property("bottomMargin").toReal() - content->height());
            content->setProperty("contentY", std::clamp(item->mapToItem(inner, QPointF()).y() - 16, top, end));
            return 700;
        });
        steps.append([card] {
            QQuickItem *item = MipoTest::findItem(settingsWindow()->contentItem(), card);
            if (item && item->isVisible())
                save(settingsWindow(), QStringLiteral("card-") + card);
            return 0;
        });
    }
    return steps;
}

// Presses a button whose action opens a file chooser, saves the chooser once it shows and answers it
// with `path`. The chooser runs its own event loop, so the step ends only after it closed.
Script::Step chooserStep(const QString &button, const QString &path, const QString &name)
{
    return [button, path, name] {
        auto *poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, path, name] {
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!chooser || !chooser->isVisible())
                return;
            poll->deleteLater();
            QTimer::singleShot(800, chooser, [chooser, path, name] {
                saveImage(chooser->grab().toImage(), name);
                // Typed as a user would: the open chooser takes the name from its line.
                chooser->setDirectory(QFileInfo(path).absolutePath());
                if (auto *line = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    line->setText(QFileInfo(path).fileName());
                static_cast<QDialog *>(chooser)->accept();
            });
        });
        poll->start(100);
        press(button);
        return 500;
    };
}

bool invitationShown()
{
    QObject *journey = contextObject("companionJourney");
    return journey && journey->property("invitation").toMap().value(QStringLiteral("visible")).toBool();
}

// The journey earns a few moments (touches and a stretch on the pet), the desktop invitations are
// switched on, and the pet-life page is saved with its cards and memories; the invitation the panel
// then shows is saved on the panel and, with the settings window put away, in its bubble beside the pet.
QList<Script::Step> journeySteps()
{
    QList<Script::Step> steps;
    // The stretch plays silently: without a sound device a run with sound does not end successfully.
    steps.append([] {
        bool touched = false;
        QMetaObject::invokeMethod(contextObject("localBusiness"), "touch", Q_RETURN_ARG(bool, touched));
        contextObject("previewPreferences")->setProperty("soundEnabled", false);
        QMetaObject::invokeMethod(contextObject("desktopActions"), "play", Q_ARG(QString, QStringLiteral("stretch")));
        return 3500;
    });
    steps.append([] {
        contextObject("previewPreferences")->setProperty("soundEnabled", true);
        bool enabled = false;
        QMetaObject::invokeMethod(contextObject("companionJourney"), "setDesktopInvitationsEnabled",
                                  Q_RETURN_ARG(bool, enabled), Q_ARG(bool, true));
        if (!enabled) {
            std::fprintf(stderr, "screenshots: desktop invitations not switched on\n");
            ++failures;
        }
        return 6000; // the touches' feedback bubbles have gone by then
    });
    steps.append(pageSteps(QStringLiteral("development")));
    // The journey panel from its top, once the panel has an invitation to show.
    steps.append([] { return invitationShown() ? 0 : -1; });
    steps.append([] {
        QQuickItem *content = settingsContent();
        QQuickWindow *root = settingsWindow();
        QQuickItem *journey = root ? MipoTest::findItem(root->contentItem(), QStringLiteral("journeyPanel")) : nullptr;
        if (!content || !journey)
            return 0;
        QQuickItem *inner = content->property("contentItem").value<QQuickItem *>();
        content->setProperty("contentY", journey->mapToItem(inner, QPointF(0, 0)).y() - 20);
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("journey-panel"));
        QQuickItem *content = settingsContent();
        QQuickWindow *root = settingsWindow();
        QQuickItem *card = root ? MipoTest::findItem(root->contentItem(), QStringLiteral("journeyInvitationCard")) : nullptr;
        if (content && card) {
            QQuickItem *inner = content->property("contentItem").value<QQuickItem *>();
            content->setProperty("contentY", card->mapToItem(inner, QPointF(0, 0)).y() + card->height()
                                                 - content->height() + 40);
        }
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("journey-panel-invitation"));
        settingsWindow()->hide();
        return 0;
    });
    steps.append([] {
        QQuickWindow *bubble = topLevel(QStringLiteral("invitationBubble"));
        return bubble && bubble->isExposed() ? 1200 : -1;
    });
    steps.append([] {
        save(topLevel(QStringLiteral("invitationBubble")), QStringLiteral("invitation-bubble"));
        save({rootWindowProperty("petSurface"), topLevel(QStringLiteral("invitationBubble"))},
             QStringLiteral("invitation-beside-pet"), 24);
        invoke(contextObject("companionJourney"), "dismissInvitation");
        return 500;
    });
    return steps;
}

void startScript()
{
    QList<Script::Step> steps;
    steps.append([] {
        QQuickWindow *root = settingsWindow();
        QQuickWindow *pet = rootWindowProperty("petSurface");
        return root && root->isExposed() && pet && pet->isVisible() ? 2500 : -1;
    });
    steps.append(pageSteps(QStringLiteral("home")));
    steps.append(journeySteps());
    steps.append(pageSteps(QStringLiteral("settings")));
    // The account cloud card from its top; signed out, as the program's social service is not on this machine.
    steps.append([] {
        QQuickItem *content = settingsContent();
        QQuickWindow *root = settingsWindow();
        QQuickItem *card = root ? MipoTest::findItem(root->contentItem(), QStringLiteral("cloudCard")) : nullptr;
        if (!content || !card || !card->isVisible()) {
            std::fprintf(stderr, "screenshots: cloud card not shown\n");
            ++failures;
            return 0;
        }
        QQuickItem *inner = content->property("contentItem").value<QQuickItem *>();
        const qreal end = content->property("contentHeight").toReal() + content->property("bottomMargin").toReal()
                          - content->height();
        content->setProperty("contentY", std::min(end, card->mapToItem(inner, QPointF(0, 0)).y() - 20));
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("settings-cloud-card"));
        return 0;
    });
    // The schedule with one work period and one off-work reminder, entered through its own buttons.
    steps.append([] {
        invoke(settingsWindow(), "navigate", QStringLiteral("schedule"));
        return 500;
    });
    steps.append([] {
        press(QStringLiteral("scheduleAddPeriod"));
        press(QStringLiteral("offWorkAdd"));
        return 500;
    });
    steps.append(pageSteps(QStringLiteral("schedule")));
    // The demo visit: the demo pet beside the pet with its speech bubble.
    steps.append([] {
        if (QObject *inbox = contextObject("offlineMailbox"))
            QMetaObject::invokeMethod(inbox, "receive", Q_ARG(QString, QStringLiteral("今天也要记得喝水呀！这是本机演示。")));
        return 0;
    });
    steps.append([] {
        QQuickWindow *visitor = topLevel(QStringLiteral("visitorWindow"));
        QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
        return visitor && visitor->isExposed() && bubble && bubble->isExposed() ? 1500 : -1;
    });
    steps.append([] {
        save({rootWindowProperty("petSurface"), topLevel(QStringLiteral("visitorWindow")),
              topLevel(QStringLiteral("visitorBubble"))},
             QStringLiteral("visit"), 16);
        invoke(contextObject("petScene"), "close");
        return 500;
    });
    // The local tools with shortcuts of every kind and a short clipboard history.
    steps.append([] {
        addShortcut(QStringLiteral("咪珀帮助"), QStringLiteral("website"), QStringLiteral("example.org/help"), true);
        addShortcut(QStringLiteral("天气"), QStringLiteral("website"), QStringLiteral("https://weather.example.org"), true);
        addShortcut(QStringLiteral("截图工具"), QStringLiteral("application"), QCoreApplication::applicationFilePath(), true);
        addShortcut(QStringLiteral("我的文件夹"), QStringLiteral("folder"), QDir::homePath(), true);
        addShortcut(QStringLiteral("截图说明"), QStringLiteral("file"), QCoreApplication::applicationDirPath()
                    + QStringLiteral("/dependency-notices/THIRD_PARTY_NOTICES.txt"), false);
        QObject *tools = contextObject("localTools");
        QMetaObject::invokeMethod(tools, "setClipboardEnabled", Q_ARG(bool, true));
        for (const char *text : {"会议改到下午三点，记得带上周报。", "https://example.org/docs/mipo", "咪珀今天也很乖。"})
            QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        return 500;
    });
    steps.append(pageSteps(QStringLiteral("shortcuts")));
    steps.append([] {
        press(QStringLiteral("shortcutEditorAddButton"));
        return 1000;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("shortcut-editor"));
        QQuickWindow *root = settingsWindow();
        if (QObject *card = root ? root->findChild<QObject *>(QStringLiteral("shortcutsCard")) : nullptr)
            QMetaObject::invokeMethod(card, "resetEditor");
        return 500;
    });
    // The file and application choosers of a shortcut, with Qt's own texts in Chinese; each saved as
    // soon as it shows, then cancelled. A chooser runs its own event loop, so its step ends only after
    // it closed.
    for (const QString &kind : {QStringLiteral("file"), QStringLiteral("application")}) {
        steps.append([kind] {
            auto *poll = new QTimer(QCoreApplication::instance());
            QObject::connect(poll, &QTimer::timeout, poll, [poll, kind] {
                auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!chooser || !chooser->isVisible())
                    return;
                poll->deleteLater();
                QTimer::singleShot(800, chooser, [chooser, kind] {
                    saveImage(chooser->grab().toImage(), kind + QStringLiteral("-chooser"));
                    chooser->reject();
                });
            });
            poll->start(100);
            QString chosen;
            QMetaObject::invokeMethod(contextObject("desktopActions"), "chooseShortcut",
                                      Q_RETURN_ARG(QString, chosen), Q_ARG(QString, kind));
            return 300;
        });
    }
    steps.append(pageSteps(QStringLiteral("clipboard")));
    // The room card following the daylight, then a fixed rainy night (also on the home page's room
    // card), then the weather of a city (not fetched: the request would leave this machine); the room
    // goes back to the daylight.
    steps.append(pageSteps(QStringLiteral("room")));
    steps.append([] {
        press(QStringLiteral("roomMode-fixed"));
        return 300;
    });
    steps.append([] {
        press(QStringLiteral("roomPhase-night"));
        press(QStringLiteral("roomWeather-rain"));
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("settings-room-fixed"));
        invoke(settingsWindow(), "navigate", QStringLiteral("home"));
        return 1500;
    });
    steps.append([] {
        if (QQuickItem *content = settingsContent())
            content->setProperty("contentY", -content->property("topMargin").toReal());
        return 700;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("settings-home-night"));
        invoke(settingsWindow(), "navigate", QStringLiteral("room"));
        return 1500;
    });
    steps.append([] {
        press(QStringLiteral("roomMode-weather"));
        return 300;
    });
    steps.append([] {
        press(QString::fromUtf8("roomCity-北京"));
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("settings-room-weather"));
        press(QStringLiteral("roomMode-daylight"));
        return 300;
    });
    // The system volume card after a look at the output device this machine has.
    steps.append([] {
        invoke(settingsWindow(), "navigate", QStringLiteral("computer"));
        return 500;
    });
    steps.append([] {
        press(QStringLiteral("volumeRefresh"));
        return 500;
    });
    steps.append(pageSteps(QStringLiteral("computer")));
    // Every card of the tools panel on its own, then the transfer panel saving a core backup through
    // its chooser and showing the preview of that backup.
    steps.append(cardSteps(QStringLiteral("shortcuts"), {QStringLiteral("shortcutsCard")}));
    steps.append(cardSteps(QStringLiteral("clipboard"), {QStringLiteral("clipboardCard")}));
    steps.append(cardSteps(QStringLiteral("room"), {QStringLiteral("roomCard")}));
    steps.append(cardSteps(QStringLiteral("computer"),
                           {QStringLiteral("volumeCard"), QStringLiteral("deviceTasksCard"),
                            QStringLiteral("desktopIconsCard")}));
    steps.append([] {
        press(QStringLiteral("desktopIconsCheckButton"));
        return 800;
    });
    steps.append([] {
        save(settingsWindow(), QStringLiteral("card-desktopIconsCard-checked"));
        return 0;
    });
    steps.append(cardSteps(QStringLiteral("settings"),
                           {QStringLiteral("profileTransferCard"), QStringLiteral("fileFeedingCard"),
                            QStringLiteral("configurationSharingCard")}));
    const QString backup = QDir::homePath() + QStringLiteral("/mipo-core-backup.json");
    steps.append(chooserStep(QStringLiteral("transferExportButton"), backup, QStringLiteral("transfer-save-chooser")));
    steps.append(cardSteps(QStringLiteral("settings"), {QStringLiteral("profileTransferCard")}));
    steps.append([] {
        save(settingsWindow(), QStringLiteral("transfer-panel-exported"));
        return 0;
    });
    steps.append(chooserStep(QStringLiteral("transferRestoreButton"), backup, QStringLiteral("transfer-open-chooser")));
    steps.append([] {
        save(settingsWindow(), QStringLiteral("transfer-panel-preview"));
        press(QStringLiteral("transferCancelButton"));
        return 300;
    });
    steps.append([] {
        invoke(topLevel(QStringLiteral("quickShortcutsWindow")), "present");
        return 1000;
    });
    steps.append([] {
        QQuickWindow *launcher = topLevel(QStringLiteral("quickShortcutsWindow"));
        save(launcher, QStringLiteral("quick-shortcuts-window"));
        if (launcher)
            launcher->hide();
        return 0;
    });
    steps.append([] {
        invoke(settingsWindow(), "navigate", QStringLiteral("home"));
        invoke(settingsWindow(), "previewReminder", QStringLiteral("water"));
        return 1500;
    });
    steps.append([] {
        save(rootWindowProperty("petSurface"), QStringLiteral("pet-window"));
        save(topLevel(QStringLiteral("reminderBubble")), QStringLiteral("reminder-bubble"));
        saveBesidePet(QStringLiteral("reminder-beside-pet-1"));
        settingsWindow()->setProperty("reminderPreview", QString());
        return 800;
    });
    // Opened a second time, the bubble stands beside the pet again.
    steps.append([] {
        invoke(settingsWindow(), "previewReminder", QStringLiteral("water"));
        return 1500;
    });
    steps.append([] {
        saveBesidePet(QStringLiteral("reminder-beside-pet-2"));
        invoke(settingsWindow(), "showBreathing");
        return 1500;
    });
    steps.append([] {
        save(topLevel(QStringLiteral("breathingWindow")), QStringLiteral("breathing-window"));
        QQuickWindow *breathing = topLevel(QStringLiteral("breathingWindow"));
        if (auto *start = breathing ? breathing->findChild<QQuickItem *>(QStringLiteral("breathingPrimary")) : nullptr)
            QMetaObject::invokeMethod(start, "activated");
        return 2300;
    });
    steps.append([] {
        QQuickWindow *breathing = topLevel(QStringLiteral("breathingWindow"));
        save(breathing, QStringLiteral("breathing-window-running"));
        if (breathing)
            breathing->close();
        QQuickWindow *room = rootWindowProperty("roomSurface");
        if (room) {
            room->show();
            room->raise();
        }
        return 3000;
    });
    steps.append([] {
        QQuickWindow *room = rootWindowProperty("roomSurface");
        save(room, QStringLiteral("room-window"));
        if (room)
            room->hide();
        invoke(settingsWindow(), "showSimulation");
        return 2000;
    });
    steps.append([] {
        QQuickWindow *desk = topLevel(QStringLiteral("simulationWindow"));
        save(desk, QStringLiteral("desk-window"));
        // A round: preview, allow, tease; the built-in pack's plans are installed by the start-up.
        for (const char *button : {"deskPreview", "deskAuthorize", "deskTease"}) {
            if (auto *item = desk ? desk->findChild<QQuickItem *>(QString::fromLatin1(button)) : nullptr)
                QMetaObject::invokeMethod(item, "activate");
        }
        return 1800;
    });
    steps.append([] {
        save(topLevel(QStringLiteral("simulationWindow")), QStringLiteral("desk-window-round"));
        return 0;
    });
    new Script(steps);
}

void scheduleScript()
{
    QTimer::singleShot(0, [] { startScript(); });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mipo_screenshots <output folder>\n");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outputFolder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 2;
    }
    // Runs inside the QApplication constructor of runApp; the script starts with its event loop.
    qAddPreRoutine(scheduleScript);
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(1, arguments);
}
