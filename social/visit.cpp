/*
 * Turns desktop event maps into checked Visit values and back. fromEvent first matches the "kind"
 * string against kindName, reads every other key through QVariant conversion and accepts the visit
 * only when isValid holds. toEvent writes the map back: the base keys always, optional texts only
 * when not empty, and the text or dance and activity fields only for the kinds that use them.
 * kindName spells kinds both ways, so renaming one changes which incoming events are accepted.
 */
#include "social/visit.h"

namespace {

// A number through the usual variant conversion; NaN when the value does not convert.
double numberOf(const QVariant &value)
{
    // A missing key gives an invalid QVariant, which does not convert: "12.5" becomes 12.5, while
    // an absent value or "soon" becomes NaN, which isValid rejects where a finite time is needed.
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : std::nan("");
}

// The sender's pet id names a player instance; only short plain ids (UUIDs, "local-demo-pet") qualify.
bool isAcceptableSenderPetId(const QString &id)
{
    // An empty id fails here, and so does one of 129 code units, before any character is looked
    // at.
    if (id.isEmpty() || id.size() > Visit::MaxSenderPetIdLength)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // Code units are compared with ASCII ranges, so a letter such as "é" or a space makes the
        // id unacceptable.
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'-' || u == u'_' || u == u'.';
        if (!plain)
            return false;
    }
    return true;
}

// The match is exact and case-sensitive over the four kinds: "Message" or an unknown name gives
// nothing, and fromEvent then drops the event before reading any other key.
std::optional<Visit::Kind> kindOf(const QString &name)
{
    for (const Visit::Kind kind :
         {Visit::Kind::Message, Visit::Kind::Performance, Visit::Kind::Invitation, Visit::Kind::Activity}) {
        if (name == Visit::kindName(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace

QString Visit::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Message:
        return QStringLiteral("message");
    case Kind::Performance:
        return QStringLiteral("performance");
    case Kind::Invitation:
        return QStringLiteral("invitation");
    case Kind::Activity:
        return QStringLiteral("activity");
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return QString();
}

QString Visit::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Displayed:
        return QStringLiteral("displayed");
    case Outcome::Completed:
        return QStringLiteral("completed");
    case Outcome::Closed:
        return QStringLiteral("closed");
    case Outcome::Expired:
        return QStringLiteral("expired");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Read:
        return QStringLiteral("read");
    case Outcome::Ready:
        return QStringLiteral("ready");
    case Outcome::Started:
        return QStringLiteral("started");
    }
    return QString();
}

bool Visit::isOpenActivity() const
{
    // Only these two exact status strings count; any other status, or an empty one, means the
    // activity is not kept.
    return status == QLatin1String("preparing") || status == QLatin1String("scheduled");
}

bool Visit::isValid() const
{
    // NaN fails isfinite. A server time equal to the expiry also fails: serverTime 100 with
    // expiresAt 100 is already over.
    if (eventId.isEmpty() || eventId.size() > MaxEventIdLength || !std::isfinite(serverTime)
        || !std::isfinite(expiresAt) || serverTime >= expiresAt)
        return false;
    if (characterId != QLatin1String("mipo") || !isAcceptableSenderPetId(senderPetId) || text.size() > MaxTextLength)
        return false;
    // Messages and invitations may carry any actionId; only these two kinds are held to the dance.
    if ((kind == Kind::Performance || kind == Kind::Activity) && actionId != DanceAction)
        return false;
    // Every non-activity kind passes this last rule, and an activity passes only when it is danced
    // on this device.
    return kind != Kind::Activity || localDevice;
}

std::optional<Visit> Visit::fromEvent(const QVariantMap &event, qint64 wallNow)
{
    // A missing key converts to an empty string, which the later checks judge like any other
    // value.
    const auto text = [&event](const char *key) { return event.value(QLatin1String(key)).toString(); };
    const std::optional<Kind> kind = kindOf(text("kind"));
    if (!kind)
        return std::nullopt;
    Visit visit;
    visit.kind = *kind;
    visit.eventId = text("eventId");
    visit.generation = text("generation");
    visit.sessionId = text("sessionId");
    const QVariant serverTime = event.value(QStringLiteral("serverTime"));
    // A missing key, or one holding a null value, counts as no server time, so the caller's wall
    // clock stands in. A given but unconvertible time becomes NaN and fails validation.
    visit.serverTimeGiven = !serverTime.isNull();
    visit.serverTime = visit.serverTimeGiven ? numberOf(serverTime) : double(wallNow);
    visit.expiresAt = numberOf(event.value(QStringLiteral("expiresAt")));
    visit.characterId = text("characterId");
    visit.senderPetId = text("senderPetId");
    visit.senderName = text("senderName");
    visit.senderUserId = text("senderUserId");
    visit.petName = text("petName");
    visit.appearance = text("appearance");
    visit.text = text("text");
    visit.messageId = text("messageId");
    visit.actionId = text("actionId");
    visit.status = text("status");
    visit.invitationStatus = text("invitationStatus");
    // These two stay NaN when absent; isValid does not look at them.
    visit.startAt = numberOf(event.value(QStringLiteral("startAt")));
    visit.durationMS = numberOf(event.value(QStringLiteral("durationMS")));
    // Flags read false when missing.
    visit.localDevice = event.value(QStringLiteral("localDevice")).toBool();
    visit.initiatorReady = event.value(QStringLiteral("initiatorReady")).toBool();
    visit.recipientReady = event.value(QStringLiteral("recipientReady")).toBool();
    visit.localSimulation = event.value(QStringLiteral("localSimulation")).toBool();
    // Checked only after every field is filled, so the returned visit is always one that passed
    // isValid.
    if (!visit.isValid())
        return std::nullopt;
    return visit;
}

QVariantMap Visit::toEvent() const
{
    // These keys are written for every kind, including an empty sender name, so a round trip keeps
    // them.
    QVariantMap event{{QStringLiteral("kind"), kindName()},
                      {QStringLiteral("eventId"), eventId},
                      {QStringLiteral("expiresAt"), expiresAt},
                      {QStringLiteral("characterId"), characterId},
                      {QStringLiteral("senderPetId"), senderPetId},
                      {QStringLiteral("senderName"), senderName}};
    // Empty optional texts are left out of the map rather than written as empty strings.
    const auto textIfAny = [&event](const char *key, const QString &value) {
        if (!value.isEmpty())
            event.insert(QLatin1String(key), value);
    };
    // A server time that came from the local clock on arrival is not sent on as if the server had
    // given it.
    if (serverTimeGiven)
        event.insert(QStringLiteral("serverTime"), serverTime);
    textIfAny("generation", generation);
    textIfAny("sessionId", sessionId);
    textIfAny("senderUserId", senderUserId);
    textIfAny("petName", petName);
    textIfAny("appearance", appearance);
    textIfAny("messageId", messageId);
    // A message carries its text, even when empty, and every other kind carries its action id
    // instead.
    if (kind == Kind::Message)
        event.insert(QStringLiteral("text"), text);
    else
        event.insert(QStringLiteral("actionId"), actionId);
    // Status, readiness and timing keys exist only for activities and invitations, so a message or
    // performance map never has them.
    if (kind == Kind::Activity || kind == Kind::Invitation) {
        event.insert(QStringLiteral("status"), status);
        event.insert(QStringLiteral("invitationStatus"), invitationStatus);
        // A start not yet fixed stays empty, as the service leaves it.
        event.insert(QStringLiteral("startAt"), std::isfinite(startAt) ? QVariant(startAt) : QVariant());
        event.insert(QStringLiteral("durationMS"), durationMS);
        event.insert(QStringLiteral("localDevice"), localDevice);
        event.insert(QStringLiteral("initiatorReady"), initiatorReady);
        event.insert(QStringLiteral("recipientReady"), recipientReady);
    }
    // The simulation flag appears only when set, never as false.
    if (localSimulation)
        event.insert(QStringLiteral("localSimulation"), true);
    return event;
}
