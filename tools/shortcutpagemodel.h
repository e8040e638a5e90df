#pragma once

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QStringList>

#include <memory>

// One page of the shortcuts the card shows: those of the chosen filter ("all", "pinned", "none" for the
// ungrouped, or a group's id) whose name and target contain the search text (case aside), in the
// source's order, cut into pages of pageSize. The page stays within the pages there are when the matches
// shrink. Its source is the tools' shortcut model; rows read the source's roles.
class ShortcutPageModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QString groupFilter READ groupFilter WRITE setGroupFilter NOTIFY groupFilterChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(int pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    // The source's shortcuts, those of the filter and search on every page, and how many pages they fill
    // (at least one).
    Q_PROPERTY(int totalCount READ totalCount NOTIFY matchesChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY matchesChanged)
    // The ids of the page's shortcuts in order, for views that keep a slot per source row.
    Q_PROPERTY(QStringList pageIds READ pageIds NOTIFY matchesChanged)

public:
    explicit ShortcutPageModel(QObject *parent = nullptr);
    ~ShortcutPageModel() override;

    void setSourceModel(QAbstractItemModel *source) override;

    QString groupFilter() const;
    void setGroupFilter(const QString &filter);
    QString search() const;
    void setSearch(const QString &text);
    int page() const;
    void setPage(int page);
    int pageSize() const;
    void setPageSize(int size);
    int totalCount() const;
    int matchCount() const;
    int pageCount() const;
    QStringList pageIds() const;

signals:
    void groupFilterChanged();
    void searchChanged();
    void pageChanged();
    void pageSizeChanged();
    void matchesChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // The source's rows are ranked again, the page kept in range and the rows on the page brought up to date.
    void refilter();

    struct State;
    std::unique_ptr<State> d;
};
