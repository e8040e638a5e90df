/*
 * Filters a flat source model down to one page of matching rows. Each source row gets a rank,
 * which is its place among the rows that pass the group filter and the search, or -1. The proxy
 * accepts a row only when its rank falls in the current page's window. Ranks are rebuilt lazily
 * inside filterAcceptsRow whenever the stale flag is set or the row count changed. Every setter
 * and every source change goes through refilter, which re-ranks, pulls the page back into range,
 * collects the page's ids, invalidates the filter and emits matchesChanged only when something
 * announced differs.
 */
#include "tools/shortcutpagemodel.h"

#include <QtCore/QList>
#include <QtCore/QVariantMap>

#include <algorithm>

struct ShortcutPageModel::State
{
    QString groupFilter = QStringLiteral("all");
    QString search;
    int page = 0;
    int pageSize = 12;
    // Each source row's place among the matches, or -1; stale once the source has changed.
    QList<int> ranks;
    bool stale = true;
    int matches = 0;
    // What the properties said when they were last announced.
    int announcedMatches = 0;
    int announcedTotal = 0;
    QStringList pageIds;
    // Both sets of source connections, kept so that replacing the source can drop every one of
    // them first.
    QList<QMetaObject::Connection> connections;

    // Index of the last page, never below 0. With 25 matches in pages of 12, (25 + 11) / 12 - 1 =
    // 2, so there are three pages; with 0 matches the result is -1, raised to 0.
    int lastPage() const { return std::max(0, (matches + pageSize - 1) / pageSize - 1); }
};

namespace {

// What a row of the source says: the map of a model that gives it whole as `modelData`, else its roles
// by name.
QVariantMap rowOf(const QAbstractItemModel *source, int row, const QHash<int, QByteArray> &roles)
{
    const QModelIndex index = source->index(row, 0);
    // A model that exposes a modelData role hands over each row as one map, and its other roles
    // are not read then.
    const int whole = roles.key("modelData", -1);
    if (whole >= 0)
        return index.data(whole).toMap();
    QVariantMap entry;
    for (auto role = roles.cbegin(); role != roles.cend(); ++role)
        entry.insert(QString::fromUtf8(role.value()), index.data(role.key()));
    return entry;
}

bool matches(const QVariantMap &entry, const QString &filter, const QString &search)
{
    const QVariant pinned = entry.value(QStringLiteral("pinned"));
    const QString group = entry.value(QStringLiteral("groupID")).toString();
    if (filter == QLatin1String("pinned")) {
        // Only a real boolean true counts as pinned; a string or a number with a true-looking
        // value does not.
        if (pinned.metaType().id() != QMetaType::Bool || !pinned.toBool())
            return false;
    } else if (filter == QLatin1String("none")) {
        // "none" keeps only rows whose groupID is empty or missing, and any filter other than
        // "all" must equal the row's groupID exactly.
        if (!group.isEmpty())
            return false;
    } else if (filter != QLatin1String("all") && group != filter) {
        return false;
    }
    // Name and target are joined by one space and compared in lower case, so an empty search
    // matches every row, and a search containing a space can span the end of the name and the
    // start of the target.
    const QString haystack = entry.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                             + entry.value(QStringLiteral("target")).toString();
    return haystack.toLower().contains(search.toLower());
}

// Connects every signal that follows a change of the source's rows.
template<typename Slot>
QList<QMetaObject::Connection> onEveryChange(QAbstractItemModel *source, QObject *receiver, const Slot &slot)
{
    return {QObject::connect(source, &QAbstractItemModel::rowsInserted, receiver, slot),
            QObject::connect(source, &QAbstractItemModel::rowsRemoved, receiver, slot),
            QObject::connect(source, &QAbstractItemModel::rowsMoved, receiver, slot),
            QObject::connect(source, &QAbstractItemModel::dataChanged, receiver, slot),
            QObject::connect(source, &QAbstractItemModel::layoutChanged, receiver, slot),
            QObject::connect(source, &QAbstractItemModel::modelReset, receiver, slot)};
}

} // namespace

ShortcutPageModel::ShortcutPageModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d(std::make_unique<State>())
{
}

ShortcutPageModel::~ShortcutPageModel() = default;

void ShortcutPageModel::setSourceModel(QAbstractItemModel *source)
{
    // Connections to the old source are dropped so that its later changes neither mark nor
    // refilter this proxy.
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
    d->connections.clear();
    d->stale = true;
    // Before the proxy hears of a change its filter must not rank the rows as they were; after it, the
    // rows a change did not touch may have moved onto or off the page.
    if (source)
        d->connections << onEveryChange(source, this, [this] { d->stale = true; });
    QSortFilterProxyModel::setSourceModel(source);
    if (source)
        d->connections << onEveryChange(source, this, [this] { refilter(); });
    // Ranks the new source at once, or clears the counts and ids when there is no source.
    refilter();
}

QString ShortcutPageModel::groupFilter() const
{
    return d->groupFilter;
}

void ShortcutPageModel::setGroupFilter(const QString &filter)
{
    if (d->groupFilter == filter)
        return;
    d->groupFilter = filter;
    d->stale = true;
    emit groupFilterChanged();
    refilter();
}

QString ShortcutPageModel::search() const
{
    return d->search;
}

void ShortcutPageModel::setSearch(const QString &text)
{
    if (d->search == text)
        return;
    d->search = text;
    d->stale = true;
    emit searchChanged();
    refilter();
}

int ShortcutPageModel::page() const
{
    return d->page;
}

void ShortcutPageModel::setPage(int page)
{
    // Clamped against the current match count: with three pages, asking for page 7 lands on page
    // 2, and a negative page lands on 0.
    page = std::clamp(page, 0, d->lastPage());
    if (d->page == page)
        return;
    d->page = page;
    emit pageChanged();
    refilter();
}

int ShortcutPageModel::pageSize() const
{
    return d->pageSize;
}

void ShortcutPageModel::setPageSize(int size)
{
    // A size below 1 becomes 1, which keeps lastPage and the page windows from dividing or
    // multiplying by zero.
    size = std::max(1, size);
    if (d->pageSize == size)
        return;
    d->pageSize = size;
    emit pageSizeChanged();
    refilter();
}

int ShortcutPageModel::totalCount() const
{
    return int(d->ranks.size());
}

int ShortcutPageModel::matchCount() const
{
    return d->matches;
}

int ShortcutPageModel::pageCount() const
{
    return d->lastPage() + 1;
}

QStringList ShortcutPageModel::pageIds() const
{
    return d->pageIds;
}

bool ShortcutPageModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    // Only top-level rows are paged; a child row, or any row when there is no source, is never
    // accepted.
    if (sourceParent.isValid() || !source)
        return false;
    // The row-count check also re-ranks when the source's rows changed without the stale flag
    // having been set.
    if (d->stale || d->ranks.size() != source->rowCount()) {
        const QHash<int, QByteArray> roles = source->roleNames();
        d->ranks.clear();
        d->matches = 0;
        for (int row = 0; row < source->rowCount(); ++row)
            d->ranks.append(matches(rowOf(source, row, roles), d->groupFilter, d->search) ? d->matches++ : -1);
        d->stale = false;
    }
    const int rank = sourceRow < d->ranks.size() ? d->ranks.at(sourceRow) : -1;
    // Page 1 with a size of 12 accepts ranks 12 to 23, and a rank of -1 never falls in any window.
    return rank >= d->page * d->pageSize && rank < (d->page + 1) * d->pageSize;
}

void ShortcutPageModel::refilter()
{
    const QAbstractItemModel *source = sourceModel();
    if (!source) {
        d->ranks.clear();
        d->matches = 0;
    } else {
        // The row passed does not matter; the call is made only so that stale ranks are rebuilt.
        filterAcceptsRow(0, QModelIndex()); // ranks the rows where they are stale
    }
    // When the matches shrank below the current page, the page moves to the last page, and
    // pageChanged is emitted below because setPage is bypassed.
    const int page = std::min(d->page, d->lastPage());
    const bool pageMoved = page != d->page;
    d->page = page;
    QStringList ids;
    if (source) {
        const QHash<int, QByteArray> roles = source->roleNames();
        for (int row = 0; row < d->ranks.size(); ++row) {
            const int rank = d->ranks.at(row);
            if (rank >= d->page * d->pageSize && rank < (d->page + 1) * d->pageSize)
                ids.append(rowOf(source, row, roles).value(QStringLiteral("id")).toString());
        }
    }
    // The filter is invalidated only after the ranks are fresh, so the proxy's re-query of every
    // row sees this pass's ranks and page.
    invalidateFilter();
    // Comparing with the last announced values keeps matchesChanged from firing on refilters that
    // changed nothing visible.
    const bool changed = d->announcedMatches != d->matches || d->announcedTotal != d->ranks.size()
                         || ids != d->pageIds;
    d->announcedMatches = d->matches;
    d->announcedTotal = int(d->ranks.size());
    d->pageIds = ids;
    if (pageMoved)
        emit pageChanged();
    if (changed)
        emit matchesChanged();
}
