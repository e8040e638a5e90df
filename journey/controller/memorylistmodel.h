#pragma once

#include "tools/keyedrowsmodel.h"

// The journey's private memories, newest first, one row each.
class MemoryListModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = FirstFieldRole,
        KindRole,
        AtRole,
        TextRole,
    };
    Q_ENUM(Role)

    explicit MemoryListModel(QObject *parent = nullptr)
        : KeyedRowsModel({{IdRole, "id"}, {KindRole, "kind"}, {AtRole, "at"}, {TextRole, "text"}}, parent)
    {
    }
};
