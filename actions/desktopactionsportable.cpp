#include "desktopactions.h"

#include "localbusiness.h"
#include "localtools.h"
#include "previewpreferences.h"
#include "socialclient.h"

#include <cmath>

namespace {

const QString kPetScale = QStringLiteral("petScale");
const QString kBreathingMinutes = QStringLiteral("breathingMinutes");

// The live section with the incoming entries laid over it.
QVariantMap merged(QVariantMap live, const QVariantMap &incoming)
{
    for (auto it = incoming.begin(); it != incoming.end(); ++it)
        live.insert(it.key(), it.value());
    return live;
}

} // namespace

QVariantMap DesktopActions::preferencesSection() const
{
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
    return {{QStringLiteral("workPlan"), routine.value(QStringLiteral("workPlan"))},
            {QStringLiteral("legacyTimes"), routine.value(QStringLiteral("offWorkTimes"))}};
}

bool DesktopActions::preflightPortableSections(const QVariantMap &preferences, const QVariantMap &schedule,
                                               QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!m_preferences->healthy() || !m_business->writable())
        return refuse(QStringLiteral("本机设置无法写入，保留导入前数据"));
    if (m_business->breathingQuiet())
        return refuse(QStringLiteral("请先结束呼吸练习，再导入或恢复配置"));
    if (m_preferences->scalePercent() > 140)
        return refuse(QStringLiteral("请先将本机缩放调到140%以内，再导入或恢复分享配置"));
    QString reason;
    if (!LocalTools::validatePortableSections(
            {{QStringLiteral("preferences"), preferences}, {QStringLiteral("schedule"), schedule}}, &reason))
        return refuse(reason);
    if (preferences.contains(kPetScale)) {
        const double percent = preferences.value(kPetScale).toDouble() * 100;
        if (!(std::abs(percent - std::round(percent)) <= 0.00001))
            return refuse(QStringLiteral("本机缩放须为整数百分比，尚未修改配置"));
    }
    return LocalBusiness::checkPortableSchedule(merged(scheduleSection(), schedule), error);
}

bool DesktopActions::commitPortableSections(const QVariantMap &preferences, const QVariantMap &schedule,
                                            QString *error)
{
    if (!preflightPortableSections(preferences, schedule, error))
        return false;
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString generation = m_social->generation();
    const QVariantMap mergedPreferences = merged(preferencesSection(), preferences);
    const QVariantMap mergedSchedule = merged(scheduleSection(), schedule);
    const QString accountChanged = QStringLiteral("配置提交期间账号已变化，原事务保留待恢复");
    if (!preferences.isEmpty() && !m_preferences->applyPortable(mergedPreferences))
        return refuse(QStringLiteral("偏好设置未能保存"));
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
