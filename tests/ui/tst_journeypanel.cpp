// The journey panel on the program's journey controller and models: every button reaches the
// controller, the panel follows the journey, and an invitation counts as seen only once the card is
// wholly in view on the scrolling page.
#include "panelfixture.h"

#include "journey/controller/journeycontroller.h"
#include "playback/petplaybackcontroller.h"
#include "storage/statefile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// Returns an empty array when the file cannot be opened, so a journey file that has not been
// written yet compares equal to any other empty read, and it parses to no object.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The scrolling page of the settings window, cut down to the journey panel.
const QByteArray kScrollingPage = R"(
import QtQuick
import Mipo.PetLife
Flickable {
    id: viewport
    objectName: "viewport"
    width: 760
    height: 420
    clip: true
    contentWidth: width
    contentHeight: journeyPanel.height + 40
    JourneyPanel {
        id: journeyPanel
        objectName: "journeyPanel"
        x: 10
        y: 20
        width: 740
        panelActive: true
        invitationViewport: viewport
    }
}
)";

} // namespace

// Each test gets a fresh fixture from init(), places the panel in the scrolling page with load(),
// drives it by clicks, and reads the outcome both from the controller's journey map and from the
// journey file on disk; cleanup() tears down and fails the test on any collected warning.
class JourneyPanelTest : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init() and dropped in cleanup(), so no clock, file or model state crosses from
    // one test to the next.
    std::unique_ptr<PanelTest::Fixture> fixture;
    // The graph's journey while the panel shows it; its clocks are the models' stepped clock.
    JourneyController *controller = nullptr;
    // Both set by load(): viewport is the Flickable root of kScrollingPage, and panel is its child
    // found by object name.
    QQuickItem *panel = nullptr;
    QQuickItem *viewport = nullptr;

    // Lookups are scoped to the panel, so the Flickable itself is reached only through viewport.
    QQuickItem *item(const QString &name) const { return findItem(panel, name); }
    // Re-read on every call, so a check made after a click sees the controller's state after that
    // click; only usable when load() was given a controller.
    QVariantMap journey() const { return controller->journey(); }

    // Moves the models' stepped clock; the tests use whole seconds, such as 60 or 120.
    void advance(qint64 seconds) { fixture->clocks.advance(double(seconds)); }

    // Rebuilds the path the journey is saved under, so a test can read or fault exactly that file.
    QString journeyFile() const
    {
        // The scope is the compact JSON array of profile id, owner id and pet instance id, and the
        // file name is its SHA-256 as 64 hex digits plus ".json" inside the temporary directory's
        // journey folder.
        const QByteArray scope = QJsonDocument(QJsonArray{fixture->preferences->localProfileID(),
                                                          fixture->business->ownerId(),
                                                          fixture->business->petInstanceId()})
                                     .toJson(QJsonDocument::Compact);
        return fixture->temp.filePath(QStringLiteral("journey/"))
               + QString::fromLatin1(QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex())
               + QStringLiteral(".json");
    }

    // Counts the entries under "invites"; a missing or unparseable file gives 0, so "not yet
    // reported" and "never saved" read the same.
    int reportedInvitations() const
    {
        return QJsonDocument::fromJson(readBytes(journeyFile())).object().value(QStringLiteral("invites")).toArray().size();
    }

    // The positioners lay out on the next frame; a click or a position read waits for it.
    bool settle() const
    {
        // The spy is made before update() so the swap it asks for cannot be missed; false means no
        // frame came within five seconds.
        QQuickWindow *window = viewport->window();
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        window->update();
        return frames.wait(5000);
    }

    // Moves the stepped clock a tenth of a second ahead, so each click happens at a later model
    // time than the one before, then waits one frame so the positioners have placed the button; if
    // no frame comes, nothing is clicked.
    bool click(const QString &name)
    {
        fixture->clocks.advance(0.1);
        return settle() && activate(item(name));
    }

    // Polls for up to ten seconds until the application has a player that is presenting; the
    // invitation tests wait for this before running the controller's timer.
    bool waitPresenting() const
    {
        return QTest::qWaitFor([this] {
            return fixture->application->player() && fixture->application->player()->isPresenting();
        }, 10000);
    }

    // The panel in its scrolling page, on the graph's journey (whose timer the test runs) or on none.
    // The page is tall enough for the whole panel unless a test scrolls it.
    bool load(bool withController = true, int pageHeight = 1600)
    {
        // With no controller the shell is handed a null journey, which is the "no controller" case
        // of withoutJourney.
        controller = withController ? fixture->journey : nullptr;
        // Set before publish() and before the page is created, so the page is built against this
        // journey.
        fixture->shell.companionJourney = controller;
        fixture->publish();
        viewport = qobject_cast<QQuickItem *>(fixture->harness->createFromData(kScrollingPage));
        // The root's own height of 420 is replaced by pageHeight: 1600 holds the whole panel,
        // while 240 leaves the invitation card below the visible part.
        if (viewport)
            viewport->setHeight(pageHeight);
        // A page that fails to create or to host makes load() return false, so each
        // QVERIFY(load()) stops the test there.
        if (!viewport || !fixture->harness->host(viewport, QSize(760, pageHeight)))
            return false;
        panel = findItem(viewport, QStringLiteral("journeyPanel"));
        return panel != nullptr;
    }

private slots:
    // Sound is switched off for every test before any panel exists.
    void init()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, true, false, QString(), true);
        fixture->preferences->setSoundEnabled(false);
    }

    // Warnings are taken before teardown and verified only at the end, because a failing QVERIFY
    // returns at once and would otherwise skip the teardown.
    void cleanup()
    {
        const QStringList warnings = fixture->takeWarnings();
        // The QML page goes first, so nothing in it still refers to the journey while the
        // controller shuts down; controller is cleared for the next test.
        fixture->harness.reset();
        if (controller)
            controller->shutdown();
        controller = nullptr;
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Without a usable journey the panel shows the defaults and offers no button that would act.
    void withoutJourney_data()
    {
        // lastLine is the feedback line the panel must show; an empty one means the feedback line
        // is hidden.
        QTest::addColumn<bool>("withController");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("no controller") << false << QString();
        QTest::newRow("controller unavailable") << true << QStringLiteral("请先验证所选档案");
    }

    void withoutJourney()
    {
        QFETCH(bool, withController);
        QFETCH(QString, lastLine);
        QVERIFY(load(withController));
        // Suspending the controller is what makes the journey unavailable in the second row.
        if (controller)
            controller->suspend();
        QCOMPARE(textOf(item("journeyProgress")), QStringLiteral("初见 · 0 次共同经历 · 0 个相处时段"));
        QCOMPARE(textOf(item("journeyPersonality")), QStringLiteral("相处中的咪珀 · 自在相处"));
        QVERIFY(textOf(item("journeyTraits")).startsWith(QStringLiteral("亲近 0 · 活泼 0 · 舒缓 0。")));
        // All ten action buttons must be disabled; the name is the failure message, so a failure
        // names the button.
        for (const char *name : {"journeyPreferQuiet", "journeyPreferPlayful", "journeyPreferFollow",
                                 "journeyPreferStretch", "journeyPreferDance", "journeyMemorySwitch",
                                 "journeyInvitationsSwitch", "journeyDesktopSwitch", "journeyForget", "journeyReset"})
            QVERIFY2(!item(QLatin1String(name))->isEnabled(), name);
        QCOMPARE(textOf(item("journeyFeedback")), lastLine);
        // The feedback line is shown exactly when it has text.
        QCOMPARE(item("journeyFeedback")->isVisible(), !lastLine.isEmpty());
        QVERIFY(!item("journeyInvitationCard")->isVisible());
    }

    // The preference buttons write both preferences through the controller; the switches flip.
    void preferencesAndSwitches()
    {
        QVERIFY(load());
        // Follow is the selected preference on a new journey.
        QVERIFY(item("journeyPreferFollow")->property("selected").toBool());
        // Each row is a button and the company and activity it leaves: the two are set
        // independently, so Dance keeps the quiet company, and Follow clears both to empty.
        const struct
        {
            const char *button;
            const char *company;
            const char *activity;
        } steps[] = {
            {"journeyPreferQuiet", "quiet", ""},
            {"journeyPreferDance", "quiet", "dance"},
            {"journeyPreferPlayful", "playful", "dance"},
            {"journeyPreferStretch", "playful", "stretch"},
            {"journeyPreferFollow", "", ""},
        };
        for (const auto &step : steps) {
            QVERIFY2(click(QLatin1String(step.button)), step.button);
            QCOMPARE(journey().value(QStringLiteral("company")).toString(), QLatin1String(step.company));
            QCOMPARE(journey().value(QStringLiteral("activity")).toString(), QLatin1String(step.activity));
            // Only the button just clicked is checked for selection, once per row.
            QVERIFY(item(QLatin1String(step.button))->property("selected").toBool());
        }

        // Invitations start on and desktop invitations start off; one click flips each.
        QCOMPARE(textOf(item("journeyInvitationsSwitch")), QStringLiteral("主动邀请：开"));
        QVERIFY(click(QStringLiteral("journeyInvitationsSwitch")));
        QCOMPARE(journey().value(QStringLiteral("invitationsEnabled")).toBool(), false);
        QCOMPARE(textOf(item("journeyInvitationsSwitch")), QStringLiteral("主动邀请：关"));

        QCOMPARE(textOf(item("journeyDesktopSwitch")), QStringLiteral("桌面邀请：关"));
        QVERIFY(click(QStringLiteral("journeyDesktopSwitch")));
        QCOMPARE(journey().value(QStringLiteral("desktopInvitationsEnabled")).toBool(), true);
        QCOMPARE(textOf(item("journeyDesktopSwitch")), QStringLiteral("桌面邀请：开"));
    }

    // Turning memory off asks first; turning it on does not. A switch-off whose save fails stops the
    // recording at once and leaves both files as they were.
    void memorySwitch_data()
    {
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("saved") << false;
        QTest::newRow("save fails") << true;
    }

    void memorySwitch()
    {
        QFETCH(bool, saveFails);
        QVERIFY(load());
        // One minute on, a single touch is recorded as one moment, which the failing row later
        // checks was not added to.
        advance(60);
        QVERIFY(fixture->business->touch());
        QCOMPARE(journey().value(QStringLiteral("moments")).toInt(), 1);

        // The first switch-off is cancelled, so memory must still be on before the second attempt.
        QVERIFY(click(QStringLiteral("journeyMemorySwitch")));
        QVERIFY(item("journeyConfirmation")->isVisible());
        QCOMPARE(textOf(item("journeyConfirmText")),
                 QStringLiteral("清除此宠物的偏好、纪念与相处片段，保留成长阶段。关闭关系记忆还会停止记录新纪念和主动邀请。"));
        QVERIFY(click(QStringLiteral("journeyCancel")));
        QVERIFY(!item("journeyConfirmation")->isVisible());
        QCOMPARE(journey().value(QStringLiteral("memoryEnabled")).toBool(), true);

        QVERIFY(click(QStringLiteral("journeyMemorySwitch")));
        // Snapshot taken after the dialog reopens but before confirming, so it holds the file as
        // the failed save must leave it.
        const QByteArray journeyBefore = readBytes(journeyFile());
        {
            // The hook lives only in this block, so the commit of the journey file fails for the
            // confirm click alone.
            std::unique_ptr<StateFile::ScopedFaultHook> hook;
            if (saveFails)
                hook = std::make_unique<StateFile::ScopedFaultHook>(
                    StateFile::failStep(StateFile::Step::Commit, journeyFile()));
            QVERIFY(click(QStringLiteral("journeyConfirm")));
        }
        // The confirmation closes whether or not the save worked.
        QVERIFY(!item("journeyConfirmation")->isVisible());
        if (!saveFails) {
            QCOMPARE(textOf(item("journeyMemorySwitch")), QStringLiteral("关系记忆：关"));
            QCOMPARE(textOf(item("journeyMemoriesEmpty")),
                     QStringLiteral("关系记忆已关闭，新的互动仍可累计成长，但不会留下片段。"));
            // With memory off the desktop invitation switch can no longer be used.
            QVERIFY(!item("journeyDesktopSwitch")->isEnabled());
            // On again without a question.
            QVERIFY(click(QStringLiteral("journeyMemorySwitch")));
            QVERIFY(!item("journeyConfirmation")->isVisible());
            QCOMPARE(textOf(item("journeyMemorySwitch")), QStringLiteral("关系记忆：开"));
            return;
        }
        QCOMPARE(textOf(item("journeyFeedback")), QStringLiteral("养成保存失败，本次进度未生效。"));
        QCOMPARE(readBytes(journeyFile()), journeyBefore);
        // Nothing more is recorded in this session.
        advance(60);
        QVERIFY(fixture->business->touch());
        QCOMPARE(readBytes(journeyFile()), journeyBefore);
        QCOMPARE(journey().value(QStringLiteral("moments")).toInt(), 1);
    }

    // Memories are listed newest first with their local time; one goes with its delete button, and a
    // confirmed restart clears the rest and the confirmation.
    void memoriesAndReset()
    {
        QVERIFY(load());
        // Two touches two minutes apart leave two memories.
        for (int i = 0; i < 2; ++i) {
            advance(120);
            QVERIFY(fixture->business->touch());
        }
        const QVariantList memories = journey().value(QStringLiteral("memories")).toList();
        QCOMPARE(memories.size(), 2);
        QVERIFY(!item("journeyMemoriesEmpty")->isVisible());
        // Card i shows memory i of the controller's list, with its time formatted in local time to
        // the minute.
        for (int i = 0; i < memories.size(); ++i) {
            const QVariantMap memory = memories.at(i).toMap();
            QQuickItem *card = item(QStringLiteral("journeyMemory-%1").arg(i));
            QVERIFY(card);
            const QString time = QDateTime::fromSecsSinceEpoch(memory.value(QStringLiteral("at")).toLongLong())
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm"));
            QStringList texts;
            // The texts sit two levels below the card, so both levels of children are collected;
            // the joined list is the failure message.
            for (QQuickItem *child : card->childItems())
                for (QQuickItem *line : child->childItems())
                    texts.append(line->property("text").toString());
            QVERIFY2(texts.contains(memory.value(QStringLiteral("text")).toString()), qPrintable(texts.join('|')));
            QVERIFY2(texts.contains(time), qPrintable(texts.join('|')));
        }

        // Deleting the card at index 0 must leave only the memory that was at index 1.
        const QString second = memories.at(1).toMap().value(QStringLiteral("id")).toString();
        QVERIFY(click(QStringLiteral("journeyDeleteMemory-0")));
        const QVariantList left = journey().value(QStringLiteral("memories")).toList();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.constFirst().toMap().value(QStringLiteral("id")).toString(), second);

        QVERIFY(click(QStringLiteral("journeyReset")));
        QCOMPARE(textOf(item("journeyConfirmText")),
                 QStringLiteral("重新开始仅清除此宠物的陪伴旅程与记忆，当前情绪和提醒不变。"));
        // The generation is captured before the restart so the old value can be compared and then
        // used for a late delete.
        const QString generation = journey().value(QStringLiteral("generation")).toString();
        QVERIFY(click(QStringLiteral("journeyConfirm")));
        QVERIFY(journey().value(QStringLiteral("generation")).toString() != generation);
        QVERIFY(journey().value(QStringLiteral("memories")).toList().isEmpty());
        QCOMPARE(textOf(item("journeyProgress")), QStringLiteral("初见 · 0 次共同经历 · 0 个相处时段"));
        QCOMPARE(textOf(item("journeyMemoriesEmpty")),
                 QStringLiteral("有了新的共同经历，会在这里留下片段。删除的片段不会从成长进度重新生成。"));
        // A delete from the view before the restart is refused: it carries the old generation.
        QVERIFY(!controller->deleteMemory(second, generation));
    }

    // The card below the visible part of the page is not reported; scrolled wholly into view it is
    // reported once; its choice starts the activity on the pet.
    void invitationCard()
    {
        // A 240-pixel page puts the card below what the viewport shows.
        QVERIFY(load(true, 240));
        QVERIFY(waitPresenting());
        controller->setPanelActive(true);
        // The timer step is run by hand right after the panel is marked active, so an invitation
        // is offered without waiting.
        controller->onTimer();
        const QVariantMap invitation = controller->invitation();
        QVERIFY(invitation.value(QStringLiteral("visible")).toBool());
        QQuickItem *card = item("journeyInvitationCard");
        QTRY_VERIFY(card->isVisible());
        QVERIFY(settle());
        QCOMPARE(textOf(item("journeyInvitationText")), invitation.value(QStringLiteral("text")).toString());

        // Below the fold: frames come and go, nothing is reported.
        QQuickWindow *window = viewport->window();
        // The card's top, mapped into the viewport, lies beyond its height, so none of it is on
        // screen.
        QVERIFY(card->mapToItem(viewport, QPointF(0, 0)).y() > viewport->height());
        window->update();
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(5000));
        QCOMPARE(reportedInvitations(), 0);

        // Half in view: still nothing.
        const qreal cardTop = card->mapToItem(viewport->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        // The visible bottom becomes cardTop plus half the card: with a viewport of 240 and a card
        // of 100, contentY is cardTop minus 190 and the bottom edge falls 50 pixels into the card.
        viewport->setProperty("contentY", cardTop - viewport->height() + card->height() / 2);
        QVERIFY(frames.wait(5000));
        QCOMPARE(reportedInvitations(), 0);

        // Wholly in view: reported, once.
        viewport->setProperty("contentY", cardTop - 10);
        // The report may come a frame or more later, so the count is polled; a further frame must
        // leave it at 1.
        QTRY_COMPARE(reportedInvitations(), 1);
        window->update();
        QVERIFY(frames.wait(5000));
        QCOMPARE(reportedInvitations(), 1);

        // The first choice is the one clicked; its button is named after its id and labelled with
        // its label.
        const QVariantMap first = invitation.value(QStringLiteral("choices")).toList().constFirst().toMap();
        const QString choice = first.value(QStringLiteral("id")).toString();
        QQuickItem *button = item(QStringLiteral("journeyInvitationChoice-") + choice);
        QVERIFY(button);
        QCOMPARE(textOf(button), first.value(QStringLiteral("label")).toString());
        QVERIFY(click(QStringLiteral("journeyInvitationChoice-") + choice));
        QCOMPARE(textOf(item("journeyFeedback")), QStringLiteral("开始啦，活动完成后才留下共同经历。"));
        QVERIFY(!card->isVisible());
        // Each choice id maps to the action the player must run: idle to idle, dance to
        // dance_brimo, anything else to stretch.
        const QString expected = choice == QLatin1String("idle") ? QStringLiteral("idle")
                                 : choice == QLatin1String("dance") ? QStringLiteral("dance_brimo")
                                                                    : QStringLiteral("stretch");
        QCOMPARE(fixture->application->player()->action(), expected);
        // The idle choice also puts the pet into quiet breathing.
        if (choice == QLatin1String("idle"))
            QVERIFY(fixture->business->breathingQuiet());
    }

    // "稍后" withdraws the invitation.
    void invitationLater()
    {
        // The tall default page keeps the card in view throughout.
        QVERIFY(load());
        QVERIFY(waitPresenting());
        controller->setPanelActive(true);
        controller->onTimer();
        QTRY_VERIFY(item("journeyInvitationCard")->isVisible());
        // After the later button, both the controller and the panel must drop the invitation.
        QVERIFY(click(QStringLiteral("journeyInvitationLater")));
        QVERIFY(!controller->invitation().value(QStringLiteral("visible")).toBool());
        QVERIFY(!item("journeyInvitationCard")->isVisible());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(JourneyPanelTest)
#include "tst_journeypanel.moc"
