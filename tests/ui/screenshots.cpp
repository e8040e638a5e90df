// Screenshot harness: runs the real start-up (PetApp::runApp) and, from outside the QML, walks the
// settings pages and opens the other windows, saving a PNG of each. Started by scripts/screenshots.sh
// on a private X server and a throw-away data root.
//   mipo_screenshots <output folder>
#include "runapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariant>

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

// Transparent windows are laid on a plain desktop colour so that a person can read them: each window is
// drawn at its place within the area, and the picture saved under the name.
void saveOnDesktop(const QList<QQuickWindow *> &windows, const QRect &area, const QString &name)
{
    for (QQuickWindow *window : windows) {
        if (!window || !window->isVisible()) {
            std::fprintf(stderr, "screenshot %s: window not shown\n", qPrintable(name));
            ++failures;
            return;
        }
    }
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#6f8196")));
    QPainter painter(&image);
    for (QQuickWindow *window : windows)
        painter.drawImage(window->position() - area.topLeft(), window->grabWindow());
    painter.end();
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
    saveOnDesktop({window}, window ? window->geometry() : QRect(), name);
}

// The pet window and the reminder bubble as they stand on the desktop, in one picture.
void saveBesidePet(const QString &name)
{
    QQuickWindow *pet = rootWindowProperty("petSurface");
    QQuickWindow *bubble = topLevel(QStringLiteral("reminderBubble"));
    const QRect area = pet && bubble ? pet->geometry().united(bubble->geometry()).adjusted(-24, -24, 24, 24) : QRect();
    saveOnDesktop({pet, bubble}, area, name);
}

// Activates a kit button of the settings window the way its own click handler does.
void press(const QString &objectName)
{
    QQuickWindow *root = settingsWindow();
    if (auto *button = root ? root->findChild<QQuickItem *>(objectName) : nullptr)
        QMetaObject::invokeMethod(button, "activate");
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

void startScript()
{
    QList<Script::Step> steps;
    steps.append([] {
        QQuickWindow *root = settingsWindow();
        QQuickWindow *pet = rootWindowProperty("petSurface");
        return root && root->isExposed() && pet && pet->isVisible() ? 2500 : -1;
    });
    for (const QString &page : {QStringLiteral("home"), QStringLiteral("development"), QStringLiteral("settings")})
        steps.append(pageSteps(page));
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
        if (QQuickWindow *desk = topLevel(QStringLiteral("simulationWindow"))) {
            desk->show();
            desk->raise();
        }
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
