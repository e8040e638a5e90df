#pragma once

// The application's side of an import as the program has it: the desktop actions on the real
// preferences and pet life — beside an application model without content, a weather client and a
// social client that talk to no service, the scene and an unattached pet window — whose section
// appliers the tools call. The rollback is counted on its way to the facade.
#include "actions/desktopactions.h"
#include "fakeidlesource.h"
#include "testgraph.h"
#include "business/localbusiness.h"
#include "tools/localtools.h"
#include "actions/petscenecontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "scripteddialogs.h"
#include "social/socialclient.h"
#include "tools/weatherclient.h"

#include <QTimer>
#include <QUrl>

class SectionAppliers
{
public:
    // `root` holds the social client's folder; the facade's own tick is left to the test.
    SectionAppliers(const QString &root, PreviewPreferences &preferences, LocalBusiness &business, LocalTools &tools)
        : m_application(&preferences, root + QStringLiteral("/no-content"))
        , m_social(root + QStringLiteral("/social"), preferences.localProfileID(), preferences.petInstanceID(),
                   QUrl(QStringLiteral("https://127.0.0.1:9")))
        , m_scene(&m_application)
        , m_actions(&m_application, &preferences, &m_weather, &business, &tools, &m_social, &m_scene,
                    &m_petWindow, m_dialogs, std::make_shared<MipoTest::FakeIdleSource>())
    {
        MipoTest::GraphModels::takeTick(m_actions);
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
    std::shared_ptr<MipoTest::ScriptedDialogs> m_dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
    PreviewApplication m_application;
    WeatherClient m_weather{QUrl()};
    PetSocial::SocialClient m_social;
    PetSceneController m_scene;
    PetWindowController m_petWindow;
    DesktopActions m_actions;
};
