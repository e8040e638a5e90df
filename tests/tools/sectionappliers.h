#pragma once

// The application's side of an import as the program has it: the desktop actions of the program's
// object graph, whose section appliers the tools call. The rollback is counted on its way to the facade.
#include "actions/desktopactions.h"
#include "scripteddialogs.h"
#include "tools/localtools.h"

#include <memory>

class SectionAppliers
{
public:
    // `dialogs` are the ones the graph was built with.
    SectionAppliers(DesktopActions &actions, std::shared_ptr<MipoTest::ScriptedDialogs> dialogs, LocalTools &tools)
        : m_actions(actions)
        , m_dialogs(std::move(dialogs))
    {
        install(tools);
    }

    QVariantMap preferencesSection() const { return m_actions.preferencesSection(); }
    QVariantMap scheduleSection() const { return m_actions.scheduleSection(); }
    bool preflight(const QVariantMap &preferences, const QVariantMap &schedule, QString *error)
    {
        return m_actions.preflightPortableSections(preferences, schedule, error);
    }
    bool commit(const QVariantMap &preferences, const QVariantMap &schedule, QString *error)
    {
        return m_actions.commitPortableSections(preferences, schedule, error);
    }

    // The facade's hooks again, with the rollback counted, and the live sections pushed.
    void install(LocalTools &tools)
    {
        tools.setSectionHooks(
            [this](const QVariantMap &p, const QVariantMap &s, QString *e) { return preflight(p, s, e); },
            [this](const QVariantMap &p, const QVariantMap &s, QString *e) { return commit(p, s, e); },
            [this](const QVariantMap &p, const QVariantMap &s, QString *e) {
                ++restores;
                return commit(p, s, e);
            });
        push(tools);
    }

    void push(LocalTools &tools) const { tools.setPortableSections(preferencesSection(), scheduleSection()); }

    // "导入预览" with `path` chosen in the file dialog.
    void importFile(const QString &path)
    {
        m_dialogs->fileAnswer = [path] { return path; };
        m_actions.importConfiguration();
    }

    int restores = 0;

private:
    DesktopActions &m_actions;
    std::shared_ptr<MipoTest::ScriptedDialogs> m_dialogs;
};
