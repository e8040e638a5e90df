/*
 * Credits companion moments and advances the stage. A ticketed activity first gets a ticket from
 * issueTicket, bound to a hashed kind and event id. The caller builds a record with
 * makeInteraction and passes it to recordInteraction, with the ticket id as reference.
 * recordInteraction checks and de-duplicates the record, applies cooldowns and caps against the
 * budget time, and counts sessions and categories. It then raises the stage, adds memory cards and
 * saves with rollback; only after a successful save does it write the memory store and consume the
 * ticket.
 */
#include "journey/companionjourney_p.h"

#include "storage/identity.h"
#include "storage/sha256hex.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

namespace mipo::growth {

namespace {

// recordInteraction refuses a record stamped in the future or more than 120 monotonic seconds old.
constexpr qint64 kRecordLifeSeconds = 120;
// The moments counter stops growing at this value.
constexpr qint64 kMomentLimit = 1000000000;

const QString kRepeatLine = QStringLiteral("收到啦，不必反复做同一件事。我们按自己的节奏来。");

// Minimum budget-time seconds between two credits of the same kind: 30 for touch, 60 for play and
// 300 for every other kind.
qint64 cooldownOf(int kind)
{
    switch (kind) {
    case TouchKind:
        return 30;
    case PlayKind:
        return 60;
    default:
        return 300;
    }
}

// Keeps only the newest maximum entries: with maximum 3, appending d to [a,b,c] leaves [b,c,d].
void appendBounded(QJsonArray &list, const QString &entry, int maximum)
{
    list.append(entry);
    while (list.size() > maximum)
        list.removeFirst();
}

} // namespace

QString CompanionJourney::kindName(int kind)
{
    switch (kind) {
    case TouchKind:
        return QStringLiteral("touch");
    case PlayKind:
        return QStringLiteral("play");
    case RestKind:
        return QStringLiteral("rest");
    case BreathingKind:
        return QStringLiteral("breathing");
    case WaterKind:
        return QStringLiteral("water");
    case MovementKind:
        return QStringLiteral("movement");
    case SootheKind:
        return QStringLiteral("soothe");
    case TeaseKind:
        return QStringLiteral("tease");
    default:
        return {};
    }
}

// Soothe, tease and unknown kinds return an empty category, which also makes them unticketed.
QString CompanionJourney::categoryOf(int kind)
{
    switch (kind) {
    case TouchKind:
        return QStringLiteral("affection");
    case PlayKind:
        return QStringLiteral("play");
    case RestKind:
    case BreathingKind:
        return QStringLiteral("calm");
    case WaterKind:
    case MovementKind:
        return QStringLiteral("care");
    default:
        return {};
    }
}

// Touch has a category but needs no ticket; kinds without a category never need one.
bool CompanionJourney::isTicketedKind(int kind)
{
    return kind != TouchKind && !categoryOf(kind).isEmpty();
}

// The pair is hashed as a compact JSON array, so distinct kind and event-id pairs give distinct
// hash inputs.
QString CompanionJourney::eventKey(int kind, const QString &eventId)
{
    return sha256Hex(QJsonDocument(QJsonArray{kindName(kind), eventId}).toJson(QJsonDocument::Compact));
}

// Empty while memory is off; otherwise the stored company preference wins, falling back to the
// memory store's personality.
QString CompanionJourney::effectiveCompany() const
{
    if (!d->memoryOn())
        return {};
    const QString stored = d->document.value(keys::company).toString();
    if (!stored.isEmpty())
        return stored;
    return d->store ? d->store->personality() : QString();
}

// The record is stamped with the current generation and uptime, so recordInteraction rejects it
// once the generation changes or 120 seconds pass.
InteractionRecord CompanionJourney::makeInteraction(int kind, const QString &reference) const
{
    InteractionRecord record;
    record.version = 1;
    record.id = Identity::newUuid();
    record.generation = d->generation;
    record.kind = kind;
    record.reference = reference;
    record.createdUptime = d->monotonicSeconds();
    return record;
}

// Returns empty when unwritable, on a base schema other than 3, while growth is paused, for
// unticketed kinds or malformed event ids, with 16 tickets outstanding, or when the event key is
// already completed or already ticketed.
QString CompanionJourney::Private::issueTicketNow(int kind, const QString &eventId)
{
    if (!writable || context.baseSchemaVersion != 3 || context.growthPaused || !isTicketedKind(kind))
        return {};
    // Event ids are 1 to 128 characters of ASCII letters, digits, underscore, dot, colon or
    // hyphen.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.:-]{1,128}$"));
    if (!pattern.match(eventId).hasMatch())
        return {};
    if (tickets.size() >= kMaximumTickets)
        return {};
    const QString key = eventKey(kind, eventId);
    if (array(keys::completed).contains(key))
        return {};
    for (const InteractionTicket &ticket : std::as_const(tickets)) {
        if (ticket.eventKey == key)
            return {};
    }
    const QString id = Identity::newUuid();
    tickets.insert(id, InteractionTicket{kind, key, monotonicSeconds() + kTicketLifeSeconds});
    return id;
}

// Time is accounted before issuing, as recordInteraction and the invitation entry points also do.
QString CompanionJourney::issueTicket(int kind, const QString &eventId)
{
    d->accountTime();
    return d->issueTicketNow(kind, eventId);
}

bool CompanionJourney::dropTicket(const QString &ticketId)
{
    return d->tickets.remove(ticketId) > 0;
}

InteractionOutcome CompanionJourney::recordInteraction(const InteractionRecord &record)
{
    d->accountTime();
    const qint64 now = d->monotonicSeconds();
    InteractionOutcome outcome;
    outcome.stageName = stageName(d->stage());

    if (!d->writable) {
        outcome.error = d->error;
        return outcome;
    }
    // Rejects records from another base schema or generation, with a version other than 1, a
    // non-canonical id or an unknown kind, or an uptime in the future or over 120 seconds old.
    if (d->context.baseSchemaVersion != 3 || record.version != 1 || !Identity::isCanonicalUuid(record.id)
        || record.generation != d->generation || kindName(record.kind).isEmpty() || record.createdUptime > now
        || now - record.createdUptime > kRecordLifeSeconds) {
        outcome.error = QStringLiteral("互动来源、版本、会话或有效期不匹配。");
        return outcome;
    }
    // Handled records are remembered by the SHA-256 of their id, so a replay is refused while its
    // hash stays among the newest kMaximumEvents.
    const QString hash = sha256Hex(record.id.toUtf8());
    if (d->array(keys::events).contains(hash)) {
        outcome.error = QStringLiteral("这次互动已经处理过。");
        return outcome;
    }
    QString completedKey;
    // The ticket is only looked up here, not removed, so a failed save leaves it usable for a
    // retry.
    if (isTicketedKind(record.kind)) {
        const auto ticket = d->tickets.constFind(record.reference);
        if (ticket == d->tickets.constEnd() || ticket->kind != record.kind || now >= ticket->expiresUptime) {
            outcome.error = QStringLiteral("需要本机已开始活动或明确提醒确认的有效完成凭据。");
            return outcome;
        }
        completedKey = ticket->eventKey;
        if (d->array(keys::completed).contains(completedKey)) {
            outcome.error = QStringLiteral("活动结果已处理过。");
            return outcome;
        }
    } else if (!record.reference.isEmpty()) {
        // Unticketed kinds must arrive with an empty reference.
        outcome.error = QStringLiteral("此互动不接受活动凭据。");
        return outcome;
    }

    // Captured before any change so save can restore the document if writing fails.
    const QJsonObject previous = d->document;
    QJsonArray eventList = d->array(keys::events);
    appendBounded(eventList, hash, Private::kMaximumEvents);
    d->document.insert(keys::events, eventList);
    if (!completedKey.isEmpty()) {
        QJsonArray completedList = d->array(keys::completed);
        appendBounded(completedList, completedKey, Private::kMaximumCompleted);
        d->document.insert(keys::completed, completedList);
    }
    outcome.category = categoryOf(record.kind);

    // Soothe, tease and any kind while growth is paused still record the event and save it, but
    // never earn a credit.
    if (record.kind == SootheKind) {
        outcome.line = d->context.careConcern
                           ? QStringLiteral("谢谢你陪我缓一缓。喝水或活动是否完成，还是由你另外确认。")
                           : QStringLiteral("嗯，我在这里。我们慢慢来。");
    } else if (record.kind == TeaseKind) {
        outcome.line = QStringLiteral("先缓一缓，等你想一起玩时再叫我。");
    } else if (d->context.growthPaused) {
        outcome.line = QStringLiteral("成长暂停中，陪着你就很好。");
    } else {
        const QString name = kindName(record.kind);
        const qint64 budget = d->number(keys::budgetTime);
        const QJsonArray creditList = d->array(keys::credits);
        qsizetype touches = 0;
        for (const QJsonValue &entry : creditList) {
            if (entry.toObject().value(QStringLiteral("touch")).toBool())
                ++touches;
        }
        QJsonObject kinds = d->document.value(keys::lastKinds).toObject();
        // Example: a play credited at budget 1000 blocks another play credit until budget 1060,
        // since 1059 - 1000 = 59 is below 60.
        const bool coolingDown = kinds.contains(name)
                                 && budget - static_cast<qint64>(kinds.value(name).toDouble()) < cooldownOf(record.kind);
        // The whole credits list is counted against rules.creditsPerDay, and its touch entries
        // against rules.touchCreditsPerDay.
        const bool capped = creditList.size() >= d->rules.creditsPerDay
                            || (record.kind == TouchKind && touches >= d->rules.touchCreditsPerDay);
        // A refused credit still records the event and is saved, so resending the same record is
        // rejected as already handled.
        if (coolingDown || capped) {
            outcome.line = kRepeatLine;
        } else {
            outcome.credited = true;
            QJsonArray nextCredits = creditList;
            nextCredits.append(QJsonObject{{QStringLiteral("at"), budget},
                                           {QStringLiteral("touch"), record.kind == TouchKind}});
            d->document.insert(keys::credits, nextCredits);
            kinds.insert(name, budget);
            d->document.insert(keys::lastKinds, kinds);
            const qint64 momentCount = qMin(d->number(keys::moments) + 1, kMomentLimit);
            d->document.insert(keys::moments, momentCount);

            QJsonArray categoryList = d->array(keys::categories);
            const bool newCategory = !categoryList.contains(outcome.category);
            if (newCategory) {
                categoryList.append(outcome.category);
                d->document.insert(keys::categories, categoryList);
            }

            const qint64 active = d->number(keys::activeTime);
            const qint64 last = d->number(keys::lastSession);
            qint64 sessionCount = d->number(keys::sessions);
            // A session is counted when none has been yet (lastSession negative) or active time
            // has moved sessionGapSeconds past the last counted one; the count stops at
            // requiredSessions.
            if (last < 0 || active - last >= d->rules.sessionGapSeconds) {
                sessionCount = qMin<qint64>(sessionCount + 1, d->rules.requiredSessions);
                d->document.insert(keys::sessions, sessionCount);
                d->document.insert(keys::lastSession, active);
            }

            // One credit can move the stage from 0 straight to 2, in which case both the familiar
            // and attuned cards are added.
            const int oldStage = d->stage();
            int s = oldStage;
            const bool enoughCategories = categoryList.size() >= d->rules.requiredCategories;
            if (enoughCategories && momentCount >= d->rules.familiarMoments && s < 1)
                s = 1;
            if (enoughCategories && momentCount >= d->rules.attunedMoments && sessionCount >= d->rules.requiredSessions)
                s = 2;
            outcome.stageAdvanced = s > oldStage;

            // Cards are added only while memory is on; a category first credited with memory off
            // never gets its first- card later.
            if (d->memoryOn()) {
                QJsonArray cardList = d->array(keys::cards);
                if (newCategory)
                    cardList.append(QStringLiteral("first-") + outcome.category);
                if (outcome.stageAdvanced && s >= 1 && oldStage < 1)
                    cardList.append(QStringLiteral("familiar"));
                if (outcome.stageAdvanced && s == 2)
                    cardList.append(QStringLiteral("attuned"));
                d->document.insert(keys::cards, cardList);
            }
            d->document.insert(keys::stage, s);
            outcome.stageName = stageName(s);

            if (outcome.stageAdvanced && s == 1) {
                outcome.line = QStringLiteral("我们慢慢熟悉了。下次可以按你喜欢的方式陪一小段。");
            } else if (outcome.stageAdvanced && s == 2) {
                outcome.line = QStringLiteral("我们找到自己的节奏了。热闹或安静，我都陪着你。");
            } else if (newCategory) {
                outcome.line = QStringLiteral("原来我们也可以这样待一会儿。又多了一种相处方式。");
            } else {
                const QString companyWord = effectiveCompany();
                if (companyWord == QLatin1String("quiet"))
                    outcome.line = QStringLiteral("这一小会儿我收到了，安静陪着也很好。");
                else if (companyWord == QLatin1String("playful"))
                    outcome.line = QStringLiteral("又多了一小段属于我们的片段，和你一起真好。");
                else if (companyWord == QLatin1String("warm"))
                    outcome.line = QStringLiteral("你来陪我这一小会儿，真好。想再靠近时叫我就好。");
                else
                    outcome.line = QStringLiteral("这一小段相处，已经留在我们的旅程里。");
            }
        }
    }

    // On a failed save the outcome is cleared and the stage name is read again from the restored
    // document; the ticket stays available.
    if (!d->save(previous)) {
        outcome.accepted = false;
        outcome.credited = false;
        outcome.stageAdvanced = false;
        outcome.line.clear();
        outcome.error = d->error;
        outcome.stageName = stageName(d->stage());
        return outcome;
    }
    // The memory store is written only after the journey is saved; its failure is reported in
    // error but does not undo the credit.
    if (outcome.credited && d->memoryOn() && d->store
        && !d->store->addRecord(record.id, record.kind, d->wallSeconds())) {
        d->error = QStringLiteral("成长已保存；") + d->store->error();
    }
    if (!record.reference.isEmpty())
        d->tickets.remove(record.reference);
    outcome.accepted = true;
    // With expressions off the interaction still counts, but no line is returned.
    if (!d->context.expressionsEnabled)
        outcome.line.clear();
    return outcome;
}

} // namespace mipo::growth
