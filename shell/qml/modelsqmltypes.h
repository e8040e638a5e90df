#pragma once

#include "shell/graph/shellmodels.h"
#include "storage/keyedrowsmodel.h"

#include <QQmlEngine>

// Mipo.Models 1.0: `Models`, what the shell reads of the object graph; each engine's own instance.
struct ShellModelsQmlType
{
    Q_GADGET
    QML_FOREIGN(PetApp::ShellModels)
    QML_NAMED_ELEMENT(Models)
    QML_SINGLETON

public:
    static PetApp::ShellModels *create(QQmlEngine *engine, QJSEngine *) { return PetApp::ShellModels::of(engine); }
};

// The keyed list models the models hand out (their rows and count); QML never makes one.
struct KeyedRowsModelQmlType
{
    Q_GADGET
    QML_FOREIGN(KeyedRowsModel)
    QML_ANONYMOUS
};
