/*
 * Checks KeyedRowsModel from the outside. Setting a new list must emit the row inserts, removes,
 * moves and data changes that lead there, or else one reset, and rows that survive must stay the
 * same rows for persistent indexes. A second data-driven test covers the typed lists
 * ShortcutListModel, TrashReceiptModel and DeviceReceiptModel, whose roles each read one member of
 * the row map. Rows are QVariantMaps keyed by their id member, built from short text specs by
 * rowsOf.
 */
#include "tools/devicereceiptmodel.h"
#include "storage/keyedrowsmodel.h"
#include "tools/shortcutlistmodel.h"
#include "tools/trashreceiptmodel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// "a=1" is the row {id: "a", value: "1"}.
QVariantList rowsOf(const QStringList &specs)
{
    // A spec without '=' gets an empty value, since QStringList::value returns an empty string
    // past the end.
    QVariantList rows;
    for (const QString &spec : specs) {
        const QStringList parts = spec.split(QLatin1Char('='));
        rows.append(QVariantMap {{QStringLiteral("id"), parts.at(0)}, {QStringLiteral("value"), parts.value(1)}});
    }
    return rows;
}

QString keyAt(const QAbstractItemModel &model, int row)
{
    const QModelIndex index = model.index(row, 0);
    // Finds the role named modelData by its name rather than its number, reads the whole row map
    // through it and returns the row's id.
    return model.data(index, model.roleNames().key("modelData")).toMap().value(QStringLiteral("id")).toString();
}

// The list model of that name: the rows every list of the tools gives QML.
std::unique_ptr<KeyedRowsModel> modelNamed(const QString &name)
{
    if (name == QLatin1String("shortcuts"))
        return std::make_unique<ShortcutListModel>();
    if (name == QLatin1String("trash receipts"))
        return std::make_unique<TrashReceiptModel>();
    // Any other name, such as "device receipts", gives a DeviceReceiptModel.
    return std::make_unique<DeviceReceiptModel>();
}

} // namespace

// A new list reaches a Repeater as the row changes that lead to it; rows it keeps stay the same rows.
class KeyedRowsModelTest : public QObject
{
    Q_OBJECT

private slots:
    void appliesTheChangesThatLeadToTheNewList_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("resets");

        const QStringList abc {QStringLiteral("a=1"), QStringLiteral("b=2"), QStringLiteral("c=3")};
        // Each expected count is how many times that signal fires, not how many rows it covers.
        QTest::newRow("same list") << abc << abc << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("one row edited") << abc << QStringList {"a=1", "b=two", "c=3"} << 0 << 0 << 0 << 1 << 0;
        QTest::newRow("new row in front") << abc << QStringList {"n=0", "a=1", "b=2", "c=3"} << 1 << 0 << 0 << 0 << 0;
        QTest::newRow("row removed") << abc << QStringList {"a=1", "c=3"} << 0 << 1 << 0 << 0 << 0;
        // Swapping b and c is expected as a single move.
        QTest::newRow("row moved up") << abc << QStringList {"a=1", "c=3", "b=2"} << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("repeated row moved to the front and edited")
            << abc << QStringList {"c=new", "a=1", "b=2"} << 0 << 0 << 1 << 1 << 0;
        // A new row in front and the last one dropped give one insert and one remove.
        QTest::newRow("cut to fifty") << abc << QStringList {"x=9", "a=1", "b=2"} << 1 << 1 << 0 << 0 << 0;
        // In each row here where no key of the old list survives, including an empty list on
        // either side, a single reset is expected instead of row signals.
        QTest::newRow("other owner's list") << abc << QStringList {"x=1", "y=2"} << 0 << 0 << 0 << 0 << 1;
        QTest::newRow("emptied") << abc << QStringList {} << 0 << 0 << 0 << 0 << 1;
        QTest::newRow("from empty") << QStringList {} << abc << 0 << 0 << 0 << 0 << 1;
        // The second a counts as a new row and c as removed, while b is shifted down by the insert
        // without any move signal.
        QTest::newRow("repeated key") << abc << QStringList {"a=1", "a=again", "b=2"} << 1 << 1 << 0 << 0 << 0;
    }

    void appliesTheChangesThatLeadToTheNewList()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        QFETCH(int, resets);

        KeyedRowsModel model;
        model.setRows(rowsOf(before));
        // The tester fails the test if any signal leaves the model inconsistent as seen from a
        // view.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Each kept row is watched through a persistent index, as a view holds its delegates.
        QList<QPersistentModelIndex> held;
        for (int row = 0; row < model.rowCount(); ++row)
            held.append(QPersistentModelIndex(model.index(row, 0)));
        QSignalSpy insertedSpy(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removedSpy(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy movedSpy(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changedSpy(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resetSpy(&model, &QAbstractItemModel::modelReset);

        model.setRows(rowsOf(after));

        // The model holds the new list exactly, duplicate keys included.
        QCOMPARE(model.rows(), rowsOf(after));
        QCOMPARE(model.rowCount(), after.size());
        QCOMPARE(insertedSpy.size(), inserted);
        QCOMPARE(removedSpy.size(), removed);
        QCOMPARE(movedSpy.size(), moved);
        QCOMPARE(changedSpy.size(), changed);
        QCOMPARE(resetSpy.size(), resets);
        // A reset invalidates every persistent index, so the per-row check applies only when there
        // was none.
        if (resets == 0) {
            for (int i = 0; i < held.size(); ++i) {
                const QString key = before.at(i).section(QLatin1Char('='), 0, 0);
                // An invalid index is a removed row; every other held index must now point at a
                // row with its old key.
                if (!held.at(i).isValid())
                    continue;
                QCOMPARE(keyAt(model, held.at(i).row()), key);
            }
        }
    }

    // A typed list names members of its rows as roles; each reads that member of its own row, and the
    // whole row stays `modelData`.
    void rolesReadTheirMemberOfTheRow_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("role");
        QTest::addColumn<QByteArray>("name");
        // first and second are the member's values in rows a and b. An invalid QVariant means the
        // row lacks that member, so the role must read as invalid.
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");

        QTest::newRow("shortcut name") << "shortcuts" << int(ShortcutListModel::Name) << QByteArray("name")
                                       << QVariant(QStringLiteral("Mail")) << QVariant(QStringLiteral("Docs"));
        QTest::newRow("shortcut group") << "shortcuts" << int(ShortcutListModel::GroupID) << QByteArray("groupID")
                                        << QVariant(QStringLiteral("g1")) << QVariant();
        QTest::newRow("shortcut pinned") << "shortcuts" << int(ShortcutListModel::Pinned) << QByteArray("pinned")
                                         << QVariant(true) << QVariant(false);
        QTest::newRow("shortcut colour") << "shortcuts" << int(ShortcutListModel::TagColor)
                                         << QByteArray("tagColor") << QVariant(QStringLiteral("red")) << QVariant();
        QTest::newRow("trash receipt can restore") << "trash receipts" << int(TrashReceiptModel::CanRestore)
                                                   << QByteArray("canRestore") << QVariant(true) << QVariant(false);
        QTest::newRow("trash receipt path") << "trash receipts" << int(TrashReceiptModel::OriginalPath)
                                            << QByteArray("originalPath") << QVariant(QStringLiteral("/home/u/a"))
                                            << QVariant(QStringLiteral("/home/u/b"));
        QTest::newRow("device receipt created") << "device receipts" << int(DeviceReceiptModel::Created)
                                                << QByteArray("created") << QVariant(QStringLiteral("2026-06-01T10:00:00"))
                                                << QVariant(QStringLiteral("2026-06-02T10:00:00"));
        QTest::newRow("device receipt items") << "device receipts" << int(DeviceReceiptModel::Items)
                                              << QByteArray("items") << QVariant(QVariantList {1, 2}) << QVariant(QVariantList());
    }

    void rolesReadTheirMemberOfTheRow()
    {
        QFETCH(QString, model);
        QFETCH(int, role);
        QFETCH(QByteArray, name);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);

        const std::unique_ptr<KeyedRowsModel> rows = modelNamed(model);
        QVariantMap a {{QStringLiteral("id"), QStringLiteral("a")}};
        QVariantMap b {{QStringLiteral("id"), QStringLiteral("b")}};
        // Only valid values are inserted, so a missing member stays absent from the row map.
        if (first.isValid())
            a.insert(QString::fromUtf8(name), first);
        if (second.isValid())
            b.insert(QString::fromUtf8(name), second);
        rows->setRows({a, b});
        QAbstractItemModelTester tester(rows.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        QCOMPARE(rows->roleNames().value(role), name);
        // The typed roles are added alongside modelData, which still exists under that name.
        QCOMPARE(rows->roleNames().value(rows->roleNames().key("modelData")), QByteArray("modelData"));
        QCOMPARE(rows->index(0, 0).data(role), first);
        QCOMPARE(rows->index(1, 0).data(role), second);
        // modelData still returns the whole row map, not one member.
        QCOMPARE(rows->index(1, 0).data(rows->roleNames().key("modelData")).toMap(), b);
        // DisplayRole carries nothing; only the named roles and modelData do.
        QVERIFY(!rows->index(0, 0).data(Qt::DisplayRole).isValid());

        // The second row's member changes: that row alone, with that role's new value.
        QSignalSpy changed(rows.get(), &QAbstractItemModel::dataChanged);
        // The new value is a string even for bool and list roles, because the role returns
        // whatever the member holds.
        b.insert(QString::fromUtf8(name), QStringLiteral("changed"));
        rows->setRows({a, b});
        QCOMPARE(changed.size(), 1);
        // One dataChanged, for row 1 only; row a is equal to before and emits nothing.
        QCOMPARE(changed.constFirst().at(0).toModelIndex().row(), 1);
        QCOMPARE(rows->index(1, 0).data(role), QVariant(QStringLiteral("changed")));
        QCOMPARE(rows->index(0, 0).data(role), first);
    }
};

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(KeyedRowsModelTest)
#include "tst_keyedrowsmodel.moc"
