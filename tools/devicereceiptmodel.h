#pragma once

#include "tools/keyedrowsmodel.h"

// The receipts of files organized on this computer, one row each with its items and their states.
class DeviceReceiptModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = FirstFieldRole,
        CreatedRole,
        ItemsRole,
    };
    Q_ENUM(Role)

    explicit DeviceReceiptModel(QObject *parent = nullptr)
        : KeyedRowsModel({{IdRole, "id"}, {CreatedRole, "created"}, {ItemsRole, "items"}}, parent)
    {
    }
};
