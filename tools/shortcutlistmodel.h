#pragma once

#include "tools/keyedrowsmodel.h"

// The shortcuts of the tools document, one row each in the document's order.
class ShortcutListModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = FirstFieldRole,
        NameRole,
        KindRole,
        TargetRole,
        PinnedRole,
        GroupRole,
        TagColorRole,
    };
    Q_ENUM(Role)

    explicit ShortcutListModel(QObject *parent = nullptr)
        : KeyedRowsModel({{IdRole, "id"}, {NameRole, "name"}, {KindRole, "kind"}, {TargetRole, "target"},
                          {PinnedRole, "pinned"}, {GroupRole, "groupID"}, {TagColorRole, "tagColor"}}, parent)
    {
    }
};
