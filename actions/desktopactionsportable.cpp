/*
 * Moves the portable parts of the configuration (preferences and schedule sections) between the
 * local settings and the tools object, and handles export to and import from a JSON file. The two
 * section builders read the live values. Preflight checks an incoming pair of sections against the
 * current state, and commit applies it step by step. installSectionHooks gives the tools those
 * checks, the commit (also used for rollback) and a source of current sections.
 * pushPortableSections sends the tools the current sections only when something changed.
 */
#include "actions/desktopactions.h"

#include "app/dialogprovider.h"
#include "business/localbusiness.h"
#include "profile/petscale.h"
#include "tools/localtools.h"
#include "app/previewpreferences.h"
#include "social/socialclient.h"
#include "storage/statefile.h"

#include <utility>

namespace {

const QString kPetScale = QStringLiteral("petScale");
const QString kBreathingMinutes = QStringLiteral("breathingMinutes");

// The live section with the incoming entries laid over it.
QVariantMap merged(QVariantMap live, const QVariantMap &incoming)
{
    // Incoming keys overwrite live ones and keys only in live survive: live {a:1, b:2} merged with
    // {b:5} gives {a:1, b:5}.
    for (auto it = incoming.begin(); it != incoming.end(); ++it)
        live.insert(it.key(), it.value());
    return live;
}

} // namespace

QVariantMap DesktopActions::preferencesSection() const
{
    // The scale is stored as a percentage but exported as a factor, so 125 becomes 1.25.
    return {{QStringLiteral("waterMinutes"), m_preferences->waterMinutes()},
            {QStringLiteral("movementMinutes"), m_preferences->movementMinutes()},
            {QStringLiteral("waterEnabled"), m_preferences->waterEnabled()},
            {QStringLiteral("movementEnabled"), m_preferences->movementEnabled()},
            {kBreathingMinutes, m_business->breathing().value(QStringLiteral("minutes"))},
            {kPetScale, m_preferences->scalePercent() / 100.0},
            {QStringLiteral("reduceMotion"), m_preferences->reduceMotion()},
            {QStringLiteral("soundEnabled"), m_preferences->soundEnabled()},
            {QStringLiteral("petAssetPack"), QStringLiteral("K7")}};
}

QVariantMap DesktopActions::scheduleSection() const
{
    const QVariantMap routine = m_business->routine();
    // The routine's offWorkTimes is exposed under the legacyTimes key.
    return {{QStringLiteral("workPlan"), routine.value(QStringLiteral("workPlan"))},
            {QStringLiteral("legacyTimes"), routine.value(QStringLiteral("offWorkTimes"))}};
}

bool DesktopActions::preflightPortableSections(const QVariantMap &preferences, const QVariantMap &schedule,
                                               QString *error)
{
    // Writes the reason only when the caller passed an error pointer, and always yields false so
    // each check can return it directly.
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Refusals run in order: storage not writable, a breathing session in progress, a current
    // scale too large to share, invalid sections, and a scale that is not a whole percent. Only
    // the first failing reason is reported.
    if (!m_preferences->healthy() || !m_business->writable())
        return refuse(QStringLiteral("本机设置无法写入，保留导入前数据"));
    if (m_business->breathingQuiet())
        return refuse(QStringLiteral("请先结束呼吸练习，再导入或恢复配置"));
    if (m_preferences->scalePercent() > PetScale::kLargestSharedPercent)
        return refuse(PetScale::tooLargeToShareText());
    QString reason;
    if (!LocalTools::validatePortableSections(
            {{QStringLiteral("preferences"), preferences}, {QStringLiteral("schedule"), schedule}}, &reason))
        return refuse(reason);
    // The scale check only applies when the incoming preferences carry a scale.
    if (preferences.contains(kPetScale)) {
        if (!PetScale::isWholePercent(preferences.value(kPetScale).toDouble()))
            return refuse(PetScale::notWholeText());
    }
    // The schedule is checked merged over the live one, so a partial incoming schedule is judged
    // with the current values filling the gaps.
    return LocalBusiness::checkPortableSchedule(merged(scheduleSection(), schedule), error);
}

bool DesktopActions::commitPortableSections(const QVariantMap &preferences, const QVariantMap &schedule,
                                            QString *error)
{
    // Preflight runs first, so nothing is applied unless the whole pair passes.
    if (!preflightPortableSections(preferences, schedule, error))
        return false;
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString generation = m_social->generation();
    // Both merges are taken before any step applies, so they are built from the values as they
    // were on entry.
    const QVariantMap mergedPreferences = merged(preferencesSection(), preferences);
    const QVariantMap mergedSchedule = merged(scheduleSection(), schedule);
    const QString accountChanged = QStringLiteral("配置提交期间账号已变化，原事务保留待恢复");
    // Each step runs only when its part is present: preferences when non-empty, breathing minutes
    // when that key was sent, schedule when non-empty. Steps already applied are not undone by a
    // later failure here.
    if (!preferences.isEmpty() && !m_preferences->applyPortable(mergedPreferences))
        return refuse(QStringLiteral("偏好设置未能保存"));
    // The account generation is rechecked between steps, so a change during one step stops the
    // rest; it is not rechecked after the schedule step.
    if (m_social->generation() != generation)
        return refuse(accountChanged);
    if (preferences.contains(kBreathingMinutes)
        && !m_business->setBreathingMinutes(mergedPreferences.value(kBreathingMinutes).toInt()))
        return refuse(QStringLiteral("呼吸设置未能保存"));
    if (m_social->generation() != generation)
        return refuse(accountChanged);
    if (!schedule.isEmpty() && !m_business->applyPortableSchedule(mergedSchedule))
        return refuse(QStringLiteral("作息设置未能保存"));
    return true;
}

void DesktopActions::installSectionHooks()
{
    const auto preflight = [this](const QVariantMap &preferences, const QVariantMap &schedule, QString *error) {
        return preflightPortableSections(preferences, schedule, error);
    };
    const auto commit = [this](const QVariantMap &preferences, const QVariantMap &schedule, QString *error) {
        return commitPortableSections(preferences, schedule, error);
    };
    // Rolling back applies the sections saved before the import, through the same commit.
    m_tools->setSectionHooks(preflight, commit, commit);
    // The source gives the tools the current preferences and schedule as a pair whenever they ask.
    m_tools->setSectionsSource([this] { return std::make_pair(preferencesSection(), scheduleSection()); });
}

// The tools validate every push, so only a change is pushed.
void DesktopActions::pushPortableSections()
{
    const QString generation = m_tools->sessionGeneration();
    // A call with nothing marked dirty and an unchanged tools session returns before the sections
    // are even built.
    if (!m_sectionsDirty && generation == m_lastToolsGeneration)
        return;
    // The dirty flag is cleared before comparing, so an unchanged result still counts as handled.
    m_sectionsDirty = false;
    const QVariantMap preferences = preferencesSection();
    const QVariantMap schedule = scheduleSection();
    // A new tools session forces a push even when both sections are unchanged, because the new
    // session has not seen them yet.
    if (preferences == m_lastPreferences && schedule == m_lastSchedule && generation == m_lastToolsGeneration)
        return;
    m_lastPreferences = preferences;
    m_lastSchedule = schedule;
    m_lastToolsGeneration = generation;
    m_tools->setPortableSections(preferences, schedule);
}

void DesktopActions::exportConfiguration()
{
    tick();
    // What is written is the configuration as it was before the dialog.
    const QString text = m_tools->exportPortable(true, true, true);
    // An empty export means the tools produced nothing to save, and no dialog opens.
    if (text.isEmpty())
        return;
    const QString generation = m_social->generation();
    const QString path = m_dialogs->saveFile(QStringLiteral("导出可分享配置"), QStringLiteral("mipo-settings.json"),
                                             QStringLiteral("JSON (*.json)"));
    // A cancelled dialog or an account change during it drops the export without a status.
    if (path.isEmpty() || m_social->generation() != generation)
        return;
    // A link at the chosen path gets its own message; every other failed status shares one.
    const StateFile::Status written = StateFile::writeAtomically(path, text.toUtf8());
    if (written == StateFile::Status::Link)
        setStatus(QStringLiteral("不能覆盖链接文件"));
    else if (written != StateFile::Status::Ok)
        setStatus(QStringLiteral("配置未能保存"));
    else
        setStatus(QStringLiteral("可分享配置已导出"));
}

void DesktopActions::importConfiguration()
{
    const QString generation = m_social->generation();
    const QString path = m_dialogs->openFile(QStringLiteral("预览配置"), QString(), QStringLiteral("JSON (*.json)"));
    // As with export, an account change while the dialog was open drops the import.
    if (path.isEmpty() || m_social->generation() != generation)
        return;
    // A link, anything but a regular file, a missing or an oversized file is refused before reading;
    // a file that grows past the cap while it is read is refused as too large.
    bool exists = false;
    if (StateFile::checkFile(path, LocalTools::maxImportFileBytes, &exists) != StateFile::Status::Ok || !exists) {
        setStatus(QStringLiteral("无法读取这份配置"));
        return;
    }
    QByteArray bytes;
    // A non-empty result is the refusal text and is shown as the status as is.
    const QString refusal = LocalTools::readImportFile(path, &bytes);
    if (!refusal.isEmpty()) {
        setStatus(refusal);
        return;
    }
    tick();
    // Only the raw bytes go to the tools; parsing and applying happen from there, through the
    // hooks above.
    m_tools->prepareImportFile(bytes);
}
