/*
 * Registers C++ types from the object graph with QML under foreign wrappers, so the classes
 * themselves carry no QML macros. `Models` is a singleton: its create() asks ShellModels::of for
 * the engine passed in, so every lookup in that engine yields one object. The uncreatable types
 * can still be used as property and parameter types, and QML reports the given message if a
 * document tries to instantiate one.
 */
#pragma once

#include "shell/graph/shellmodels.h"
#include "storage/keyedrowsmodel.h"
#include "tools/shortcutpagemodel.h"

#include <QQmlEngine>

// Mipo.Models 1.0: `Models`, what the shell reads of the object graph; each engine's own instance. The
// models' own types are declared too, uncreatable: they come from the graph.
struct ShellModelsQmlType
{
    // Q_GADGET lets Qt's registration tooling read the macros on this wrapper; the struct itself
    // is never instantiated.
    Q_GADGET
    QML_FOREIGN(PetApp::ShellModels)
    QML_NAMED_ELEMENT(Models)
    QML_SINGLETON

public:
    // The second engine parameter goes unused, since ShellModels::of needs only the QML engine.
    static PetApp::ShellModels *create(QQmlEngine *engine, QJSEngine *) { return PetApp::ShellModels::of(engine); }
};

struct PreviewPreferencesQmlType
{
    Q_GADGET
    QML_FOREIGN(PreviewPreferences)
    QML_NAMED_ELEMENT(PreviewPreferences)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct PreviewApplicationQmlType
{
    Q_GADGET
    QML_FOREIGN(PreviewApplication)
    QML_NAMED_ELEMENT(PreviewApplication)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct ReminderSchedulerQmlType
{
    Q_GADGET
    QML_FOREIGN(ReminderScheduler)
    QML_NAMED_ELEMENT(ReminderScheduler)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct OfflineMailboxQmlType
{
    Q_GADGET
    QML_FOREIGN(OfflineMailbox)
    QML_NAMED_ELEMENT(OfflineMailbox)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct LocalBusinessQmlType
{
    Q_GADGET
    QML_FOREIGN(LocalBusiness)
    QML_NAMED_ELEMENT(LocalBusiness)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct JourneyControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(JourneyController)
    QML_NAMED_ELEMENT(JourneyController)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct LocalToolsQmlType
{
    Q_GADGET
    QML_FOREIGN(LocalTools)
    QML_NAMED_ELEMENT(LocalTools)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct SocialClientQmlType
{
    Q_GADGET
    QML_FOREIGN(PetSocial::SocialClient)
    QML_NAMED_ELEMENT(SocialClient)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct PetSceneControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(PetSceneController)
    QML_NAMED_ELEMENT(PetSceneController)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct DesktopActionsQmlType
{
    Q_GADGET
    QML_FOREIGN(DesktopActions)
    QML_NAMED_ELEMENT(DesktopActions)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct ProfileTransferControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(ProfileTransferController)
    QML_NAMED_ELEMENT(ProfileTransferController)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct ResourceUpdateControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(ResourceUpdateController)
    QML_NAMED_ELEMENT(ResourceUpdateController)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct SoftwareUpdateControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(PetSoftware::SoftwareUpdateController)
    QML_NAMED_ELEMENT(SoftwareUpdateController)
    QML_UNCREATABLE("Models come from the object graph.")
};

struct PetWindowControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(PetWindowController)
    QML_NAMED_ELEMENT(PetWindowController)
    QML_UNCREATABLE("Models come from the object graph.")
};

// One page of the tools' shortcuts, made by the shortcuts card over the tools' shortcut model.
struct ShortcutPageModelQmlType
{
    // With no QML_UNCREATABLE, unlike the types above, QML may declare a ShortcutPageModel itself.
    Q_GADGET
    QML_FOREIGN(ShortcutPageModel)
    QML_NAMED_ELEMENT(ShortcutPageModel)
};

// The keyed list models the models hand out (their rows and count); QML never makes one.
struct KeyedRowsModelQmlType
{
    // QML_ANONYMOUS makes the type known to QML for its properties and methods while giving it no
    // name to write.
    Q_GADGET
    QML_FOREIGN(KeyedRowsModel)
    QML_ANONYMOUS
};
