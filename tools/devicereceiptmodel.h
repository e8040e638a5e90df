#pragma once

#include "storage/keyedrowsmodel.h"

// The receipts of files organized on this computer, one row each with its items and their states.
class DeviceReceiptModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        Id = FirstRole,
        Created,
        Items,
    };
    Q_ENUM(Role)

    explicit DeviceReceiptModel(QObject *parent = nullptr)
        : KeyedRowsModel(QMetaEnum::fromType<Role>(), QStringLiteral("id"), parent)
    {
    }
};
