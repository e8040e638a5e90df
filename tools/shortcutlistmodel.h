#pragma once

#include "storage/keyedrowsmodel.h"

// The shortcuts of the tools document, one row each in the document's order.
class ShortcutListModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        Id = FirstRole,
        Name,
        Kind,
        Target,
        Pinned,
        GroupID,
        TagColor,
    };
    Q_ENUM(Role)

    explicit ShortcutListModel(QObject *parent = nullptr)
        : KeyedRowsModel(QMetaEnum::fromType<Role>(), QStringLiteral("id"), parent)
    {
    }
};
