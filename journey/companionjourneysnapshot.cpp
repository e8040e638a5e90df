/*
 * Read side of CompanionJourney: stage names, a greeting line, and the QVariantMap snapshot the
 * controller hands to the UI. `snapshot()` first accounts elapsed time, then derives progress text
 * from the rules and the counters in `d->document`, and finally merges the memory store's own
 * snapshot over the map. When memory is off, the store's personal values are replaced with neutral
 * ones, so nothing remembered shows through.
 */
#include "journey/companionjourney_p.h"

#include <QtCore/QVariantList>

namespace mipo::growth {

namespace {

// Unknown ids give an empty title, because `QHash::value` returns a default-constructed QString
// for a missing key.
QString cardTitle(const QString &id)
{
    static const QHash<QString, QString> titles{
        {QStringLiteral("first-affection"), QStringLiteral("第一次靠近")},
        {QStringLiteral("first-play"), QStringLiteral("一起玩一会儿")},
        {QStringLiteral("first-calm"), QStringLiteral("安静也很好")},
        {QStringLiteral("first-care"), QStringLiteral("一起照顾自己")},
        {QStringLiteral("familiar"), QStringLiteral("相处小卡")},
        {QStringLiteral("attuned"), QStringLiteral("我们的节奏")},
    };
    return titles.value(id);
}

} // namespace

QString CompanionJourney::stageName(int stage)
{
    // Every stage other than 1 or 2, negatives included, maps to the first-stage name.
    switch (stage) {
    case 1:
        return QStringLiteral("熟悉");
    case 2:
        return QStringLiteral("默契");
    default:
        return QStringLiteral("初见");
    }
}

QString CompanionJourney::greeting() const
{
    // There is no greeting unless the base schema is version 3 and expressions are enabled. A
    // returning user takes precedence over the stage.
    if (d->context.baseSchemaVersion != 3 || !d->context.expressionsEnabled)
        return {};
    if (d->returning)
        return QStringLiteral("欢迎回来。我们的相处还在，今天按你的节奏来就好。");
    if (d->stage() == 2)
        return QStringLiteral("又见面啦，我们照自己的节奏来。");
    return QStringLiteral("我在这里，想互动时叫我就好。");
}

QVariantMap CompanionJourney::snapshot()
{
    d->accountTime();
    const int stage = d->stage();
    const qint64 moments = d->number(keys::moments);
    const qint64 sessions = d->number(keys::sessions);
    const qsizetype categoryCount = d->array(keys::categories).size();

    QString next;
    if (stage == 2) {
        next = QStringLiteral("已经找到我们的节奏，按你的步调继续就好。");
    } else {
        // Stage 0 counts toward `familiarMoments` and stage 1 toward `attunedMoments`. With the
        // controller's rules (6 and 18), stage 1 with 10 moments gives 8. `qMax` keeps the number
        // at 0 once the target is passed.
        const qint64 target = stage == 1 ? d->rules.attunedMoments : d->rules.familiarMoments;
        next = QStringLiteral("再留下 %1 次共同经历。").arg(qMax<qint64>(0, target - moments));
        // Appended only while categories are still missing; for example, 3 required with 1 seen
        // adds 2.
        if (d->rules.requiredCategories - categoryCount > 0)
            next += QStringLiteral("还可以体验 %1 类新的相处方式。").arg(d->rules.requiredCategories - categoryCount);
        // The session requirement is reported only in stage 1, and only while `sessions` is below
        // `requiredSessions`.
        if (stage == 1 && sessions < d->rules.requiredSessions)
            next += QStringLiteral("还需要 %1 个相隔至少一小时的实际相处时段。").arg(d->rules.requiredSessions - sessions);
    }

    QStringList categories;
    for (const QJsonValue &entry : d->array(keys::categories))
        categories.append(entry.toString());
    QVariantList cards;
    for (const QJsonValue &entry : d->array(keys::cards)) {
        const QString id = entry.toString();
        cards.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("title"), cardTitle(id)}});
    }

    // The three version fields are fixed at 1, and 64-bit counters are narrowed to int for
    // QVariant.
    QVariantMap map{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("rules"), 1},
        {QStringLiteral("expression"), 1},
        {QStringLiteral("generation"), d->generation},
        {QStringLiteral("available"), d->writable},
        {QStringLiteral("error"), d->error},
        {QStringLiteral("stage"), stageName(stage)},
        {QStringLiteral("stageIndex"), stage},
        {QStringLiteral("moments"), static_cast<int>(moments)},
        {QStringLiteral("categories"), categories},
        {QStringLiteral("sessions"), static_cast<int>(sessions)},
        {QStringLiteral("next"), next},
        {QStringLiteral("memoryEnabled"), d->memoryOn()},
        {QStringLiteral("invitationsEnabled"), d->document.value(keys::invitationsEnabled).toBool()},
        {QStringLiteral("company"), d->document.value(keys::company).toString()},
        {QStringLiteral("activity"), d->document.value(keys::activity).toString()},
        {QStringLiteral("cards"), cards},
        {QStringLiteral("mood"), d->context.mood},
        {QStringLiteral("careConcern"), d->context.careConcern},
        {QStringLiteral("growthPaused"), d->context.growthPaused},
        {QStringLiteral("lessInitiative"), d->context.lessInitiative},
        {QStringLiteral("remainingBudget"),
         static_cast<int>(qMax<qsizetype>(0, d->rules.creditsPerDay - d->array(keys::credits).size()))},
    };

    // Without a store, the map has no memory keys at all, so `desktopInvitationsEnabled` reads
    // false to the controller.
    if (d->store) {
        QVariantMap memory = d->store->snapshot();
        // With memory off, the store's snapshot is still read but its personal values are
        // overwritten before merging. `desktopInvitationsEnabled` becomes false, which the
        // controller reads to stop desktop offers.
        if (!d->memoryOn()) {
            memory.insert(QStringLiteral("memories"), QVariantList());
            memory.insert(QStringLiteral("warmth"), 0);
            memory.insert(QStringLiteral("playfulness"), 0);
            memory.insert(QStringLiteral("calmness"), 0);
            memory.insert(QStringLiteral("personality"), QStringLiteral("balanced"));
            memory.insert(QStringLiteral("personalityLabel"), QStringLiteral("自在相处"));
            memory.insert(QStringLiteral("desktopInvitationsEnabled"), false);
        }
        // `QMap::insert(map)` overwrites keys that already exist, so the store's values win over
        // the journey's on any shared key.
        map.insert(memory);
    }
    return map;
}

} // namespace mipo::growth
