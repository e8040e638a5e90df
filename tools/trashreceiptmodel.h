#pragma once

#include "storage/keyedrowsmodel.h"

// The receipts of files fed to the pet that are not yet restored, one row each.
class TrashReceiptModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        Id = FirstRole,
        Name,
        OriginalPath,
        State,
        CanRestore,
        Message,
        ActualPath,
    };
    Q_ENUM(Role)

    explicit TrashReceiptModel(QObject *parent = nullptr)
        : KeyedRowsModel(QMetaEnum::fromType<Role>(), QStringLiteral("id"), parent)
    {
    }
};
