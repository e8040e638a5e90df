#pragma once

#include "tools/keyedrowsmodel.h"

// The receipts of files fed to the pet that are not yet restored, one row each.
class TrashReceiptModel : public KeyedRowsModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = FirstFieldRole,
        NameRole,
        OriginalPathRole,
        StateRole,
        CanRestoreRole,
        MessageRole,
        ActualPathRole,
    };
    Q_ENUM(Role)

    explicit TrashReceiptModel(QObject *parent = nullptr)
        : KeyedRowsModel({{IdRole, "id"}, {NameRole, "name"}, {OriginalPathRole, "originalPath"}, {StateRole, "state"},
                          {CanRestoreRole, "canRestore"}, {MessageRole, "message"}, {ActualPathRole, "actualPath"}}, parent)
    {
    }
};
