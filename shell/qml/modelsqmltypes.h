#pragma once

#include "shell/graph/shellmodels.h"
#include "tools/shortcutpagemodel.h"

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

// One page of the tools' shortcuts, made by the shortcuts card over the tools' shortcut model.
struct ShortcutPageModelQmlType
{
    Q_GADGET
    QML_FOREIGN(ShortcutPageModel)
    QML_NAMED_ELEMENT(ShortcutPageModel)
};
