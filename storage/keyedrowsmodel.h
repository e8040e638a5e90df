#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QMetaEnum>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

// A list of maps keyed by one of their members, for a QML Repeater: a new list is applied as the
// inserts, removals, moves and changed rows that lead to it, so a delegate whose row is untouched stays
// as it is (an expanded row stays expanded, a half-typed field keeps its text). A delegate reads its row
// whole as `modelData`, its key as `key`, and, with a role enum, each member the enum names.
class KeyedRowsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum BaseRole { ModelDataRole = Qt::UserRole, KeyRole };
    // The first value of a role enum.
    static constexpr int FirstRole = KeyRole + 1;

    // Rows keyed by their "id", read whole.
    explicit KeyedRowsModel(QObject *parent = nullptr);
    // Rows keyed by the member at keyPath ("profile.id" is the member "id" of the member "profile").
    // Each key of the Q_ENUM roles names a role that reads the member of that name with its first
    // letter in lower case (SenderName reads "senderName"); the enum's values start at FirstRole.
    explicit KeyedRowsModel(const QMetaEnum &roles, const QString &keyPath, QObject *parent = nullptr);

    template <typename Role>
    static KeyedRowsModel *withRoles(const QString &keyPath, QObject *parent)
    {
        return new KeyedRowsModel(QMetaEnum::fromType<Role>(), keyPath, parent);
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QVariantList &rows() const { return m_rows; }
    void setRows(const QVariantList &rows);

signals:
    void countChanged();

private:
    QString keyOf(const QVariant &row) const;

    QVariantList m_rows;
    QStringList m_keyPath;
    QHash<int, QByteArray> m_roleNames;
};
