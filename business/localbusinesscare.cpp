/*
 * Handles the care verbs touch, play, rest, tease and soothe. Each one refuses while breathing is
 * quiet, records itself through makeEvent and applyEvent, sets the feedback line and emits
 * changed(). Replies depend on whether expressions are enabled, then on the mood, then on vitality
 * bands at 35 and 65. Teasing opens a practice-desk mischief round, and soothing can restart an
 * authorised recovery.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

namespace {

const QString kLocalUI = QStringLiteral("localUI");

} // namespace

QString LocalBusiness::touchReply() const
{
    const QJsonObject &record = d->development;
    // The checks run in order, so with expressions off the mood is never consulted. Example: a
    // neutral mood with vitality 70 gets the greeting for 65 and above, while vitality 50 falls
    // through to the last line.
    if (!record.value(QStringLiteral("expressionsEnabled")).toBool())
        return QStringLiteral("收到你的摸摸啦。");
    const QString mood = moodOf(record);
    const double vitality = record.value(QStringLiteral("vitality")).toDouble();
    if (mood == QLatin1String("angry"))
        return QStringLiteral("有点小脾气，想要你摸摸。");
    if (mood == QLatin1String("tired"))
        return QStringLiteral("摸摸收到啦，我想慢慢歇一会儿。");
    if (mood == QLatin1String("happy"))
        return vitality >= 65 ? QStringLiteral("嘿嘿，今天的开心又多了一点！") : QStringLiteral("这样待在一起，就很开心。");
    if (vitality < 35)
        return QStringLiteral("嗯，在呢。一起慢慢来。");
    if (vitality >= 65)
        return QStringLiteral("嘿！摸摸收到，要一起玩一会儿吗？");
    return QStringLiteral("收到你的摸摸啦，今天也陪着你。");
}

bool LocalBusiness::touch()
{
    if (breathingQuiet())
        return false;
    const QVariantMap event = makeEvent(QStringLiteral("touch"), kLocalUI);
    const bool accepted = applyEvent(event);
    // The feedback is set even when the event is rejected; only the signal depends on acceptance.
    d->feedback = touchReply();
    emit changed();
    if (accepted)
        emit localTouchAccepted(event.value(QStringLiteral("id")).toString(),
                                event.value(QStringLiteral("generation")).toString());
    return accepted;
}

bool LocalBusiness::play()
{
    if (breathingQuiet())
        return false;
    // Catches up first so that the mood and vitality reflect the time that has passed before a
    // reply is chosen.
    catchUp();

    const QJsonObject &record = d->development;
    const QString mood = moodOf(record);
    const double vitality = record.value(QStringLiteral("vitality")).toDouble();
    QString reply;
    QString action = QStringLiteral("stretch");
    if (!record.value(QStringLiteral("expressionsEnabled")).toBool()) {
        reply = QStringLiteral("一起活动一下吧。");
    } else if (mood == QLatin1String("angry")) {
        reply = QStringLiteral("先陪我安静待一会儿吧。");
        // An angry pet gets no action, so the verb is recorded as a touch.
        action.clear();
    } else if (mood == QLatin1String("tired")) {
        reply = QStringLiteral("今天慢慢来，舒展一下就好。");
    } else if (vitality >= 65) {
        reply = QStringLiteral("来跳一小段，一起开心一下！");
        action = QStringLiteral("dance_brimo");
    } else if (vitality < 35) {
        reply = QStringLiteral("不着急，陪你伸个懒腰。");
    } else {
        reply = QStringLiteral("陪你舒展一下，轻松一点。");
    }

    // Example: expressions on, a mood that is neither angry nor tired, vitality 70 and
    // reduceMotion off give a "play" event and the dance_brimo action; with reduceMotion on it
    // becomes a "touch" with the calmer line.
    const bool showAction = !action.isEmpty() && !d->reduceMotion;
    const bool accepted = applyEvent(makeEvent(showAction ? QStringLiteral("play") : QStringLiteral("touch"), kLocalUI));
    if (showAction)
        emit localPlayRequested(action);
    d->feedback = d->reduceMotion ? QStringLiteral("今天也陪着你，慢慢来。") : reply;
    emit changed();
    return accepted;
}

bool LocalBusiness::rest()
{
    if (breathingQuiet())
        return false;
    // Resting ends any running mischief before the event is recorded.
    stopMischief();
    const bool accepted = applyEvent(makeEvent(QStringLiteral("rest"), kLocalUI));
    d->feedback = QStringLiteral("好，陪你安静歇一会儿。");
    emit changed();
    return accepted;
}

bool LocalBusiness::tease()
{
    if (breathingQuiet())
        return false;
    const QVariantMap event = makeEvent(QStringLiteral("tease"), kLocalUI);
    if (applyEvent(event)) {
        d->feedback = QStringLiteral("哼，有点小脾气了。摸摸我就好。");
        emit changed();
        // The mischief round is keyed by the accepted tease event's id.
        startMischiefRound(event.value(QStringLiteral("id")).toString());
        return true;
    }
    d->feedback = QStringLiteral("先陪我慢慢待一会儿吧。");
    emit changed();
    return false;
}

bool LocalBusiness::soothe()
{
    if (breathingQuiet())
        return false;
    catchUp();
    // Irritation is read after catchUp but before the soothe event, so the reply reflects how
    // upset the pet was.
    const double irritation = d->development.value(QStringLiteral("irritation")).toDouble();
    if (!applyEvent(makeEvent(QStringLiteral("soothe"), kLocalUI)))
        return false;
    // The extra touch's result does not affect what soothe returns.
    applyEvent(makeEvent(QStringLiteral("touch"), kLocalUI));

    stopMischief();
    const PracticeDesk &desk = d->desk;
    // Recovery resumes only while the earlier authorisation is still in time, the policy allows it
    // and a recovery is open, and it keeps the same deadline.
    if (desk.authorized && monotonicNow() < desk.authorizedUntil && d->policyAllows && hasOpenRecovery())
        startRecovery(desk.authorizedUntil);

    d->feedback = irritation > 0 ? QStringLiteral("好啦，摸摸收到，不生气了。") : touchReply();
    emit changed();
    return true;
}
