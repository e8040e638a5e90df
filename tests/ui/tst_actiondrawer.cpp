/*
 * Drives one ProductActionDrawer QML item in a real window: each test builds a fresh root Item
 * around the drawer, places it, gives it an action list, and then clicks, presses keys or sets
 * properties before reading back drawer properties and items found by objectName. The popup's
 * tiles, buttons, list and status line are searched from the window's content item, while
 * `opened`, `sections` and `actionCount` are read from the drawer itself. `init` makes a new
 * harness for every test, and `cleanup` destroys it and fails the test if any QML warning was
 * recorded. The data-driven tests cover grouping into sections, popup placement and tile sizes,
 * the status line, and closing when the drawer becomes unusable.
 */
#include "qmlharness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using MipoTest::clickItem;
using MipoTest::findItem;

namespace {

// The "group" key is inserted only for a non-empty group, so an ungrouped action has no group key
// at all; the section rows express loose actions this way.
QVariantMap action(const QString &id, const QString &title, const QString &group = {})
{
    QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
    if (!group.isEmpty())
        map.insert(QStringLiteral("group"), group);
    return map;
}

// Default list for `load`: two ungrouped actions and one in "dance". `accessibleName` expects a
// count of 3, and the geometry and play tests look up the tiles of "wave" and "spin".
const QVariantList kActions{action(QStringLiteral("wave"), QStringLiteral("挥手")),
                            action(QStringLiteral("spin"), QStringLiteral("转圈圈"), QStringLiteral("dance")),
                            action(QStringLiteral("nap"), QStringLiteral("打个盹"))};

} // namespace

class ActionDrawerTest : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in `init` and destroyed in `cleanup`, so no window or warning carries over from one
    // test to the next.
    std::unique_ptr<MipoTest::QmlHarness> harness;
    // `root`, `drawer` and `popup` point into the harness's scene and are reset to null in
    // `cleanup` once the harness is gone.
    QQuickItem *root = nullptr;
    QQuickItem *drawer = nullptr;
    QObject *popup = nullptr;

    // A window of the given size with the drawer's top-left corner at `at`.
    bool load(const QSize &windowSize, const QPoint &at, const QVariantList &actions = kActions)
    {
        // The root comes from inline QML; if it fails to build, `load` returns false before any
        // drawer property is touched.
        root = qobject_cast<QQuickItem *>(harness->createFromData(R"(
import QtQuick
Item {
    ProductActionDrawer { objectName: "drawer" }
})"));
        if (!root)
            return false;
        root->setSize(windowSize);
        drawer = findItem(root, QStringLiteral("drawer"));
        // The position and actions are set before `host` shows the root at `windowSize`, so the
        // drawer's first layout in the window already has them.
        drawer->setPosition(at);
        drawer->setProperty("actions", actions);
        // `load` succeeds only when the drawer has a child object with this name, so each test's
        // `QVERIFY(load(...))` also checks that the popup exists.
        popup = drawer->findChild<QObject *>(QStringLiteral("productActionDrawerPopup"));
        harness->host(root, windowSize);
        return popup != nullptr;
    }

    bool opened() const { return drawer->property("opened").toBool(); }

    // Searches the whole scene from the window's content item by objectName, which is how the
    // tests reach the popup's tiles and buttons.
    QQuickItem *inWindow(const QString &name) const { return findItem(root->window()->contentItem(), name); }

private slots:
    void initTestCase()
    {
        // `initTestCase` runs once before any window exists, so every window of the run is created
        // with an alpha channel.
        QQuickWindow::setDefaultAlphaBuffer(true);
    }

    void init()
    {
        harness = std::make_unique<MipoTest::QmlHarness>();
    }

    void cleanup()
    {
        // The warnings are copied before `reset` destroys the harness that holds them. The check
        // comes last so that the harness and pointers are always cleared, even when the verify
        // fails and returns.
        const QStringList warnings = harness->warnings();
        harness.reset();
        root = drawer = nullptr;
        popup = nullptr;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Ungrouped actions first without a title, then each group in order of first appearance.
    void sections_data()
    {
        QTest::addColumn<QVariantList>("actions");
        QTest::addColumn<QStringList>("titles");
        // `ids` holds a single string: ids within a section are joined with ',' and sections with
        // '|'. For example, "wave|peek,roll|spin" means three sections holding wave, then peek and
        // roll, then spin.
        QTest::addColumn<QStringList>("ids");
        // The grouped action is listed first but still lands in the second section, because the
        // untitled loose section always comes first; "dance" is shown with its own title rather
        // than its id.
        QTest::newRow("grouped first, then loose")
                << QVariantList{action("spin", "转圈圈", "dance"), action("wave", "挥手")}
                << QStringList{"", "跳舞"} << QStringList{"wave|spin"};
        // With no loose actions there is no untitled section, and both "dance" actions share one
        // section.
        QTest::newRow("no loose actions")
                << QVariantList{action("spin", "转圈圈", "dance"), action("hop", "小跳步", "dance")}
                << QStringList{"跳舞"} << QStringList{"spin,hop"};
        // "play" is seen first, so its section comes before "dance". It gathers peek and roll even
        // though spin lies between them, and it keeps "play" as its title.
        QTest::newRow("unknown group keeps its id")
                << QVariantList{action("peek", "探头", "play"), action("spin", "转圈", "dance"),
                                action("roll", "打滚", "play"), action("wave", "挥手")}
                << QStringList{"", "play", "跳舞"} << QStringList{"wave|peek,roll|spin"};
        // No actions gives no sections, so the joined ids are the empty string and the titles list
        // is empty.
        QTest::newRow("empty") << QVariantList{} << QStringList{} << QStringList{""};
    }

    void sections()
    {
        QFETCH(QVariantList, actions);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, ids);
        QVERIFY(load(QSize(900, 640), QPoint(560, 300), actions));
        const QVariantList sections = drawer->property("sections").toList();
        QStringList seenTitles;
        QStringList seenIds;
        for (const QVariant &section : sections) {
            const QVariantMap map = section.toMap();
            seenTitles.append(map.value("title").toString());
            QStringList sectionIds;
            for (const QVariant &entry : map.value("actions").toList())
                sectionIds.append(entry.toMap().value("id").toString());
            seenIds.append(sectionIds.join(QLatin1Char(',')));
        }
        QCOMPARE(seenTitles, titles);
        // The sections are flattened the same way as the `ids` column and compared with its only
        // entry.
        QCOMPARE(seenIds.join(QLatin1Char('|')), ids.constFirst());
        // `actionCount` counts every action given, whatever its group.
        QCOMPARE(drawer->property("actionCount").toInt(), actions.size());
    }

    void popupGeometryAndTiles_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("columns");
        // Row one: the popup's right edge is 188 + 360 = 548, 12 px left of the drawer's x of 560.
        // Row two: near the corner the popup is pulled to (8, 8).
        QTest::newRow("room to the left") << QSize(900, 640) << QPoint(560, 300) << QRect(188, 151, 360, 340) << 3;
        QTest::newRow("near the left edge") << QSize(900, 640) << QPoint(40, 20) << QRect(8, 8, 360, 340) << 3;
        // Near the bottom the popup ends at 292 + 340 = 632, leaving 8 px of the 640 px window
        // below it.
        QTest::newRow("near the bottom") << QSize(900, 640) << QPoint(560, 600) << QRect(188, 292, 360, 340) << 3;
        // A 300 px section holds three tiles of 94.67 px.
        QTest::newRow("300 px list") << QSize(360, 300) << QPoint(40, 100) << QRect(8, 8, 336, 276) << 3;
        // A 240 px popup leaves a 204 px section, which takes two columns of (204 - 8) / 2 = 98 px
        // tiles.
        QTest::newRow("small window") << QSize(250, 250) << QPoint(10, 10) << QRect(8, 8, 240, 240) << 2;
    }

    void popupGeometryAndTiles()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QPoint, at);
        QFETCH(QRect, geometry);
        QFETCH(int, columns);
        QVERIFY(load(windowSize, at));
        clickItem(drawer);
        QVERIFY(opened());
        QCOMPARE(QRect(popup->property("x").toInt(), popup->property("y").toInt(), popup->property("width").toInt(),
                       popup->property("height").toInt()),
                 geometry);
        QQuickItem *list = inWindow(QStringLiteral("drawerList"));
        QVERIFY(list);
        // The list is 36 px narrower than the popup: 360 gives 324, and 336 gives 300.
        const qreal sectionWidth = geometry.width() - 36;
        QCOMPARE(list->width(), sectionWidth);
        QQuickItem *tile = inWindow(QStringLiteral("drawerTile_wave"));
        QVERIFY(tile);
        // `columns` tiles share the section width with 8 px gaps between them, for example (324 -
        // 2 * 8) / 3 = 102.67 px.
        QCOMPARE(tile->width(), (sectionWidth - (columns - 1) * 8) / columns);
        QCOMPARE(tile->height(), 44.0);
        // Only the 300 px row reaches this second check, which pins the rounded tile width of that
        // row's formula.
        if (sectionWidth == 300)
            QVERIFY(qAbs(tile->width() - 94.67) < 0.01);
    }

    void tileRequestsPlayAndCloses()
    {
        QVERIFY(load(QSize(900, 640), QPoint(560, 300)));
        // Both spies are attached before the first click, so their counts cover the whole test.
        QSignalSpy play(drawer, SIGNAL(playRequested(QString)));
        QSignalSpy stop(drawer, SIGNAL(stopRequested()));
        clickItem(drawer);
        QVERIFY(opened());
        // A tile click asks to play that tile's id and closes the popup in the same step.
        clickItem(inWindow(QStringLiteral("drawerTile_spin")));
        QCOMPARE(play.count(), 1);
        QCOMPARE(play.at(0).at(0).toString(), QStringLiteral("spin"));
        QVERIFY(!opened());

        clickItem(drawer);
        QVERIFY(opened());
        clickItem(inWindow(QStringLiteral("drawerStopButton")));
        QCOMPARE(stop.count(), 1);
        QVERIFY(!opened());

        // The drawer needs active focus for Space to reach it.
        drawer->forceActiveFocus();
        QTest::keyClick(root->window(), Qt::Key_Space);
        QVERIFY(opened());
        clickItem(inWindow(QStringLiteral("drawerCloseButton")));
        QVERIFY(!opened());
        // Closing through the close button emits neither signal, so both counts stay at their
        // earlier value of one.
        QCOMPARE(play.count(), 1);
        QCOMPARE(stop.count(), 1);
    }

    void escapeAndOutsidePressClose()
    {
        QVERIFY(load(QSize(900, 640), QPoint(560, 300)));
        clickItem(drawer);
        QVERIFY(opened());
        QTest::keyClick(root->window(), Qt::Key_Escape);
        QVERIFY(!opened());
        clickItem(drawer);
        QVERIFY(opened());
        // The point (40, 600) lies outside the popup rectangle (188, 151, 360, 340) that this
        // window and position give.
        QTest::mouseClick(root->window(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 600));
        QVERIFY(!opened());
    }

    void statusLine_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        QTest::newRow("idle") << false << QString() << QString();
        QTest::newRow("busy") << true << QString() << QStringLiteral("正在准备动作…");
        // When `busy` is set and `status` is not empty, the status text is shown instead of the
        // busy text.
        QTest::newRow("error wins") << true << QStringLiteral("这次动作没能加载，请重新选择试试。")
                                    << QStringLiteral("这次动作没能加载，请重新选择试试。");
    }

    void statusLine()
    {
        QFETCH(bool, busy);
        QFETCH(QString, status);
        QFETCH(QString, shown);
        QVERIFY(load(QSize(900, 640), QPoint(560, 300)));
        // Both properties are set before the drawer is clicked open.
        drawer->setProperty("busy", busy);
        drawer->setProperty("status", status);
        clickItem(drawer);
        QQuickItem *line = inWindow(QStringLiteral("drawerStatus"));
        QQuickItem *list = inWindow(QStringLiteral("drawerList"));
        QCOMPARE(line->isVisible(), !shown.isEmpty());
        QCOMPARE(line->property("text").toString(), shown);
        // The list starts at y 103 when no line is shown; otherwise it moves down by the line's
        // height plus a 12 px gap.
        QCOMPARE(list->y(), shown.isEmpty() ? 103.0 : 103.0 + line->height() + 12);
    }

    // The popup never opens while unusable and closes by itself when the drawer becomes unusable.
    void closesWhenUnusable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("blocked") << "blocked";
        QTest::newRow("disabled") << "disabled";
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("no actions") << "empty";
        QTest::newRow("window hidden") << "window";
    }

    void closesWhenUnusable()
    {
        QFETCH(QString, change);
        QVERIFY(load(QSize(900, 640), QPoint(560, 300)));
        clickItem(drawer);
        QVERIFY(opened());
        // Each row makes an open drawer unusable in a different way: blocked, disabled, hidden,
        // emptied, or with its window hidden.
        if (change == QLatin1String("blocked"))
            drawer->setProperty("interactionBlocked", true);
        else if (change == QLatin1String("disabled"))
            drawer->setEnabled(false);
        else if (change == QLatin1String("hidden"))
            drawer->setVisible(false);
        else if (change == QLatin1String("empty"))
            drawer->setProperty("actions", QVariantList{});
        else
            root->window()->hide();
        QVERIFY(!opened());
        // A hidden drawer or a hidden window cannot be clicked or focused, so the attempts to
        // reopen are skipped for those rows.
        if (change == QLatin1String("window") || change == QLatin1String("hidden"))
            return;
        // Neither a click nor Return may reopen the drawer, and the drawer is drawn at 0.45
        // opacity while it stays unusable.
        clickItem(drawer);
        drawer->forceActiveFocus();
        QTest::keyClick(root->window(), Qt::Key_Return);
        QVERIFY(!opened());
        QCOMPARE(drawer->opacity(), 0.45);
    }

    void accessibleName()
    {
        QVERIFY(load(QSize(900, 640), QPoint(560, 300)));
        QCOMPARE(drawer->property("actionCount").toInt(), 3);
        QVariant name;
        // The accessible name is read from any child whose class name contains "Accessible"; if
        // several match, the last one wins.
        for (QObject *child : drawer->children()) {
            if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("Accessible")))
                name = child->property("name");
        }
        // The accessible name includes the action count of 3 from `kActions`.
        QCOMPARE(name.toString(), QStringLiteral("打开动作抽屉，共 3 个动作"));
    }
};

// `QTEST_MAIN` supplies `main`, and the moc include is needed because the `Q_OBJECT` class is
// declared in this .cpp file.
QTEST_MAIN(ActionDrawerTest)
#include "tst_actiondrawer.moc"
