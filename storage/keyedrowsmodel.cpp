/*
 * Serves a list of QVariant rows, each identified by a key reached through a dotted path of nested
 * maps. Roles are modelData, key and, optionally, an enum's names, each read as a top-level member
 * of the row. setRows brings the current rows to a new list by key. When any key survives, it
 * emits removes, moves, inserts and data changes; when none does, it emits one reset. countChanged
 * fires only when the size differs.
 */
#include "storage/keyedrowsmodel.h"

#include <QtCore/QSet>

KeyedRowsModel::KeyedRowsModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_keyPath{QStringLiteral("id")}
    , m_roleNames{{ModelDataRole, QByteArrayLiteral("modelData")}, {KeyRole, QByteArrayLiteral("key")}}
{
}

KeyedRowsModel::KeyedRowsModel(const QMetaEnum &roles, const QString &keyPath, QObject *parent)
    : KeyedRowsModel(parent)
{
    // "owner.id" reads member "id" of member "owner".
    m_keyPath = keyPath.split(QLatin1Char('.'));
    for (int i = 0; i < roles.keyCount(); ++i) {
        const QByteArray key(roles.key(i));
        // An enum key "DisplayName" becomes the role name "displayName".
        m_roleNames.insert(roles.value(i), key.left(1).toLower() + key.mid(1));
    }
}

QString KeyedRowsModel::keyOf(const QVariant &row) const
{
    // A missing member turns into an invalid value, so rows without a key all share the empty key.
    QVariant member = row;
    for (const QString &name : m_keyPath)
        member = member.toMap().value(name);
    return member.toString();
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const QVariant &row = m_rows.at(index.row());
    if (role == ModelDataRole)
        return row;
    if (role == KeyRole)
        return keyOf(row);
    const auto name = m_roleNames.constFind(role);
    if (name == m_roleNames.constEnd())
        return QVariant();
    return row.toMap().value(QString::fromLatin1(*name));
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    return m_roleNames;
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
        // Removing from the end keeps the indices of rows not yet visited valid.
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
            // With current [a, b, c] and new [c, a]: the removal pass leaves [a, c]. At i = 0, c
            // is found at 1 and moved to 0, giving [c, a]. At i = 1, a is already in place and
            // only its data is compared.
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
            // Rows are compared as whole values, so any changed member emits dataChanged for the
            // row.
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                emit dataChanged(index(int(i)), index(int(i)));
            }
        }
        // Only rows left after every new row has its place remain here, such as earlier copies of
        // a repeated key.
        if (m_rows.size() > rows.size()) {
            beginRemoveRows(QModelIndex(), int(rows.size()), int(m_rows.size() - 1));
            m_rows.resize(rows.size());
            endRemoveRows();
        }
    }
    if (m_rows.size() != before)
        emit countChanged();
}
