#pragma once

#include "storage/keyedrowsmodel.h"

// The journey's private memories, newest first, one row each.
class MemoryListModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        Id = FirstRole,
        Kind,
        At,
        Text,
    };
    Q_ENUM(Role)

    explicit MemoryListModel(QObject *parent = nullptr)
        : KeyedRowsModel(QMetaEnum::fromType<Role>(), QStringLiteral("id"), parent)
    {
    }
};
