#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QVariantList>

// A list of maps keyed by their "id", for a QML Repeater: a new list is applied as the inserts,
// removals, moves and changed rows that lead to it, so a delegate whose row is untouched stays as it
// is (an expanded row stays expanded). A delegate reads its row as `modelData`, and a subclass may name
// members of the row as roles of their own.
class KeyedRowsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    explicit KeyedRowsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QVariantList &rows() const { return m_rows; }
    void setRows(const QVariantList &rows);

signals:
    void countChanged();

protected:
    static constexpr int RowRole = Qt::UserRole + 1;
    // The first role a subclass may give a member of its rows.
    static constexpr int FirstFieldRole = Qt::UserRole + 2;
    // A list whose roles at or after FirstFieldRole each read the member of the row their name gives.
    KeyedRowsModel(QHash<int, QByteArray> fieldRoles, QObject *parent);

private:
    QVariantList m_rows;
    QHash<int, QByteArray> m_fieldRoles;
};
