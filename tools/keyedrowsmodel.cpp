#include "tools/keyedrowsmodel.h"

#include <QtCore/QSet>

namespace {

QString keyOf(const QVariant &row)
{
    return row.toMap().value(QStringLiteral("id")).toString();
}

} // namespace

KeyedRowsModel::KeyedRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

KeyedRowsModel::KeyedRowsModel(QHash<int, QByteArray> fieldRoles, QObject *parent)
    : QAbstractListModel(parent)
    , m_fieldRoles(std::move(fieldRoles))
{
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    if (role == RowRole)
        return m_rows.at(index.row());
    if (role < FirstFieldRole)
        return QVariant();
    const QByteArray field = m_fieldRoles.value(role);
    return field.isEmpty() ? QVariant() : m_rows.at(index.row()).toMap().value(QString::fromUtf8(field));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    QHash<int, QByteArray> names = m_fieldRoles;
    names.insert(RowRole, QByteArrayLiteral("modelData"));
    return names;
}

void KeyedRowsModel::setRows(const QVariantList &rows)
{
    const qsizetype before = m_rows.size();
    QSet<QString> nextKeys;
    for (const QVariant &row : rows)
        nextKeys.insert(keyOf(row));
    bool shared = false;
    for (const QVariant &row : std::as_const(m_rows))
        shared = shared || nextKeys.contains(keyOf(row));
    if (!shared) {
        // Nothing to keep (a new session, another owner): one reset instead of a row at a time.
        if (!m_rows.isEmpty() || !rows.isEmpty()) {
            beginResetModel();
            m_rows = rows;
            endResetModel();
        }
    } else {
        for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
            if (nextKeys.contains(keyOf(m_rows.at(i))))
                continue;
            beginRemoveRows(QModelIndex(), int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
        // Every row before i is in place; the row for i is searched among the rest. A repeated key
        // finds nothing past its first place and is inserted, and what is left over at the end goes.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString key = keyOf(rows.at(i));
            qsizetype found = -1;
            for (qsizetype j = i; j < m_rows.size() && found < 0; ++j) {
                if (keyOf(m_rows.at(j)) == key)
                    found = j;
            }
            if (found < 0) {
                beginInsertRows(QModelIndex(), int(i), int(i));
                m_rows.insert(i, rows.at(i));
                endInsertRows();
                continue;
            }
            if (found != i) {
                beginMoveRows(QModelIndex(), int(found), int(found), QModelIndex(), int(i));
                m_rows.move(found, i);
                endMoveRows();
            }
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                emit dataChanged(index(int(i)), index(int(i)));
            }
        }
        if (m_rows.size() > rows.size()) {
            beginRemoveRows(QModelIndex(), int(rows.size()), int(m_rows.size() - 1));
            m_rows.resize(rows.size());
            endRemoveRows();
        }
    }
    if (m_rows.size() != before)
        emit countChanged();
}
