// The home page's parts on real models: the routine strip's countdown, the two reminder cards, the
// diary card, the room card's buttons in every look of the room and the quick dock beside the pet.
#include "panelfixture.h"
#include "playback/petplaybackcontroller.h"
#include "profile/roomsettings.h"

#include <QDate>
#include <QImage>
#include <QJsonArray>
#include <QTime>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// Relative luminance as the web's accessibility guidelines define it.
double luminance(const QColor &color)
{
    // sRGB linearisation: channels up to 0.04045 are scaled linearly, larger ones raised to the
    // power 2.4; a channel of 0.5 gives about 0.214.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The ratio runs from 1 to 21: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(QRgb a, QRgb b)
{
    // Sum of absolute channel differences, ignoring alpha, from 0 to 765.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The contrast of a label as painted: `labelled` and `bare` are the same area with and without the
// label. The label's pixels are those that differ; its colour is the mean of the glyphs' cores (the
// pixels that differ most, at least 80% of the most), against the mean of what lies under them.
double paintedContrast(const QImage &labelled, const QImage &bare)
{
    // The first pass finds the largest difference, which sets the cutoff for the second pass.
    int most = 0;
    for (int y = 0; y < labelled.height(); ++y) {
        for (int x = 0; x < labelled.width(); ++x)
            most = std::max(most, distance(labelled.pixel(x, y), bare.pixel(x, y)));
    }
    // Identical images mean no label was drawn; returning 1 keeps the caller's 4.5 threshold
    // failing.
    if (most == 0)
        return 1;
    double text[3] = {};
    double under[3] = {};
    int count = 0;
    for (int y = 0; y < labelled.height(); ++y) {
        for (int x = 0; x < labelled.width(); ++x) {
            const QRgb a = labelled.pixel(x, y);
            const QRgb b = bare.pixel(x, y);
            // Integer form of "at least 80% of the most": with most 500, pixels of distance 400 or
            // more are kept.
            if (distance(a, b) * 5 < most * 4)
                continue;
            text[0] += qRed(a), text[1] += qGreen(a), text[2] += qBlue(a);
            under[0] += qRed(b), under[1] += qGreen(b), under[2] += qBlue(b);
            ++count;
        }
    }
    // count is at least 1 here, because the pixel that set most passes its own cutoff.
    const auto mean = [count](const double (&sum)[3]) {
        return QColor(qRound(sum[0] / count), qRound(sum[1] / count), qRound(sum[2] / count));
    };
    return contrast(mean(text), mean(under));
}

} // namespace

class HomePanelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PanelTest::Fixture> fixture;
    // A scheduler on a stepped clock, outliving the QML that reads it.
    std::unique_ptr<ReminderScheduler> scheduler;

private slots:
    void cleanup()
    {
        // The fixture is null when a test failed before creating it.
        const QStringList warnings = fixture ? fixture->takeWarnings() : QStringList();
        fixture.reset();
        scheduler.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void theRoutineStripCountsDownToTheEndOfWork_data()
    {
        QTest::addColumn<int>("minutesLeft");
        QTest::addColumn<QString>("title");
        // 75 minutes is shown as one hour and fifteen minutes; the row of −1 sets no plan at all.
        QTest::newRow("75 minutes") << 75 << "距离下班还有 1 小时 15 分钟";
        QTest::newRow("45 minutes") << 45 << "距离下班还有 45 分钟";
        QTest::newRow("not configured") << -1 << "设置工作时段";
    }

    void theRoutineStripCountsDownToTheEndOfWork()
    {
        QFETCH(int, minutesLeft);
        QFETCH(QString, title);
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels);
        QQuickItem *panel = fixture->panel(QStringLiteral("HomePanel.qml"), QSize(860, 1100));
        QVERIFY(panel);
        // The strip counts against the real clock: retry when a minute boundary passed in between.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QDateTime now = QDateTime::currentDateTime();
            if (minutesLeft >= 0) {
                // The fake wall clock is set to the same moment used to build the plan, so the
                // model and the check agree on the time.
                fixture->clocks.fake.setWall(now.toMSecsSinceEpoch());
                const int minuteOfDay = now.time().hour() * 60 + now.time().minute();
                // Start 10 minutes ago and end minutesLeft ahead, wrapped at 1440: at 23:55 (1435)
                // with 75 left, the start is 1425 and the end is 70.
                const QVariantMap period {{"start", (minuteOfDay + 1440 - 10) % 1440},
                                          {"end", (minuteOfDay + minutesLeft) % 1440},
                                          {"enabled", true}};
                const QVariantMap plan {{"periods", QVariantList {period}},
                                        {"weekdays", QVariantList {1, 2, 3, 4, 5, 6, 7}}};
                QVERIFY(fixture->business->setWorkPlan(plan));
                QCOMPARE(fixture->business->routine().value(QStringLiteral("status")).toString(),
                         QStringLiteral("working"));
            }
            const QString shown = textOf(findItem(panel, QStringLiteral("routineTitle")));
            // If the minute changed between building the plan and reading the title, the countdown
            // may be off by one, so the attempt is repeated.
            if (QDateTime::currentDateTime().time().minute() != now.time().minute())
                continue;
            QCOMPARE(shown, title);
            return;
        }
        QFAIL("the minute kept changing");
    }

    void reminderCards()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels);
        fixture->preferences->setWaterMinutes(20);
        // Shared so the clock lambda sees the later steps of *now.
        auto now = std::make_shared<qint64>(QDateTime(QDate(2026, 9, 14), QTime(9, 0)).toMSecsSinceEpoch());
        scheduler = std::make_unique<ReminderScheduler>(QStringLiteral("pet-ui"), Clock{[now] { return *now; }, {}}, false);
        ReminderScheduler &reminders = *scheduler;
        reminders.configure(true, 20, true, 60);
        fixture->shell.localReminders = &reminders;
        fixture->publish();
        QQuickItem *card = fixture->panel(QStringLiteral("ReminderCard.qml"), QSize(260, 160));
        QVERIFY(card);
        // 20 is at index 2 of the choices, which is the index the interval picker shows.
        QCOMPARE(card->property("choices").toList(), (QVariantList {1, 15, 20, 30, 45, 60, 90}));
        QQuickItem *interval = findItem(card, QStringLiteral("waterReminderInterval"));
        QCOMPARE(interval->property("currentIndex").toInt(), 2);
        QCOMPARE(textOf(findItem(card, QStringLiteral("waterReminderCountdown"))), QStringLiteral("20:00"));
        QVERIFY(findItem(card, QStringLiteral("waterReminderSuffix"))->isVisible());

        QSignalSpy previews(card, SIGNAL(previewRequested(QString)));
        QQuickItem *action = findItem(card, QStringLiteral("waterReminderAction"));
        QCOMPARE(textOf(action), QStringLiteral("试一下"));
        QVERIFY(activate(action));
        QCOMPARE(previews.count(), 1);
        QCOMPARE(previews.first().first().toString(), QStringLiteral("water"));

        // Due: the countdown asks for a break and the button confirms it.
        *now += 20 * 60000 + 1000;
        reminders.tick();
        QCOMPARE(reminders.pendingKind(), QStringLiteral("water"));
        QCOMPARE(textOf(findItem(card, QStringLiteral("waterReminderCountdown"))), QStringLiteral("该休息啦"));
        QVERIFY(!findItem(card, QStringLiteral("waterReminderSuffix"))->isVisible());
        QCOMPARE(textOf(action), QStringLiteral("完成"));
        // Confirming clears the pending reminder and restarts the countdown at 20:00; the preview
        // count stays at 1, so the due button does not preview.
        QVERIFY(activate(action));
        QCOMPARE(reminders.pendingKind(), QString());
        QCOMPARE(textOf(findItem(card, QStringLiteral("waterReminderCountdown"))), QStringLiteral("20:00"));
        QCOMPARE(previews.count(), 1);

        // While paused the countdown shows the paused text and the action button is disabled.
        reminders.setPaused(true);
        QCOMPARE(textOf(findItem(card, QStringLiteral("waterReminderCountdown"))), QStringLiteral("已暂停"));
        QVERIFY(!action->isEnabled());
        reminders.setPaused(false);

        // The switch writes through to the preferences and turns water reminders off.
        QVERIFY(activate(findItem(card, QStringLiteral("waterReminderSwitch"))));
        QVERIFY(!fixture->preferences->waterEnabled());
    }

    void diaryCard()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        QQuickItem *card = fixture->panel(QStringLiteral("DiaryCard.qml"), QSize(520, 420));
        QVERIFY(card);
        const auto find = [card](const char *name) { return findItem(card, QString::fromLatin1(name)); };
        QVERIFY(card->property("today").toBool());
        // Today is the latest day the card shows, so the next-day button starts disabled.
        QVERIFY(!find("diaryNextDay")->isEnabled());
        // The empty-day texts are checked only outside the week covered by the sample entries.
        if (QDate::currentDate() < QDate(2026, 9, 13) || QDate::currentDate() > QDate(2026, 9, 19)) {
            QCOMPARE(textOf(find("diaryBody")), QStringLiteral("咪珀的笔停在这里。\n先翻翻前几天的小事吧。"));
            QCOMPARE(textOf(find("diaryJump")), QStringLiteral("看看最近一篇"));
        }
        // The rest needs that sample week to be already in the past.
        if (QDate::currentDate() <= QDate(2026, 9, 19))
            QSKIP("the diary's week has not passed yet");

        QVERIFY(activate(find("diaryJump")));
        QCOMPARE(card->property("dayKey").toString(), QStringLiteral("2026-09-19"));
        QVERIFY(textOf(find("diaryBody")).contains(QStringLiteral("栗子")));
        QCOMPARE(textOf(find("diaryJump")), QStringLiteral("回到今天"));
        // Six steps back reach the first day of the week, where going back further is disabled.
        for (int day = 19; day > 13; --day)
            QVERIFY(activate(find("diaryPreviousDay")));
        QCOMPARE(card->property("dayKey").toString(), QStringLiteral("2026-09-13"));
        QVERIFY(!find("diaryPreviousDay")->isEnabled());
        QVERIFY(find("diaryNextDay")->isEnabled());

        QVERIFY(activate(find("diaryDateButton")));
        QVERIFY(card->property("calendarOpen").toBool());
        // The calendar's items are looked up under the window's content item, not under the card.
        QQuickItem *popupRoot = card->window()->contentItem();
        QQuickItem *previousMonth = findItem(popupRoot, QStringLiteral("diaryPreviousMonth"));
        QVERIFY(previousMonth && !previousMonth->isEnabled());
        QQuickItem *day12 = findItem(popupRoot, QStringLiteral("diaryDay-2026-09-12"));
        QQuickItem *day15 = findItem(popupRoot, QStringLiteral("diaryDay-2026-09-15"));
        // Days before the covered range are disabled in the calendar; days inside it are enabled.
        QVERIFY(day12 && !day12->isEnabled());
        QVERIFY(day15 && day15->isEnabled());
        // Picking a day closes the calendar and moves the card to that day.
        MipoTest::clickItem(day15);
        QVERIFY(!card->property("calendarOpen").toBool());
        QCOMPARE(card->property("dayKey").toString(), QStringLiteral("2026-09-15"));
    }

    // The two buttons on the room read as well at night as by day: each label against what lies under
    // it, measured on the rendered page in every fixed look of the room.
    void roomCardButtonsReadInEveryLook_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("weather");
        // One row for every pairing of phase and weather.
        for (const QString &phase : RoomSettings::phaseNames()) {
            for (const QString &weather : RoomSettings::weatherNames())
                QTest::addRow("%s, %s", qPrintable(phase), qPrintable(weather)) << phase << weather;
        }
    }

    void roomCardButtonsReadInEveryLook()
    {
        QFETCH(QString, phase);
        QFETCH(QString, weather);
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, true, true);
        // The room is fixed to the row's weather and phase.
        QVERIFY(fixture->tools->setRoom(QStringLiteral("fixed"), weather, phase, QStringLiteral("off")));
        QQuickItem *panel = fixture->panel(QStringLiteral("HomePanel.qml"), QSize(860, 1100),
                                           {{QStringLiteral("presented"), true}});
        QVERIFY(panel);
        // The room is drawn once its scene is decoded; until then the card says it is not ready.
        QTRY_VERIFY(!findItem(panel, QStringLiteral("homeRoomHint"))->isVisible());
        QQuickWindow *window = panel->window();

        const QList<QQuickItem *> buttons{findItem(panel, QStringLiteral("homeRoomSettings")),
                                          findItem(panel, QStringLiteral("homeOpenRoom"))};
        QStringList labels;
        for (QQuickItem *button : buttons) {
            QVERIFY(button && button->isVisible());
            labels.append(textOf(button));
        }
        // Grabbed with labels, then again with the labels cleared; the pixels that differ are the
        // labels.
        const QImage labelled = window->grabWindow();
        for (QQuickItem *button : buttons)
            button->setProperty("label", QString());
        const QImage bare = window->grabWindow();
        QStringList faint;
        for (int i = 0; i < buttons.size(); ++i) {
            // Inside the rounded corners, where only the plate and its label are.
            const QRect area = buttons[i]->mapRectToScene(QRectF(0, 0, buttons[i]->width(), buttons[i]->height()))
                                   .toRect()
                                   .adjusted(6, 3, -6, -3);
            const double ratio = paintedContrast(labelled.copy(area), bare.copy(area));
            qInfo("%s in the %s %s room: %.2f:1", qPrintable(labels[i]), qPrintable(weather), qPrintable(phase), ratio);
            // Labels under 4.5:1 are collected, so one failure reports every faint label with its
            // ratio.
            if (ratio < 4.5)
                faint.append(QStringLiteral("%1 %2:1").arg(labels[i]).arg(ratio, 0, 'f', 2));
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    void quickDockFindsRoomBesideThePet_data()
    {
        QTest::addColumn<qreal>("anchorX");
        QTest::addColumn<qreal>("anchorY");
        QTest::addColumn<bool>("rightSide");
        QTest::addColumn<bool>("pushedUp");
        QTest::newRow("middle") << qreal(300) << qreal(100) << false << false;
        // At the left edge the dock moves to the pet's right side.
        QTest::newRow("left edge") << qreal(0) << qreal(100) << true << false;
        // A y far below the screen forces the stack up against the bottom of the available area.
        QTest::newRow("bottom") << qreal(300) << qreal(5000) << false << true;
    }

    void quickDockFindsRoomBesideThePet()
    {
        QFETCH(qreal, anchorX);
        QFETCH(qreal, anchorY);
        QFETCH(bool, rightSide);
        QFETCH(bool, pushedUp);
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels);
        QObject *dock = fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("PetQuickDock.qml")),
                                                 {{"anchorX", anchorX}, {"anchorY", anchorY}, {"petSize", 254},
                                                  {"presentationAllowed", true}});
        QVERIFY(dock);
        auto *breathing = dock->findChild<QQuickWindow *>(QStringLiteral("petQuickBreathing"));
        auto *toggle = dock->findChild<QQuickWindow *>(QStringLiteral("petQuickToggle"));
        QVERIFY(breathing && toggle);
        QVERIFY(breathing->isVisible());
        // No local tools yet: their two buttons stay away.
        QVERIFY(!dock->findChild<QQuickWindow *>(QStringLiteral("petQuickShortcuts"))->isVisible());

        const QRect area = breathing->screen()->availableVirtualGeometry();
        const qreal extension = dock->property("labelExtension").toReal();
        // With labelExtension 20, this gives min(−2, −15) = −15.
        const qreal fullLabelLeft = std::min(-2.0, 5 - extension);
        // On the right the icons start past the 254-wide pet; otherwise at anchorX − 5, which is
        // 295 for the middle row.
        const qreal iconLeft = rightSide ? anchorX + 254 + 6 - fullLabelLeft : anchorX + 58 - 63;
        // Pushed up, the stack ends 206 above the bottom of the area; otherwise it starts at
        // anchorY + 41, which is 141 for the middle row.
        const qreal stackTop = pushedUp ? area.top() + area.height() - 206 : anchorY + 254 - 41 - 172;
        QCOMPARE(toggle->x(), qRound(iconLeft + 15));
        QCOMPARE(toggle->y(), qRound(stackTop + 176));
        QCOMPARE(breathing->x(), qRound(iconLeft - 2));
        QCOMPARE(breathing->y(), qRound(stackTop + 58));
        // The toggle stays inside the available area, even in the pushed-up row.
        QVERIFY(toggle->geometry().bottom() < area.bottom());

        QCOMPARE(toggle->title(), QStringLiteral("收起功能按钮"));
        QSignalSpy collapsed(dock, SIGNAL(collapsedByUser(bool)));
        // Waiting for exposure lets the click reach the toggle's window.
        QVERIFY(QTest::qWaitForWindowExposed(toggle));
        MipoTest::clickItem(toggle->contentItem());
        QCOMPARE(collapsed.count(), 1);
        // The argument is true, and afterwards only the toggle stays visible, with its title
        // changed.
        QVERIFY(collapsed.first().first().toBool());
        QVERIFY(!breathing->isVisible());
        QVERIFY(toggle->isVisible());
        QCOMPARE(toggle->title(), QStringLiteral("展开功能按钮"));
    }
    // The drawer and the playback row play through the desktop actions (without them they are
    // blocked), and the drawer heads its groups with the pack's own titles.
    void playbackThroughTheDesktopActions()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, true, false, QString(), true);
        QQuickItem *panel = fixture->panel(QStringLiteral("HomePanel.qml"), QSize(900, 1000),
                                           {{QStringLiteral("presented"), true}});
        QVERIFY(panel);
        PetPlayback::PetPlaybackController *player = fixture->application->player();
        QVERIFY(player);
        QQuickItem *drawer = findItem(panel, QStringLiteral("homeActionDrawer"));
        QStringList titles;
        // Groups must carry the pack's own titles, not the raw "daily" key.
        for (const QVariant &section : drawer->property("sections").toList())
            titles << section.toMap().value(QStringLiteral("title")).toString();
        QVERIFY2(titles.contains(QStringLiteral("日常")) && !titles.contains(QStringLiteral("daily")),
                 qPrintable(titles.join(QLatin1Char(','))));

        QString actionId;
        // Picks the first action whose loop flag is false.
        for (const QVariant &action : player->actions()) {
            if (!action.toMap().value(QStringLiteral("loop")).toBool()) {
                actionId = action.toMap().value(QStringLiteral("id")).toString();
                break;
            }
        }
        QVERIFY(!actionId.isEmpty());
        QSignalSpy started(fixture->actions, &DesktopActions::localActionStarted);
        // Emits the drawer's playRequested by name, as a pick in the drawer would.
        QMetaObject::invokeMethod(drawer, "playRequested", Q_ARG(QString, actionId));
        // Exactly one start goes through the desktop actions.
        QCOMPARE(started.count(), 1);
        QTRY_COMPARE(player->action(), actionId);
        QTRY_VERIFY(findItem(panel, QStringLiteral("homePlaybackRow"))->isVisible());
        // The same button pauses and then resumes.
        QVERIFY(activate(findItem(panel, QStringLiteral("homePauseButton"))));
        QTRY_VERIFY(player->paused());
        QVERIFY(activate(findItem(panel, QStringLiteral("homePauseButton"))));
        QTRY_VERIFY(!player->paused());
        QVERIFY(activate(findItem(panel, QStringLiteral("homeStopButton"))));
        // Stopping returns the player to "idle".
        QTRY_COMPARE(player->action(), QStringLiteral("idle"));
    }
};

QTEST_MAIN(HomePanelTest)
#include "tst_homepanel.moc"
