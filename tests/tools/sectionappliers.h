#pragma once

// The application's side of an import on the real preferences and pet life, installed into LocalTools
// the way the desktop actions do: the sections built from the live stores, a preflight that checks
// them without changing anything, and one commit used to apply and to roll back.
#include "localbusiness.h"
#include "localtools.h"
#include "previewpreferences.h"

#include <cmath>

class SectionAppliers
{
public:
    SectionAppliers(PreviewPreferences &preferences, LocalBusiness &business)
        : m_preferences(preferences)
        , m_business(business)
    {
    }

    QVariantMap preferencesSection() const
    {
        return QVariantMap {
            {QStringLiteral("waterMinutes"), m_preferences.waterMinutes()},
            {QStringLiteral("movementMinutes"), m_preferences.movementMinutes()},
            {QStringLiteral("waterEnabled"), m_preferences.waterEnabled()},
            {QStringLiteral("movementEnabled"), m_preferences.movementEnabled()},
            {QStringLiteral("breathingMinutes"), m_business.breathing().value(QStringLiteral("minutes"))},
            {QStringLiteral("petScale"), m_preferences.scalePercent() / 100.0},
            {QStringLiteral("reduceMotion"), m_preferences.reduceMotion()},
            {QStringLiteral("soundEnabled"), m_preferences.soundEnabled()},
            {QStringLiteral("petAssetPack"), QStringLiteral("K7")},
        };
    }

    QVariantMap scheduleSection() const
    {
        const QVariantMap routine = m_business.routine();
        return QVariantMap {{QStringLiteral("workPlan"), routine.value(QStringLiteral("workPlan"))},
                            {QStringLiteral("legacyTimes"), routine.value(QStringLiteral("offWorkTimes"))}};
    }

    bool preflight(const QVariantMap &preferences, const QVariantMap &schedule, QString *error) const
    {
        const auto refuse = [error](const QString &text) {
            *error = text;
            return false;
        };
        if (!m_preferences.healthy() || !m_business.writable())
            return refuse(QStringLiteral("本机设置无法写入，保留导入前数据"));
        if (m_business.breathingQuiet())
            return refuse(QStringLiteral("请先结束呼吸练习，再导入或恢复配置"));
        if (m_preferences.scalePercent() > 140)
            return refuse(QStringLiteral("请先将本机缩放调到140%以内，再导入或恢复分享配置"));
        if (!LocalTools::validatePortableSections(
                {{QStringLiteral("preferences"), preferences}, {QStringLiteral("schedule"), schedule}}, error))
            return false;
        if (preferences.contains(QStringLiteral("petScale"))) {
            const double percent = preferences.value(QStringLiteral("petScale")).toDouble() * 100;
            if (std::fabs(percent - std::round(percent)) > 0.00001)
                return refuse(QStringLiteral("本机缩放须为整数百分比，尚未修改配置"));
        }
        return LocalBusiness::checkPortableSchedule(merged(scheduleSection(), schedule), error);
    }

    bool commit(const QVariantMap &preferences, const QVariantMap &schedule, QString *error)
    {
        if (!preflight(preferences, schedule, error))
            return false;
        const QVariantMap allPreferences = merged(preferencesSection(), preferences);
        if (!preferences.isEmpty() && !m_preferences.applyPortable(allPreferences)) {
            *error = QStringLiteral("偏好设置未能保存");
            return false;
        }
        if (preferences.contains(QStringLiteral("breathingMinutes"))
            && !m_business.setBreathingMinutes(allPreferences.value(QStringLiteral("breathingMinutes")).toInt())) {
            *error = QStringLiteral("呼吸设置未能保存");
            return false;
        }
        if (!schedule.isEmpty() && !m_business.applyPortableSchedule(merged(scheduleSection(), schedule))) {
            *error = QStringLiteral("作息设置未能保存");
            return false;
        }
        return true;
    }

    // Installs the three callbacks and pushes the live sections, as the desktop actions' tick does.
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

    int restores = 0;

private:
    static QVariantMap merged(QVariantMap base, const QVariantMap &changes)
    {
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    }

    PreviewPreferences &m_preferences;
    LocalBusiness &m_business;
};
