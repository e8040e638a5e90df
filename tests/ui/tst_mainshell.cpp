// The whole settings window of Main.qml on real models: navigation, the settings page writing the
// preferences, the pet's feedback and the breathing and reminder paths through the shell.
#include "panelfixture.h"

#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::textOf;

// Each test builds its fixture afresh, either through load() or by hand in
// closingTheSettingsWindow. Then cleanup() fails the test if the fixture collected any warnings,
// so a QML warning raised anywhere during a test counts as a failure.
class MainShellTest : public QObject
{
    Q_OBJECT

private:
    // Owns the models and the QML harness for one test; cleanup() resets it and load() replaces
    // it.
    std::unique_ptr<PanelTest::Fixture> fixture;
    // The settings window created from Main.qml by the fixture's harness; it is cleared before the
    // fixture is reset so it never outlives what created it.
    QQuickWindow *root = nullptr;

    // Reads a QObject-valued property of the root window, such as petSurface or roomSurface, and
    // casts it. The result is null when the property is unset or holds something that is not a
    // window.
    QQuickWindow *windowProperty(const char *name) const
    {
        return qobject_cast<QQuickWindow *>(root->property(name).value<QObject *>());
    }
    // Searches by objectName among the root's children, so a window that is created only when
    // first opened is not found before that.
    QQuickWindow *childWindow(const QString &name) const { return root->findChild<QQuickWindow *>(name); }
    // A window built only when first opened counts as hidden until then.
    bool windowShown(const QString &name) const
    {
        const QQuickWindow *window = childWindow(name);
        return window && window->isVisible();
    }
    // Searches the settings window's own content tree; items inside separate windows such as the
    // room or the bubble need findItem on that window instead.
    QQuickItem *item(const QString &name) const { return findItem(root->contentItem(), name); }
    // The page name the shell exposes, compared against destinations such as "home", "settings" or
    // "room".
    QString page() const { return root->property("page").toString(); }

    // Scrolls the page so the item is in view, then clicks it.
    bool click(const QString &name)
    {
        // Returns false without clicking when the item is missing, hidden or disabled, so a
        // QVERIFY around click() also checks that the control is usable.
        QQuickItem *target = item(name);
        if (!target || !target->isVisible() || !target->isEnabled())
            return false;
        // Only items inside the settingsContent flickable are scrolled; anything outside it, such
        // as the side bar, is clicked where it stands.
        auto *content = qobject_cast<QQuickItem *>(item(QStringLiteral("settingsContent")));
        QQuickItem *inside = content ? content->property("contentItem").value<QQuickItem *>() : nullptr;
        if (inside && inside->isAncestorOf(target)) {
            // The target's top in the flickable's content coordinates. It is scrolled to 40 px
            // above that, so a target at content y 900 gives contentY 860.
            const qreal top = target->mapToItem(inside, QPointF(0, 0)).y();
            content->setProperty("contentY", top - 40);
        }
        MipoTest::clickItem(target);
        return true;
    }

    // The models argument picks which models exist, withPlayer adds a player, checkMode sets
    // uiCheckMode and withTools adds the local tools. It returns true once the root exists and,
    // outside check mode, has been exposed.
    bool load(PanelTest::Fixture::Models models, bool withPlayer, bool checkMode = false, bool withTools = false)
    {
        // As in the program, the desktop actions stand behind every pet that is shown.
        fixture = std::make_unique<PanelTest::Fixture>(models, withPlayer, withTools, QString(),
                                                       withPlayer && models == PanelTest::Fixture::AllModels);
        // Set before publish() so the shell context that reaches the engine already carries the
        // flag.
        fixture->shell.uiCheckMode = checkMode;
        // Publishing comes before create() so the context is in the engine when Main.qml first
        // evaluates its bindings.
        fixture->publish();
        root = qobject_cast<QQuickWindow *>(fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("Main.qml"))));
        // In check mode the window stays hidden, as loadsCleanWithoutModels asserts, so waiting
        // for exposure would only time out.
        return root && (checkMode || QTest::qWaitForWindowExposed(root));
    }

private slots:
    // Warnings are taken and the fixture is released before the check. A failing QVERIFY2 returns
    // from the function, and the check stands last so the reset still happens first.
    void cleanup()
    {
        // Guards a test that failed before any fixture was made.
        const QStringList warnings = fixture ? fixture->takeWarnings() : QStringList();
        root = nullptr;
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Runs in check mode with no models and no player. The surfaces and the sprite still exist,
    // every page can be visited with its warnings caught by cleanup(), and the breathing and
    // simulation windows appear only when asked for.
    void loadsCleanWithoutModels()
    {
        QVERIFY(load(PanelTest::Fixture::NoModels, false, true));
        QVERIFY(!root->isVisible());
        for (const char *name : {"petSurface", "visitorSurface", "roomSurface"})
            QVERIFY2(windowProperty(name), name);
        QVERIFY(root->property("petSpriteItem").value<QObject *>());
        // Everything a page shows without models, once each.
        for (const char *destination : {"home", "development", "settings", "schedule", "room"})
            QMetaObject::invokeMethod(root, "navigate", Q_ARG(QVariant, QString::fromLatin1(destination)));
        // Neither window exists as a child yet, which is why windowShown() treats a missing window
        // as hidden.
        QVERIFY(!childWindow(QStringLiteral("breathingWindow")) && !childWindow(QStringLiteral("simulationWindow")));
        QMetaObject::invokeMethod(root, "showBreathing");
        QMetaObject::invokeMethod(root, "showSimulation");
        QVERIFY(windowShown(QStringLiteral("breathingWindow")) && windowShown(QStringLiteral("simulationWindow")));
    }

    // Pages are built when first shown and kept: the dashboard alone does not pay for the others,
    // and a page left and shown again is the same page, with what was typed in it.
    void pagesAreBuiltOnceWhenFirstShown()
    {
        // With all models and the tools, the pages that need them could be built, yet only the
        // home panel is.
        QVERIFY(load(PanelTest::Fixture::AllModels, false, false, true));
        QVERIFY(item(QStringLiteral("homePanel")));
        for (const char *name : {"toolsPanel", "socialPanel", "businessPanel", "workSchedule"})
            QVERIFY2(!item(QString::fromLatin1(name)), name);
        const auto navigate = [this](const char *destination) {
            QMetaObject::invokeMethod(root, "navigate", Q_ARG(QVariant, QString::fromLatin1(destination)));
        };
        // The first visit to "messages" builds the social panel; the business panel stays unbuilt
        // throughout.
        navigate("messages");
        QQuickItem *social = item(QStringLiteral("socialPanel"));
        QVERIFY(social && social->isVisible());
        navigate("home");
        QVERIFY(!social->isVisible());
        navigate("messages");
        // The same pointer proves the page was kept rather than rebuilt on the second visit.
        QCOMPARE(item(QStringLiteral("socialPanel")), social);
        QVERIFY(social->isVisible());
        QVERIFY(!item(QStringLiteral("businessPanel")));
    }

    // Each row gives the control clicked, the page expected afterwards and the single side-bar
    // entry expected to be selected. A schedule page reached from the routine strip selects
    // settings, and the breathing entry opens a window while leaving the page at home.
    void sideBarNavigation_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("selected");
        QTest::newRow("development") << "nav-development" << "development" << "nav-development";
        QTest::newRow("settings") << "nav-settings" << "settings" << "nav-settings";
        QTest::newRow("schedule from the routine strip") << "routineScheduleButton" << "schedule" << "nav-settings";
        QTest::newRow("breathing keeps the page") << "nav-breathing" << "home" << "nav-home";
    }

    void sideBarNavigation()
    {
        QFETCH(QString, entry);
        QFETCH(QString, page);
        QFETCH(QString, selected);
        QVERIFY(load(PanelTest::Fixture::AllModels, false));
        QVERIFY2(click(entry), qPrintable(entry));
        QCOMPARE(this->page(), page);
        // Every entry is compared, so exactly one is selected.
        for (const char *name : {"nav-home", "nav-breathing", "nav-development", "nav-settings"}) {
            const QString navName = QString::fromLatin1(name);
            QCOMPARE(item(navName)->property("selected").toBool(), navName == selected);
        }
        // Only the breathing entry opens the breathing window and puts the business model into its
        // quiet state.
        QCOMPARE(windowShown(QStringLiteral("breathingWindow")), entry == QLatin1String("nav-breathing"));
        QCOMPARE(fixture->business->breathingQuiet(), entry == QLatin1String("nav-breathing"));
        // Pages of models that do not exist yet stay out of the side bar.
        for (const char *name : {"nav-shortcuts", "nav-clipboard", "nav-messages", "nav-computer"})
            QVERIFY2(!item(QString::fromLatin1(name))->isVisible(), name);
    }

    void settingsPageWritesThePreferences()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, false));
        QVERIFY(click(QStringLiteral("nav-settings")));
        PreviewPreferences &preferences = *fixture->preferences;

        QQuickItem *slider = item(QStringLiteral("petScaleSlider"));
        // The first click only brings the slider into view and clicks its middle. The second, 10
        // px from its right end, moves it to the top value of 140.
        QVERIFY(click(QStringLiteral("petScaleSlider")));
        MipoTest::clickItem(slider, QPointF(slider->width() - 10, slider->height() / 2));
        QCOMPARE(preferences.scalePercent(), 140);
        QCOMPARE(textOf(item(QStringLiteral("petScaleValue"))), QStringLiteral("140%"));
        QVERIFY(!item(QStringLiteral("petScaleWarning"))->isVisible());
        // The pet surface's width follows the scale preference.
        QCOMPARE(windowProperty("petSurface")->width(), 356);
        // A size above what a shareable configuration carries is kept, with the line that says so.
        preferences.setScalePercent(141);
        // The warning follows the model directly; no control was touched to show it.
        QVERIFY(item(QStringLiteral("petScaleWarning"))->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("petScaleWarning"))),
                 QStringLiteral("当前保留了旧内测的大尺寸设置；分享或导入配置前，请先调至 140% 以内。"));
        preferences.setScalePercent(140);
        QVERIFY(!item(QStringLiteral("petScaleWarning"))->isVisible());

        QVERIFY(click(QStringLiteral("reduceMotionSwitch")));
        QVERIFY(preferences.reduceMotion());
        QVERIFY(click(QStringLiteral("soundSwitch")));
        QVERIFY(!preferences.soundEnabled());

        // The starting value comes from the fixture, so the check is relative: one "more" step
        // adds 5 minutes.
        const int water = preferences.waterMinutes();
        QVERIFY(click(QStringLiteral("reminderMore-water")));
        QCOMPARE(preferences.waterMinutes(), water + 5);
        QVERIFY(click(QStringLiteral("reminderLess-movement")));
        QCOMPARE(preferences.movementMinutes(), 55);
        QVERIFY(click(QStringLiteral("reminderEnabled-water")));
        QVERIFY(!preferences.waterEnabled());
        // Turning a reminder off also changes its toggle's label, not just the preference.
        QCOMPARE(textOf(item(QStringLiteral("reminderEnabled-water"))), QStringLiteral("已关闭"));

        // Pausing goes to the application's reminders model rather than to the preferences, and
        // the button's text turns to resuming.
        QVERIFY(click(QStringLiteral("settingsReminderPause")));
        QVERIFY(fixture->application->reminders()->paused());
        QCOMPARE(textOf(item(QStringLiteral("settingsReminderPause"))), QStringLiteral("恢复提醒"));

        // Without the update models the version card's buttons stay inert.
        QVERIFY(!item(QStringLiteral("resourceUpdateButton"))->isEnabled());
        QVERIFY(!item(QStringLiteral("softwareUpdateButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("dependencyNoticesButton"))->isVisible());
    }

    // touch() returns true when the pet has a new reply. The shell copies that reply into both
    // petFeedback and lastPetFeedback.
    void thePetsRepliesBecomeFeedback()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, false));
        QVERIFY(fixture->business->touch());
        const QString reply = fixture->business->feedback();
        QVERIFY(!reply.isEmpty());
        QCOMPARE(root->property("petFeedback").toString(), reply);
        QCOMPARE(root->property("lastPetFeedback").toString(), reply);
        // The same reply again is not news.
        root->setProperty("petFeedback", QString());
        // A second touch yields the same reply and returns false. The shell then leaves
        // petFeedback as the test cleared it.
        QVERIFY(!fixture->business->touch());
        QCOMPARE(fixture->business->feedback(), reply);
        QCOMPARE(root->property("petFeedback").toString(), QString());
    }

    // A session started on the model, not through the UI, still creates and shows the breathing
    // window. Closing the window ends the quiet state and restores the home button's text.
    void aStartedSessionOpensTheBreathingWindow()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, false));
        QVERIFY(!windowShown(QStringLiteral("breathingWindow")));
        fixture->business->startBreathing(1);
        QQuickWindow *breathing = childWindow(QStringLiteral("breathingWindow"));
        QVERIFY(breathing && breathing->isVisible());
        QVERIFY(fixture->business->breathingQuiet());
        QCOMPARE(textOf(item(QStringLiteral("homeBreathingButton"))), QStringLiteral("回到呼吸练习"));
        breathing->close();
        QVERIFY(!breathing->isVisible());
        QVERIFY(!fixture->business->breathingQuiet());
        QCOMPARE(textOf(item(QStringLiteral("homeBreathingButton"))), QStringLiteral("和咪珀呼吸一会儿"));
    }

    // A preview is shown as a real reminder bubble flagged isPreview. Completing it clears
    // reminderPreview and hides the bubble, without leaving a pending reminder in the model.
    void aReminderCanBePreviewed()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, false));
        QVERIFY(click(QStringLiteral("waterReminderAction")));
        QCOMPARE(root->property("reminderPreview").toString(), QStringLiteral("water"));
        QQuickWindow *bubble = childWindow(QStringLiteral("reminderBubble"));
        QVERIFY(bubble->isVisible());
        QVERIFY(bubble->property("isPreview").toBool());
        QCOMPARE(bubble->property("kind").toString(), QStringLiteral("water"));
        // The bubble is its own window, so it must be exposed before a click inside it is
        // delivered.
        QVERIFY(QTest::qWaitForWindowExposed(bubble));
        MipoTest::clickItem(findItem(bubble->contentItem(), QStringLiteral("reminderCompleteButton")));
        QCOMPARE(root->property("reminderPreview").toString(), QString());
        QVERIFY(!bubble->isVisible());
        QCOMPARE(fixture->application->reminders()->pendingKind(), QString());
    }

    // Without a player, the home page shows the start hint and blocks the action drawer. With one,
    // the hint goes away.
    void theHomePageWithAndWithoutAPet_data()
    {
        QTest::addColumn<bool>("withPlayer");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no player") << false << "见到咪珀，从这里开始。";
        QTest::newRow("player") << true << "";
    }

    void theHomePageWithAndWithoutAPet()
    {
        QFETCH(bool, withPlayer);
        QFETCH(QString, hint);
        QVERIFY(load(PanelTest::Fixture::AllModels, withPlayer));
        QQuickItem *hintText = item(QStringLiteral("homeRoomHint"));
        // Polled, because the hint may hide after load() has returned.
        if (hint.isEmpty())
            QTRY_VERIFY(!hintText->isVisible());
        else
            QCOMPARE(textOf(hintText), hint);
        QQuickItem *drawer = item(QStringLiteral("homeActionDrawer"));
        QCOMPARE(drawer->property("interactionBlocked").toBool(), !withPlayer);
        QVERIFY(!item(QStringLiteral("homePlaybackRow"))->isVisible());
        QQuickItem *toggle = item(QStringLiteral("petVisibilityToggle"));
        QCOMPARE(toggle->isEnabled(), withPlayer);
        QCOMPARE(toggle->property("accessibleLabel").toString(), QStringLiteral("显示桌宠"));
        if (!withPlayer)
            return;
        // Showing the pet brings up the quick dock windows; hiding it again takes the dock down
        // with it.
        QVERIFY(click(QStringLiteral("petVisibilityToggle")));
        QVERIFY(windowProperty("petSurface")->isVisible());
        QCOMPARE(toggle->property("accessibleLabel").toString(), QStringLiteral("隐藏桌宠"));
        // The quick dock comes with the pet; its shortcut and clipboard buttons come with the local tools.
        QVERIFY(childWindow(QStringLiteral("petQuickBreathing"))->isVisible());
        QVERIFY(childWindow(QStringLiteral("petQuickToggle"))->isVisible());
        // The shortcuts button's visibility is tied to whether the fixture built the local tools.
        QCOMPARE(childWindow(QStringLiteral("petQuickShortcuts"))->isVisible(), fixture->tools != nullptr);
        QVERIFY(click(QStringLiteral("petVisibilityToggle")));
        QVERIFY(!windowProperty("petSurface")->isVisible());
        QVERIFY(!childWindow(QStringLiteral("petQuickBreathing"))->isVisible());
    }

    // While start-up holds the settings pages back for the pet's first frame, the dock waits as well.
    void theDockWaitsForThePetsFirstFrame()
    {
        // pagesDeferred is set by hand. While it holds, showing and exposing the pet leaves the
        // dock hidden; clearing it lets the dock appear, possibly a little later, hence the QTRY.
        QVERIFY(load(PanelTest::Fixture::AllModels, true));
        root->setProperty("pagesDeferred", true);
        QQuickWindow *pet = windowProperty("petSurface");
        pet->show();
        QVERIFY(QTest::qWaitForWindowExposed(pet));
        QVERIFY(!childWindow(QStringLiteral("petQuickBreathing"))->isVisible());
        root->setProperty("pagesDeferred", false);
        QTRY_VERIFY(childWindow(QStringLiteral("petQuickBreathing"))->isVisible());
    }

    void aTouchInTheRoomReachesThePet()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, true));
        // The touch is counted in the business model's development map and must raise
        // interactionCount by exactly one.
        const int before = fixture->business->development().value(QStringLiteral("interactionCount")).toInt();
        QVERIFY(click(QStringLiteral("homeRoomTouch")));
        QCOMPARE(fixture->business->development().value(QStringLiteral("interactionCount")).toInt(), before + 1);
        QVERIFY(click(QStringLiteral("homeMoodStrip")));
        QCOMPARE(page(), QStringLiteral("development"));
    }
    // The room window's "更多氛围" and the home panel's room button both lead to the room card.
    void theRoomSettingsOpenFromTheRoomAndTheHomePage()
    {
        // The tools are required here, since the room card writes the atmosphere through
        // fixture->tools, which the test dereferences.
        QVERIFY(load(PanelTest::Fixture::AllModels, false, false, true));
        QQuickWindow *room = windowProperty("roomSurface");
        room->show();
        QVERIFY(QTest::qWaitForWindowExposed(room));
        QQuickItem *more = findItem(room->contentItem(), QStringLiteral("roomMoreAtmosphere"));
        QVERIFY(more && more->isVisible() && more->isEnabled());
        // The button in the room window switches the settings window to the room page and hides
        // the room window itself.
        MipoTest::clickItem(more);
        QCOMPARE(page(), QStringLiteral("room"));
        QVERIFY(!room->isVisible());
        QVERIFY(item(QStringLiteral("roomCard"))->isVisible());
        // The room page builds its own card only.
        QVERIFY(!item(QStringLiteral("volumeCard")));
        QVERIFY(!item(QStringLiteral("shortcutsCard")));

        // The card works from the settings window: the room window's backdrop follows it.
        QVERIFY(click(QStringLiteral("roomMode-fixed")));
        QVERIFY(click(QStringLiteral("roomPhase-night")));
        QCOMPARE(fixture->tools->atmosphere().value(QStringLiteral("phase")).toString(), QStringLiteral("night"));
        QCOMPARE(findItem(room->contentItem(), QStringLiteral("roomBackdrop"))->property("atmosphere").toMap(),
                 fixture->tools->atmosphere());

        // Back to home, to reach the same page by the second path.
        QMetaObject::invokeMethod(root, "navigate", Q_ARG(QVariant, QStringLiteral("home")));
        QVERIFY(click(QStringLiteral("homeRoomSettings")));
        QCOMPARE(page(), QStringLiteral("room"));
    }

    // The room's pet follows the player only while the room is open.
    void theRoomPetTakesFramesOnlyWhileTheRoomIsOpen()
    {
        QVERIFY(load(PanelTest::Fixture::AllModels, true, false, true));
        QQuickWindow *room = windowProperty("roomSurface");
        QQuickItem *pet = findItem(room->contentItem(), QStringLiteral("roomPetSprite"));
        QVERIFY(pet);
        QObject *player = root->property("player").value<QObject *>();
        QVERIFY(player);
        // The room's sprite has no controller until the room is shown. It gets the shell's player
        // while shown and loses it again after hiding, polled since the release may follow the
        // hide.
        QCOMPARE(pet->property("controller").value<QObject *>(), nullptr);
        room->show();
        QVERIFY(QTest::qWaitForWindowExposed(room));
        QCOMPARE(pet->property("controller").value<QObject *>(), player);
        room->hide();
        QTRY_COMPARE(pet->property("controller").value<QObject *>(), nullptr);
    }

    // With a tray the window only hides; without one the program ends, although the pet's tool
    // windows are still up.
    void closingTheSettingsWindow_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }

    // The fixture is built by hand instead of through load() so trayAvailable is set before
    // publish().
    void closingTheSettingsWindow()
    {
        QFETCH(bool, tray);
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, true);
        fixture->shell.trayAvailable = tray;
        fixture->publish();
        root = qobject_cast<QQuickWindow *>(fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("Main.qml"))));
        QVERIFY(root && QTest::qWaitForWindowExposed(root));
        // The pet is shown first so the quit decision is made with another window of the program
        // still up.
        windowProperty("petSurface")->show();
        QSignalSpy quit(fixture->harness->engine(), &QQmlEngine::quit);
        root->close();
        // The engine's quit signal fires exactly once without a tray and never with one; in both
        // cases the settings window ends hidden.
        QCOMPARE(quit.count(), tray ? 0 : 1);
        QVERIFY(!root->isVisible());
    }
};

QTEST_MAIN(MainShellTest)
#include "tst_mainshell.moc"
