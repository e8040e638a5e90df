#include "tools/shortcutlistmodel.h"
#include "tools/shortcutpagemodel.h"
#include "toolsfixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace ToolsFixture;

namespace {

// Thirty shortcuts in two groups: "Mail" (pinned) and "Docs" in Work, "Music" (pinned) in none,
// "Recipes" in Home, then "site 0" … "site 25" in none.
struct Shelf
{
    Profile profile;
    QVariantMap work = group(QStringLiteral("Work"));
    QVariantMap home = group(QStringLiteral("Home"));
    LocalTools *tools = nullptr;
    ShortcutPageModel page;

    Shelf()
    {
        QVariantList list {
            with(website(QStringLiteral("Mail"), true, QStringLiteral("https://mail.example.org/")),
                 QStringLiteral("groupID"), work.value(QStringLiteral("id"))),
            with(website(QStringLiteral("Docs"), false, QStringLiteral("https://docs.example.org/")),
                 QStringLiteral("groupID"), work.value(QStringLiteral("id"))),
            website(QStringLiteral("Music"), true, QStringLiteral("https://music.example.com/")),
            with(website(QStringLiteral("Recipes"), false, QStringLiteral("https://food.example.com/")),
                 QStringLiteral("groupID"), home.value(QStringLiteral("id"))),
        };
        list += websites(26);
        if (profile.write(document(list, {work, home})))
            tools = &profile.start();
        if (tools)
            page.setSourceModel(tools->shortcutModel());
    }

    QString groupId(const QString &name) const
    {
        return (name == QLatin1String("Work") ? work : home).value(QStringLiteral("id")).toString();
    }
    QString idOf(const QString &name) const
    {
        for (const QVariant &entry : tools->shortcuts()) {
            if (entry.toMap().value(QStringLiteral("name")).toString() == name)
                return entry.toMap().value(QStringLiteral("id")).toString();
        }
        return {};
    }
    // The names on the page, read through the page's rows.
    QStringList names() const
    {
        QStringList shown;
        for (int row = 0; row < page.rowCount(); ++row)
            shown.append(page.index(row, 0).data(ShortcutListModel::Name).toString());
        return shown;
    }
    QStringList ids() const
    {
        QStringList shown;
        for (int row = 0; row < page.rowCount(); ++row)
            shown.append(page.index(row, 0).data(ShortcutListModel::Id).toString());
        return shown;
    }
};

QStringList sites(int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i)
        names.append(QStringLiteral("site %1").arg(i));
    return names;
}

} // namespace

// The shortcuts card's page: the filter, the search and the paging over the tools' own shortcut model.
class ShortcutPageModelTest : public QObject
{
    Q_OBJECT

private slots:
    void filterSearchAndPage_data();
    void filterSearchAndPage();
    void thePageFollowsTheShortcuts();
    void oneChangedShortcutIsOneRow();
};

void ShortcutPageModelTest::filterSearchAndPage_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("askedPage");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("matches");
    QTest::addColumn<int>("pages");

    const QStringList firstTwelve = QStringList {"Mail", "Docs", "Music", "Recipes"} + sites(0, 7);
    QTest::newRow("all, first page") << "all" << "" << 0 << 0 << firstTwelve << 30 << 3;
    QTest::newRow("all, middle page") << "all" << "" << 1 << 1 << sites(8, 19) << 30 << 3;
    QTest::newRow("all, last page is short") << "all" << "" << 2 << 2 << sites(20, 25) << 30 << 3;
    QTest::newRow("a page past the end is the last") << "all" << "" << 7 << 2 << sites(20, 25) << 30 << 3;
    QTest::newRow("a page before the first is the first") << "all" << "" << -3 << 0 << firstTwelve << 30 << 3;
    QTest::newRow("pinned") << "pinned" << "" << 0 << 0 << QStringList {"Mail", "Music"} << 2 << 1;
    QTest::newRow("pinned keeps one page") << "pinned" << "" << 2 << 0 << QStringList {"Mail", "Music"} << 2 << 1;
    QTest::newRow("none: the ungrouped") << "none" << "" << 0 << 0 << QStringList {"Music"} + sites(0, 10) << 27 << 3;
    QTest::newRow("none, last page") << "none" << "" << 2 << 2 << sites(23, 25) << 27 << 3;
    QTest::newRow("a group") << "Work" << "" << 0 << 0 << QStringList {"Mail", "Docs"} << 2 << 1;
    QTest::newRow("another group") << "Home" << "" << 0 << 0 << QStringList {"Recipes"} << 1 << 1;
    QTest::newRow("an unknown group shows nothing") << "7c1f5a4e-0000-4000-8000-000000000000" << "" << 0 << 0
                                                    << QStringList() << 0 << 1;
    QTest::newRow("search ignores case") << "all" << "mAIL" << 0 << 0 << QStringList {"Mail"} << 1 << 1;
    QTest::newRow("search reads the target") << "all" << "food" << 0 << 0 << QStringList {"Recipes"} << 1 << 1;
    QTest::newRow("search spans name and target") << "all" << "docs https" << 0 << 0 << QStringList {"Docs"} << 1 << 1;
    QTest::newRow("search in names") << "all" << "SITE 1" << 0 << 0 << sites(1, 1) + sites(10, 19) << 11 << 1;
    QTest::newRow("search within the filter") << "none" << "example.com" << 0 << 0 << QStringList {"Music"} << 1 << 1;
    QTest::newRow("search within a group") << "Work" << "example.org" << 0 << 0 << QStringList {"Mail", "Docs"} << 2
                                           << 1;
    QTest::newRow("nothing matches") << "all" << "nothing like it" << 1 << 0 << QStringList() << 0 << 1;
    QTest::newRow("a search of pages") << "all" << "example.org" << 1 << 1 << sites(10, 21) << 28 << 3;
}

void ShortcutPageModelTest::filterSearchAndPage()
{
    QFETCH(QString, filter);
    QFETCH(QString, search);
    QFETCH(int, askedPage);
    QFETCH(int, page);
    QFETCH(QStringList, names);
    QFETCH(int, matches);
    QFETCH(int, pages);

    Shelf shelf;
    QVERIFY(shelf.tools);
    // The page is asked for before the filter narrows the matches, as a user on a later page does.
    shelf.page.setPage(askedPage);
    shelf.page.setGroupFilter(filter == QLatin1String("Work") || filter == QLatin1String("Home") ? shelf.groupId(filter)
                                                                                                 : filter);
    shelf.page.setSearch(search);
    shelf.page.setPage(askedPage);

    QCOMPARE(shelf.names(), names);
    QCOMPARE(shelf.page.page(), page);
    QCOMPARE(shelf.page.matchCount(), matches);
    QCOMPARE(shelf.page.pageCount(), pages);
    QCOMPARE(shelf.page.totalCount(), 30);
    QCOMPARE(shelf.page.pageIds(), shelf.ids());
}

// A shortcut that leaves the filter moves every later one up a place, across the pages; a page emptied
// by removals gives way to the one before it.
void ShortcutPageModelTest::thePageFollowsTheShortcuts()
{
    Shelf shelf;
    QVERIFY(shelf.tools);
    shelf.page.setGroupFilter(QStringLiteral("none"));
    shelf.page.setPage(1);
    QCOMPARE(shelf.names(), sites(11, 22));
    QSignalSpy matches(&shelf.page, &ShortcutPageModel::matchesChanged);

    // "Music", on the first page, joins a group: the second page starts one shortcut later.
    QVERIFY(shelf.tools->updateShortcut(shelf.idOf(QStringLiteral("Music")), QStringLiteral("Music"),
                                        QStringLiteral("website"), QStringLiteral("https://music.example.com/"),
                                        true, shelf.groupId(QStringLiteral("Home"))));
    QCOMPARE(shelf.names(), sites(12, 23));
    QCOMPARE(shelf.page.matchCount(), 26);
    QCOMPARE(shelf.page.pageIds(), shelf.ids());
    QCOMPARE(matches.size(), 1);

    shelf.page.setPage(2);
    QCOMPARE(shelf.names(), sites(24, 25));
    QSignalSpy pageMoved(&shelf.page, &ShortcutPageModel::pageChanged);
    QVERIFY(shelf.tools->removeShortcut(shelf.idOf(QStringLiteral("site 25"))));
    QCOMPARE(shelf.page.page(), 2);
    QVERIFY(shelf.tools->removeShortcut(shelf.idOf(QStringLiteral("site 24"))));
    QCOMPARE(shelf.page.page(), 1);
    QCOMPARE(pageMoved.size(), 1);
    QCOMPARE(shelf.page.pageCount(), 2);
    QCOMPARE(shelf.names(), sites(12, 23));

    // The undone removal comes back where it was, on the page it left.
    QVERIFY(shelf.tools->undoShortcut());
    QCOMPARE(shelf.page.pageCount(), 3);
    QCOMPARE(shelf.page.totalCount(), 29);
    shelf.page.setPage(2);
    QCOMPARE(shelf.names(), sites(24, 24));
}

// A rename on the page is one changed row of the page; a shortcut pinned under the pinned filter is one
// row more. Neither rebuilds the page.
void ShortcutPageModelTest::oneChangedShortcutIsOneRow()
{
    Shelf shelf;
    QVERIFY(shelf.tools);
    QSignalSpy edits(&shelf.page, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&shelf.page, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&shelf.page, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&shelf.page, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&shelf.page, &QAbstractItemModel::layoutChanged);

    QVERIFY(shelf.tools->updateShortcut(shelf.idOf(QStringLiteral("Docs")), QStringLiteral("Documents"),
                                        QStringLiteral("website"), QStringLiteral("https://docs.example.org/"), false,
                                        shelf.groupId(QStringLiteral("Work"))));
    QCOMPARE(edits.size(), 1);
    QCOMPARE(edits.constFirst().at(0).toModelIndex().row(), 1);
    QCOMPARE(shelf.names().at(1), QStringLiteral("Documents"));
    QCOMPARE(inserted.size() + removed.size() + reset.size() + layout.size(), 0);

    shelf.page.setGroupFilter(QStringLiteral("pinned"));
    for (QSignalSpy *spy : {&edits, &inserted, &removed, &reset, &layout})
        spy->clear();
    QVERIFY(shelf.tools->pinShortcut(shelf.idOf(QStringLiteral("site 3")), true));
    QCOMPARE(shelf.names(), (QStringList {"Mail", "Music", "site 3"}));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.constFirst().at(1).toInt(), 2);
    QCOMPARE(removed.size() + reset.size() + layout.size(), 0);
}

QTEST_GUILESS_MAIN(ShortcutPageModelTest)
#include "tst_shortcutpagemodel.moc"
