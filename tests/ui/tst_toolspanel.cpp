// The tools panel and the quick shortcuts window on a real LocalTools, driven by objectName.
#include "storage/identity.h"
#include "panelfixture.h"
#include "privatesoundserver.h"
#include "urlcatcher.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

// Each test starts from the fresh fixture and panel that init builds and ends in cleanup, which
// fails the test if the fixture collected any QML warnings. Items are found by objectName anywhere
// in the panel's window. Fields are filled by setting their text property directly. Buttons are
// clicked only after a frame has been drawn.
class ToolsPanelTest : public QObject
{
    Q_OBJECT

private:
    // Recreated by init for every test and reset by cleanup. volumeCardOnTheSoundServer replaces
    // it with one built on its own sound server and resets it itself before returning.
    std::unique_ptr<PanelTest::Fixture> fixture;
    // Root item of the loaded ToolsPanel.qml. It must be reassigned whenever the fixture is
    // recreated, since it comes from that fixture.
    QQuickItem *panel = nullptr;

    // Dereferenced without a check, so it is only usable while a fixture exists.
    LocalTools &tools() const { return *fixture->tools; }
    // The window's whole tree: an open editor popup lives in the window's overlay.
    QQuickItem *item(const QString &name) const { return findItem(panel->window()->contentItem(), name); }
    // The field must exist: item() returns null for an unknown name and the result is used here
    // without a check. Setting text skips key events, so the bindings on text react at once.
    void type(const QString &field, const QString &text) { item(field)->setProperty("text", text); }
    // Clicks where the item is drawn, after the window has laid out and drawn the latest change.
    bool press(const QString &name)
    {
        QQuickItem *target = item(name);
        // A missing item skips the wait and goes straight to activate, which then decides the
        // result.
        if (target)
            settle(target->window());
        return activate(target);
    }
    // Asks for a new frame and waits until one is swapped, so the geometry used for the click
    // reflects the latest property change. The wait gives up after one second without failing the
    // test.
    static void settle(QQuickWindow *window)
    {
        // The spy exists before requestUpdate, so a frame swapped right after the request is still
        // counted.
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->requestUpdate();
        drawn.wait(1000);
    }
    // Reads the backend's order, not the panel's. The index must lie within the current list.
    QString idAt(int index) const
    {
        return tools().shortcuts().at(index).toMap().value(QStringLiteral("id")).toString();
    }
    // False both when the name field is absent and when it exists but is hidden.
    bool editorOpen() const
    {
        QQuickItem *field = item(QStringLiteral("shortcutEditorNameField"));
        return field && field->isVisible();
    }
    // Adds "site 0", "site 1", … with targets "site0.example", … and no scheme. A failed add makes
    // QVERIFY return from this helper only. The test is marked failed, but the caller keeps
    // running.
    void addSites(int count, bool pinned = false)
    {
        for (int i = 0; i < count; ++i)
            QVERIFY(tools().addShortcut(QStringLiteral("site %1").arg(i), QStringLiteral("website"),
                                        QStringLiteral("site%1.example").arg(i), pinned));
    }

private slots:
    void init()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, false, true);
        // The section "all" builds every card, so each test can reach any card. Tests that need
        // one section switch the section property later.
        panel = fixture->panel(QStringLiteral("ToolsPanel.qml"), QSize(900, 1400),
                               {{QStringLiteral("section"), QStringLiteral("all")}, {QStringLiteral("width"), 900}});
        QVERIFY(panel);
    }
    void cleanup()
    {
        // May be null here because volumeCardOnTheSoundServer takes its own warnings and resets
        // the fixture before it returns.
        if (fixture)
            QCOMPARE(fixture->takeWarnings(), QStringList());
        // Drops the whole fixture, so the next init starts with no shortcuts, groups or clipboard
        // items left over.
        fixture.reset();
    }

    void editorAddsEditsAndKeepsAFailedSaveText()
    {
        QVERIFY(press(QStringLiteral("shortcutEditorAddButton")));
        // The popup can open after the click returns, so its name field is polled rather than
        // checked once.
        QTRY_VERIFY(editorOpen());
        type(QStringLiteral("shortcutEditorNameField"), QStringLiteral("Docs"));
        type(QStringLiteral("shortcutEditorTargetField"), QStringLiteral("example.org/docs"));
        QVERIFY(press(QStringLiteral("shortcutEditorSaveButton")));
        // The save reaches the backend during the click, so the count is checked without waiting.
        QCOMPARE(tools().shortcuts().size(), 1);
        QTRY_VERIFY(!editorOpen());

        QVERIFY(press(QStringLiteral("shortcutEditorAddButton")));
        QTRY_VERIFY(editorOpen());
        // A reopened editor starts empty instead of keeping the previous entry.
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorNameField"))), QString());
        type(QStringLiteral("shortcutEditorNameField"), QStringLiteral("Bad"));
        type(QStringLiteral("shortcutEditorTargetField"), QStringLiteral("javascript:alert(1)"));
        // The javascript: target is refused. The editor stays open at once, which is why there is
        // no polling here.
        QVERIFY(press(QStringLiteral("shortcutEditorSaveButton")));
        QVERIFY(editorOpen());
        QVERIFY(item(QStringLiteral("shortcutEditorErrorText"))->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorErrorText"))), QStringLiteral("仅支持 http 或 https 网页地址。"));
        // A later status of another tool does not replace the editor's text.
        QVERIFY(!tools().setRoom(QStringLiteral("x"), QStringLiteral("clear"), QStringLiteral("day"), QStringLiteral("standard")));
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorErrorText"))), QStringLiteral("仅支持 http 或 https 网页地址。"));
        QVERIFY(press(QStringLiteral("shortcutEditorCancelButton")));
        QTRY_VERIFY(!editorOpen());
        // Cancelling after the refused save stores nothing, so only the first shortcut remains.
        QCOMPARE(tools().shortcuts().size(), 1);

        const QString id = idAt(0);
        // The edit action sits inside the row's expanded actions, so the row's more button is
        // pressed first.
        QVERIFY(press(QStringLiteral("shortcutMore-") + id));
        QVERIFY(press(QStringLiteral("shortcutEdit-") + id));
        QTRY_VERIFY(editorOpen());
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorNameField"))), QStringLiteral("Docs"));
        // In edit mode the save button carries the edit label instead of the add label.
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorSaveButton"))), QStringLiteral("保存修改"));
        // Without the desktop actions the chooser is off; a path is typed instead.
        QVERIFY(press(QStringLiteral("editorKind-folder")));
        QVERIFY(item(QStringLiteral("editorChooseButton"))->isVisible());
        // The chooser is shown for the folder kind but stays disabled.
        QVERIFY(!item(QStringLiteral("editorChooseButton"))->isEnabled());
        // Switches back to website, so the saved shortcut keeps its website target.
        QVERIFY(press(QStringLiteral("editorKind-website")));
        QVERIFY(press(QStringLiteral("editorColor-red")));
        // The toggle leaves pinned false after saving, so the first save must have stored the
        // shortcut pinned.
        QVERIFY(press(QStringLiteral("editorPinToggle")));
        QVERIFY(press(QStringLiteral("shortcutEditorSaveButton")));
        const QVariantMap edited = tools().shortcuts().first().toMap();
        QCOMPARE(edited.value(QStringLiteral("tagColor")).toString(), QStringLiteral("red"));
        QCOMPARE(edited.value(QStringLiteral("pinned")).toBool(), false);
        QCOMPARE(edited.value(QStringLiteral("target")).toString(), QStringLiteral("https://example.org/docs"));
    }

    // The organizing hint says what this platform asks of the target: an existing direct subfolder,
    // empty or not, below the home folder on a local Linux file system.
    void deviceFilesHintSaysWhatThisPlatformNeeds()
    {
        // The hint is checked only on a platform whose device tasks report files as supported.
        QVERIFY(tools().deviceTasks().value(QStringLiteral("supportedFiles")).toBool());
        const QString hint = textOf(item(QStringLiteral("deviceFilesHint")));
        QCOMPARE(hint, QStringLiteral("把同一文件夹的普通文件移入它已有的直接子文件夹，子文件夹可以是空的。限本机用户目录中的 "
                                      "ext4、XFS 或 Btrfs 卷（.local、.config、.cache 与回收站除外），每批最多 20 个、"
                                      "合计 64 MB。确认前逐项预览，目标同名文件不会覆盖。"));
        // The hint must not also carry the wording that rejects empty folders, since it now allows
        // them.
        QVERIFY(!hint.contains(QStringLiteral("空文件夹暂不支持")));
    }

    // The desktop icon card shows what the backend reports, here that positions cannot be read; file
    // feeding is not offered on this platform and its card says so with its chooser off.
    void desktopIconsAndFeedingShowWhatThisPlatformOffers()
    {
        // Switching the section property re-lays the panel to the computer cards without
        // recreating the fixture.
        panel->setProperty("section", QStringLiteral("computer"));
        // Before any check the card shows its not-yet-checked message.
        QCOMPARE(textOf(item(QStringLiteral("desktopIconsMessage"))), QStringLiteral("尚未检测。"));
        QVERIFY(press(QStringLiteral("desktopIconsCheckButton")));
        // The check runs asynchronously. Both conditions are needed: busy is already false before
        // the check starts, and a message alone may appear while it is still running.
        QTRY_VERIFY(!tools().desktopStatus().value(QStringLiteral("busy")).toBool()
                    && !tools().desktopStatus().value(QStringLiteral("message")).toString().isEmpty());
        QCOMPARE(tools().desktopStatus().value(QStringLiteral("supported")).toBool(), false);
        QCOMPARE(textOf(item(QStringLiteral("desktopIconsMessage"))),
                 QStringLiteral("Linux 桌面的文件管理器不提供图标坐标，无法只读检测；桌面保持原样。"));
        // After the check the button keeps its check label.
        QCOMPARE(item(QStringLiteral("desktopIconsCheckButton"))->property("label").toString(),
                 QStringLiteral("检测桌面支持"));

        panel->setProperty("section", QStringLiteral("settings"));
        QVERIFY(textOf(item(QStringLiteral("fileFeedingHint"))).startsWith(QStringLiteral("此平台暂未开放文件投喂")));
        QVERIFY(!item(QStringLiteral("fileFeedingChooseButton"))->isEnabled());
        // Pressing the disabled chooser must report failure, so press returns false for a disabled
        // item.
        QVERIFY(!press(QStringLiteral("fileFeedingChooseButton")));
    }

    void pagerSearchAndUndo()
    {
        // 13 shortcuts need two pages, and 12 hide the pager below, so a page holds 12.
        addSites(13);
        QVERIFY(item(QStringLiteral("shortcutPager"))->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("shortcutPageLabel"))), QStringLiteral("1 / 2"));
        QVERIFY(press(QStringLiteral("shortcutNextPage")));
        QCOMPARE(textOf(item(QStringLiteral("shortcutPageLabel"))), QStringLiteral("2 / 2"));
        // Index 12 is the 13th shortcut, the only one on page 2.
        const QString last = idAt(12);
        QVERIFY(press(QStringLiteral("shortcutMore-") + last));
        QVERIFY(press(QStringLiteral("shortcutRemove-") + last));
        QCOMPARE(tools().shortcuts().size(), 12);
        QVERIFY(!item(QStringLiteral("shortcutPager"))->isVisible());
        // With 12 left, page 2 no longer exists, so the card returns to page 0 (shown as "1 / 2"
        // earlier).
        QCOMPARE(item(QStringLiteral("shortcutsCard"))->property("shortcutPage").toInt(), 0);
        QVERIFY(press(QStringLiteral("shortcutUndoButton")));
        QCOMPARE(tools().shortcuts().size(), 13);
        // Undo restores the removed shortcut and then hides, so it works only once per removal.
        QVERIFY(!item(QStringLiteral("shortcutUndoButton"))->isVisible());

        type(QStringLiteral("shortcutSearchField"), QStringLiteral("SITE 1"));
        // Matching ignores case: "SITE 1" matches "site 1", "site 10", "site 11" and "site 12"
        // among "site 0" to "site 12", so 4 matches.
        QCOMPARE(item(QStringLiteral("shortcutsCard"))->property("matchCount").toInt(), 4);
        // Four matches fit on one page, so the pager hides even though 13 shortcuts exist.
        QVERIFY(!item(QStringLiteral("shortcutPager"))->isVisible());
        type(QStringLiteral("shortcutSearchField"), QStringLiteral("nothing like it"));
        QCOMPARE(textOf(item(QStringLiteral("shortcutEmptyText"))), QStringLiteral("没有匹配的快捷方式。"));
        QVERIFY(item(QStringLiteral("shortcutEmptyText"))->isVisible());
    }

    // A row opened for its actions stays open while the tools change around it: a copy recorded, a
    // volume reading, another shortcut renamed.
    void openRowStaysOpenAcrossOtherChanges()
    {
        addSites(3);
        const QString id = idAt(1);
        QVERIFY(press(QStringLiteral("shortcutMore-") + id));
        // Rows are named by position, while actions are named by id. The QPointer turns to null if
        // the row delegate is destroyed during the changes, instead of dangling.
        const QPointer<QQuickItem> row = item(QStringLiteral("shortcutRow-1"));
        QVERIFY(row && row->property("expanded").toBool());
        QVERIFY(item(QStringLiteral("shortcutEdit-") + id)->isVisible());

        tools().setClipboardEnabled(true);
        QGuiApplication::clipboard()->setText(QStringLiteral("copied while open"));
        // The copy is recorded from the clipboard's change signal, so the count is polled.
        QTRY_COMPARE(tools().clipboardItems().size(), 1);
        tools().refreshVolume();
        QVERIFY(tools().updateShortcut(idAt(0), QStringLiteral("renamed"), QStringLiteral("website"),
                                       QStringLiteral("site0.example"), false));
        // One drawn frame lets any rebuild of the delegates happen before the row is inspected.
        settle(panel->window());

        QVERIFY(row);
        // The same object still answers to the name, so the row was kept and not recreated.
        QCOMPARE(item(QStringLiteral("shortcutRow-1")), row.data());
        QVERIFY(row->property("expanded").toBool());
        QVERIFY(item(QStringLiteral("shortcutEdit-") + id)->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("shortcutOpen-") + idAt(0))), QStringLiteral("renamed"));
    }

    void pinsMoveAndGroups()
    {
        addSites(3, true);
        const QString first = idAt(0);
        QVERIFY(press(QStringLiteral("shortcutMore-") + first));
        // Moving the first shortcut up leaves it at index 0.
        QVERIFY(press(QStringLiteral("shortcutUp-") + first));
        QCOMPARE(idAt(0), first);
        QVERIFY(press(QStringLiteral("shortcutDown-") + first));
        QCOMPARE(idAt(1), first);
        QVERIFY(press(QStringLiteral("shortcutPin-") + first));
        // Unpinning keeps it at index 1. The pinned filter then matches only the two others.
        QCOMPARE(tools().shortcuts().at(1).toMap().value(QStringLiteral("pinned")).toBool(), false);
        QVERIFY(press(QStringLiteral("shortcutFilter-pinned")));
        QCOMPARE(item(QStringLiteral("shortcutsCard"))->property("matchCount").toInt(), 2);

        QVERIFY(!item(QStringLiteral("groupEditorCard"))->isVisible());
        QVERIFY(press(QStringLiteral("manageGroupsButton")));
        // The group editor stays hidden until manage groups is pressed.
        QVERIFY(item(QStringLiteral("groupEditorCard"))->isVisible());
        type(QStringLiteral("groupNameField"), QStringLiteral("Work"));
        QVERIFY(press(QStringLiteral("groupSaveButton")));
        QCOMPARE(tools().groups().size(), 1);
        // Saving a group empties the name field for the next one.
        QCOMPARE(textOf(item(QStringLiteral("groupNameField"))), QString());
        const QString group = tools().groups().first().toMap().value(QStringLiteral("id")).toString();
        QVERIFY(press(QStringLiteral("groupRename-") + group));
        // Rename loads the group into the same editor and changes its save label.
        QCOMPARE(textOf(item(QStringLiteral("groupSaveButton"))), QStringLiteral("保存分组"));
        type(QStringLiteral("groupNameField"), QStringLiteral("Home"));
        QVERIFY(press(QStringLiteral("groupSaveButton")));
        QCOMPARE(tools().groups().first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Home"));
        QVERIFY(press(QStringLiteral("shortcutGroupFilter-") + group));
        QCOMPARE(item(QStringLiteral("shortcutsCard"))->property("shortcutGroupFilter").toString(), group);
        // No shortcut belongs to the new group, so filtering by it shows the empty text.
        QCOMPARE(textOf(item(QStringLiteral("shortcutEmptyText"))), QStringLiteral("没有匹配的快捷方式。"));
        QVERIFY(press(QStringLiteral("groupRemove-") + group));
        QVERIFY(tools().groups().isEmpty());
    }

    void shortcutWithoutTargetCannotBeOpened()
    {
        // Writes the shortcut straight into the document instead of using addShortcut, to get a
        // folder shortcut with an empty target.
        QVariantMap doc = tools().document();
        const QString id = Identity::newUuid();
        doc.insert(QStringLiteral("shortcuts"),
                   QVariantList {QVariantMap {{QStringLiteral("id"), id}, {QStringLiteral("kind"), QStringLiteral("folder")},
                                              {QStringLiteral("name"), QStringLiteral("Projects")},
                                              {QStringLiteral("target"), QString()}, {QStringLiteral("pinned"), true}}});
        QVERIFY(tools().saveDocument(doc, false, QString()));
        QQuickItem *open = item(QStringLiteral("shortcutOpen-") + id);
        QCOMPARE(textOf(open), QStringLiteral("Projects · 请选择本机目标"));
        // Its open button shows the name with a prompt to choose a local target, and it is
        // disabled.
        QVERIFY(!open->isEnabled());

        // The quick window is created from the same harness, so it reads the same tools. Its first
        // entry is this pinned shortcut, disabled as well.
        auto *launcher = qobject_cast<QQuickWindow *>(
            fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("QuickShortcutsWindow.qml"))));
        QVERIFY(launcher);
        QQuickItem *entry = findItem(launcher->contentItem(), QStringLiteral("quickShortcut-0"));
        QCOMPARE(textOf(entry), QStringLiteral("Projects"));
        QVERIFY(!entry->isEnabled());
    }

    void sessionChangeResetsTheView()
    {
        // Builds up view state on purpose: a search, the pinned filter, an open group editor and a
        // half-typed editor.
        addSites(2, true);
        type(QStringLiteral("shortcutSearchField"), QStringLiteral("site"));
        QVERIFY(press(QStringLiteral("shortcutFilter-pinned")));
        QVERIFY(press(QStringLiteral("manageGroupsButton")));
        QVERIFY(press(QStringLiteral("shortcutEditorAddButton")));
        QTRY_VERIFY(editorOpen());
        type(QStringLiteral("shortcutEditorNameField"), QStringLiteral("half typed"));

        // A new session clears all of that view state. Each check below covers one piece of it.
        tools().renewSession();
        QTRY_VERIFY(!editorOpen());
        QCOMPARE(textOf(item(QStringLiteral("shortcutSearchField"))), QString());
        // The filter property is back to "all" even though the pinned filter was chosen before.
        QCOMPARE(item(QStringLiteral("shortcutsCard"))->property("shortcutGroupFilter").toString(), QStringLiteral("all"));
        QVERIFY(!item(QStringLiteral("groupEditorCard"))->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("shortcutEditorNameField"))), QString());
    }

    void roomCard()
    {
        panel->setProperty("section", QStringLiteral("room"));
        QVERIFY(item(QStringLiteral("roomCard"))->isVisible());
        QVERIFY(!item(QStringLiteral("volumeCard"))->isVisible());
        QVERIFY(!item(QStringLiteral("shortcutsCard"))->isVisible());
        // Phase buttons appear only in fixed mode. They show after fixed is pressed and hide again
        // in weather mode.
        QVERIFY(!item(QStringLiteral("roomPhase-night"))->isVisible());

        QVERIFY(press(QStringLiteral("roomMode-fixed")));
        // Each press stores its choice in the backend at once, with no save step.
        QCOMPARE(tools().room().value(QStringLiteral("mode")).toString(), QStringLiteral("fixed"));
        QVERIFY(press(QStringLiteral("roomPhase-night")));
        QVERIFY(press(QStringLiteral("roomWeather-cloudy")));
        QVERIFY(press(QStringLiteral("roomMotion-light")));
        const QVariantMap room = tools().room();
        QCOMPARE(room.value(QStringLiteral("fixedPhase")).toString(), QStringLiteral("night"));
        QCOMPARE(room.value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("cloudy"));
        QCOMPARE(room.value(QStringLiteral("motion")).toString(), QStringLiteral("light"));
        QVERIFY(item(QStringLiteral("roomMode-fixed"))->property("selected").toBool());
        // The button says 阴天, the caption of the atmosphere 多云.
        QCOMPARE(textOf(item(QStringLiteral("roomWeather-cloudy"))), QStringLiteral("阴天"));
        QCOMPARE(textOf(item(QStringLiteral("roomPreviewText"))), QStringLiteral("夜晚 · 多云"));
        QCOMPARE(item(QStringLiteral("roomPreview"))->property("color").value<QColor>(), QColor("#293952"));
        QCOMPARE(item(QStringLiteral("roomPreviewText"))->property("color").value<QColor>(), QColor("#f8f2e9"));

        QVERIFY(press(QStringLiteral("roomMode-weather")));
        QVERIFY(!item(QStringLiteral("roomPhase-night"))->isVisible());
        QVERIFY(item(QStringLiteral("roomWeatherSettings"))->isVisible());
        // No weather service in this test: the update waits, the room stays local.
        QVERIFY(!item(QStringLiteral("roomUpdateWeather"))->isEnabled());
        // Without network the update button is disabled and the unavailable notice is shown.
        QVERIFY(item(QStringLiteral("roomWeatherUnavailable"))->isVisible());

        // A preset is stored at once; typed coordinates only with the save button.
        QVERIFY(press(QStringLiteral("roomCity-上海")));
        QVariantMap location = tools().room().value(QStringLiteral("location")).toMap();
        QCOMPARE(location.value(QStringLiteral("name")).toString(), QStringLiteral("上海"));
        QCOMPARE(location.value(QStringLiteral("latitude")).toDouble(), 31.2);
        // A preset fills the coordinate fields too, here 31.2 and 121.5.
        QCOMPARE(textOf(item(QStringLiteral("roomLongitudeField"))), QStringLiteral("121.5"));
        type(QStringLiteral("roomCityField"), QStringLiteral(" 乌鲁木齐 "));
        type(QStringLiteral("roomLatitudeField"), QStringLiteral("43.83"));
        type(QStringLiteral("roomLongitudeField"), QString());
        // An empty longitude disables saving, so a half-filled place cannot be stored.
        QVERIFY(!item(QStringLiteral("roomSaveCity"))->isEnabled());
        type(QStringLiteral("roomLongitudeField"), QStringLiteral("87.62"));
        // Typing alone leaves the stored location unchanged until the save button is pressed.
        QCOMPARE(tools().room().value(QStringLiteral("location")).toMap(), location);
        QVERIFY(press(QStringLiteral("roomSaveCity")));
        location = tools().room().value(QStringLiteral("location")).toMap();
        QCOMPARE(location.value(QStringLiteral("name")).toString(), QStringLiteral("乌鲁木齐"));
        QCOMPARE(location.value(QStringLiteral("latitude")).toDouble(), 43.8);
        // The name is stored without its surrounding spaces. The coordinates keep one decimal:
        // 43.83 becomes 43.8 and 87.62 becomes 87.6.
        QCOMPARE(location.value(QStringLiteral("longitude")).toDouble(), 87.6);
        // Saving a typed place leaves the room in weather mode.
        QCOMPARE(tools().room().value(QStringLiteral("mode")).toString(), QStringLiteral("weather"));

        // With the service there, the update button asks for the weather.
        tools().setNetworkAvailable(true);
        QVERIFY(!item(QStringLiteral("roomWeatherUnavailable"))->isVisible());
        // The spy is attached before the press, so the single emission is caught.
        QSignalSpy requested(&tools(), &LocalTools::weatherRequested);
        QVERIFY(press(QStringLiteral("roomUpdateWeather")));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(textOf(item(QStringLiteral("roomUpdateWeather"))), QStringLiteral("更新中…"));
        // While a request is pending the button shows its busy label and is disabled, which
        // prevents a second request.
        QVERIFY(!item(QStringLiteral("roomUpdateWeather"))->isEnabled());
        // What became of the request shows under the button, a failure too.
        QQuickItem *outcome = item(QStringLiteral("roomWeatherStatus"));
        QVERIFY(outcome->isVisible());
        QCOMPARE(textOf(outcome), QStringLiteral("正在更新所选城市天气…"));
        // Answers with the first argument the request was emitted with, no data, and a failure
        // text. The status line then shows that failure text.
        tools().applyWeatherResult(requested.constFirst().constFirst().toString(), {},
                                   QStringLiteral("天气更新失败，保留本地氛围。"));
        QCOMPARE(textOf(outcome), QStringLiteral("天气更新失败，保留本地氛围。"));

        // A new session refills the fields from the stored place.
        type(QStringLiteral("roomCityField"), QStringLiteral("half typed"));
        tools().renewSession();
        // The half-typed city is replaced by the stored one, and the latitude field shows the
        // stored 43.8.
        QCOMPARE(textOf(item(QStringLiteral("roomCityField"))), QStringLiteral("乌鲁木齐"));
        QCOMPARE(textOf(item(QStringLiteral("roomLatitudeField"))), QStringLiteral("43.8"));
        QVERIFY(!outcome->isVisible());
    }

    void volumeCardOnTheSoundServer()
    {
        PrivateSoundServer server;
        QString error;
        // If the server fails to start, the test stops and prints its error.
        QVERIFY2(server.start(&error), qPrintable(error));
        const QString speakers = QLatin1String(PrivateSoundServer::speakers);
        // Setting 80% before the panel exists makes the first reading show 80.
        QVERIFY(server.pactl({QStringLiteral("set-sink-volume"), speakers, QStringLiteral("80%")}));
        // The old fixture is destroyed first, so two fixtures never coexist.
        fixture.reset();
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels, false, true, server.address());
        panel = fixture->panel(QStringLiteral("ToolsPanel.qml"), QSize(900, 1400),
                               {{QStringLiteral("section"), QStringLiteral("computer")}, {QStringLiteral("width"), 900}});
        QVERIFY(panel);
        QVERIFY(item(QStringLiteral("volumeCard"))->isVisible());
        // The page builds its own cards only.
        QVERIFY(!item(QStringLiteral("roomCard")));
        QVERIFY(!item(QStringLiteral("shortcutsCard")));
        QCOMPARE(textOf(item(QStringLiteral("volumeDevice"))), QStringLiteral("尚未查看输出设备"));
        // Before any reading there is no device to grant, so grant and set are both disabled.
        QVERIFY(!item(QStringLiteral("volumeGrant"))->isEnabled());
        QVERIFY(!item(QStringLiteral("volumeSet"))->isEnabled());

        QVERIFY(press(QStringLiteral("volumeRefresh")));
        // The reading arrives from the sound server's own thread.
        QTRY_COMPARE(textOf(item(QStringLiteral("volumeDevice"))), QStringLiteral("Mipo Test Speakers · 80%"));
        // Setting stays disabled after the reading until the device has been granted.
        QVERIFY(!item(QStringLiteral("volumeSet"))->isEnabled());
        QVERIFY(press(QStringLiteral("volumeGrant")));
        QCOMPARE(textOf(item(QStringLiteral("volumeGrant"))), QStringLiteral("已允许当前设备"));
        QVERIFY(!item(QStringLiteral("volumeGrant"))->isEnabled());
        QCOMPARE(textOf(item(QStringLiteral("volumeMessage"))),
                 QStringLiteral("已允许当前会话控制此输出设备；切换账号、设备或撤销后失效。"));

        QCOMPARE(textOf(item(QStringLiteral("volumeField"))), QStringLiteral("50"));
        // Only whole numbers within range pass. The fraction 50.5, -1, 101 and the empty text each
        // keep set disabled.
        for (const QString &refused : {QStringLiteral("50.5"), QStringLiteral("-1"), QStringLiteral("101"), QString()}) {
            type(QStringLiteral("volumeField"), refused);
            QVERIFY2(!item(QStringLiteral("volumeSet"))->isEnabled(), qPrintable(refused));
        }
        type(QStringLiteral("volumeField"), QStringLiteral("37"));
        QVERIFY(press(QStringLiteral("volumeSet")));
        QTRY_VERIFY(!tools().volume().value(QStringLiteral("busy")).toBool());
        // One value per channel, and both channels are now at 37.
        QCOMPARE(server.volumePercents(speakers), QList<int>({37, 37}));
        QVERIFY(press(QStringLiteral("volumeMute")));
        QTRY_VERIFY(!tools().volume().value(QStringLiteral("busy")).toBool());
        QCOMPARE(server.muted(speakers), 1);
        // The device line combines name, volume and mute state, and the mute button switches to
        // its unmute label.
        QCOMPARE(textOf(item(QStringLiteral("volumeDevice"))), QStringLiteral("Mipo Test Speakers · 37% · 已静音"));
        QCOMPARE(textOf(item(QStringLiteral("volumeMute"))), QStringLiteral("取消静音"));
        QVERIFY(press(QStringLiteral("volumeRestore")));
        QTRY_VERIFY(!tools().volume().value(QStringLiteral("busy")).toBool());
        QCOMPARE(server.muted(speakers), 0);
        // Restore clears the mute and then disables itself.
        QVERIFY(!item(QStringLiteral("volumeRestore"))->isEnabled());
        QVERIFY(press(QStringLiteral("volumeRevoke")));
        QVERIFY(!item(QStringLiteral("volumeRevoke"))->isEnabled());
        QCOMPARE(textOf(item(QStringLiteral("volumeMessage"))), QStringLiteral("已撤销系统音量授权。"));
        // The warnings are taken here, and the fixture is reset before the server goes out of
        // scope, so the tools are gone before their server stops. cleanup then finds a null
        // fixture.
        QCOMPARE(fixture->takeWarnings(), QStringList());
        fixture.reset();
    }

    void clipboardCard()
    {
        panel->setProperty("section", QStringLiteral("clipboard"));
        QVERIFY(!item(QStringLiteral("shortcutsCard"))->isVisible());
        // The empty card shows while nothing has been recorded.
        QVERIFY(item(QStringLiteral("clipboardEmptyCard"))->isVisible());
        QVERIFY(press(QStringLiteral("clipboardEnableButton")));
        QVERIFY(tools().clipboardEnabled());
        for (int i = 1; i <= 12; ++i)
            QGuiApplication::clipboard()->setText(QStringLiteral("copied %1").arg(i));
        QVERIFY(!item(QStringLiteral("clipboardEmptyCard"))->isVisible());
        QVERIFY(item(QStringLiteral("clipboardEntry-9")));
        // Only entries 0 to 9 are built until show all is pressed, although 12 copies were
        // recorded.
        QVERIFY(!item(QStringLiteral("clipboardEntry-10")));
        QVERIFY(press(QStringLiteral("clipboardShowAll")));
        QVERIFY(item(QStringLiteral("clipboardEntry-11")));

        QVERIFY(press(QStringLiteral("clipboardCopy-11")));
        // Entries run newest first: index 0 is "copied 12" and index 11 is "copied 1".
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied 1"));
        QVERIFY(press(QStringLiteral("clipboardRemove-0")));
        // Removing index 0 drops "copied 12", which leaves 11 entries.
        QCOMPARE(tools().clipboardItems().size(), 11);

        type(QStringLiteral("clipboardSearchField"), QStringLiteral("COPIED 1"));
        // Matching ignores case: "COPIED 1" matches "copied 1", "copied 10" and "copied 11", since
        // "copied 12" was removed, so 3 matches.
        QCOMPARE(item(QStringLiteral("clipboardCard"))->property("filteredClipboard").toList().size(), 3);
        type(QStringLiteral("clipboardSearchField"), QStringLiteral("absent"));
        // A search that matches nothing brings back the empty card.
        QVERIFY(item(QStringLiteral("clipboardEmptyCard"))->isVisible());

        QVERIFY(press(QStringLiteral("clipboardPauseButton")));
        QVERIFY(tools().clipboardPaused());
        QCOMPARE(textOf(item(QStringLiteral("clipboardPauseButton"))), QStringLiteral("继续记录"));
        QVERIFY(press(QStringLiteral("clipboardClearButton")));
        // Clearing works while recording is paused.
        QVERIFY(tools().clipboardItems().isEmpty());
    }

    void quickShortcutsWindow()
    {
        addSites(3, true);
        QVERIFY(tools().addShortcut(QStringLiteral("loose"), QStringLiteral("website"), QStringLiteral("loose.example"), false));
        // Three pinned, one unpinned, then three more pinned, which gives 7 shortcuts. The second
        // batch reuses the names "site 0" to "site 2".
        addSites(3, true);
        auto *launcher = qobject_cast<QQuickWindow *>(
            fixture->harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("QuickShortcutsWindow.qml"))));
        QVERIFY(launcher);
        const QVariantList entries = launcher->property("entries").toList();
        QCOMPARE(entries.size(), 6);
        // Only pinned shortcuts are listed, so 6 entries. Entry 3 is backend index 4 because the
        // unpinned one at index 3 is skipped.
        QCOMPARE(entries.at(3).toMap().value(QStringLiteral("id")).toString(), idAt(4));

        // Near the left screen edge the window stays 8 px inside the screen.
        launcher->setProperty("anchorX", 10);
        // Anchor 10 would place the window past the left edge, so it is held 8 px inside the
        // virtual screen.
        QCOMPARE(launcher->x(), launcher->screen()->virtualGeometry().x() + 8);
        launcher->setProperty("anchorX", 700);
        // Away from the edge the window's right side sits 76 px left of the anchor: x = 700 −
        // width − 76.
        QCOMPARE(launcher->x(), 700 - launcher->width() - 76);

        MipoTest::UrlCatcher catcher;
        // https links go to the catcher, which records them, so opening a shortcut launches
        // nothing.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QMetaObject::invokeMethod(launcher, "present");
        QVERIFY(QTest::qWaitForWindowExposed(launcher));
        // The window must be exposed and drawn before the click can land on the entry.
        settle(launcher);
        QVERIFY(activate(findItem(launcher->contentItem(), QStringLiteral("quickShortcut-0"))));
        QCOMPARE(catcher.urls, QList<QUrl> {QUrl(QStringLiteral("https://site0.example"))});
        QTRY_VERIFY(!launcher->isVisible());
        // Removes the catcher before it goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // The old-style SIGNAL macro is used because the signal is declared in the QML window, not
        // in a C++ class.
        QSignalSpy configure(launcher, SIGNAL(configureRequested()));
        QMetaObject::invokeMethod(launcher, "present");
        QVERIFY(QTest::qWaitForWindowExposed(launcher));
        settle(launcher);
        QVERIFY(activate(findItem(launcher->contentItem(), QStringLiteral("quickShortcutsConfigure"))));
        QCOMPARE(configure.size(), 1);
        // Configure emits once and hides the window, just as opening a shortcut does.
        QTRY_VERIFY(!launcher->isVisible());
    }
};

QTEST_MAIN(ToolsPanelTest)
#include "tst_toolspanel.moc"
