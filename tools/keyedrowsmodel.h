#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QVariantList>

// A list of maps keyed by their "id", for a QML Repeater: a new list is applied as the inserts,
// removals, moves and changed rows that lead to it, so a delegate whose row is untouched stays as it
// is (an expanded row stays expanded). A delegate reads its row as `modelData`.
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

private:
    QVariantList m_rows;
};
