#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <cmath>
#include <optional>

// One visit on the desktop: a friend's message, performance, invitation or joint dance, or a local
// demo message. Made by its source and checked once, where it is made (fromEvent); what QML and the
// desktop event signals carry is its map form (toEvent).
class Visit
{
    Q_GADGET

public:
    enum class Kind { Message, Performance, Invitation, Activity };
    Q_ENUM(Kind)

    // What became of a visit, reported to its source.
    enum class Outcome {
        Displayed, // its first frame was shown
        Completed, // a performance danced to its end, or a joint dance reached its server-timed end
        Closed,    // ended with notice: closed, withdrawn from the desktop, replaced, the desk busy
        Expired,   // its time ran out
        Failed,    // it could not be shown or stopped with an error
        Read,      // a demo message read on the desktop
        Ready,     // both pets of a joint dance stand at its start
        Started,   // the joint dance started
    };
    Q_ENUM(Outcome)

    // The dance of a performance and of a joint dance.
    static inline const QString DanceAction = QStringLiteral("dance_brimo");
    static constexpr int MaxEventIdLength = 128;
    static constexpr int MaxTextLength = 4000;
    // The sender's pet id becomes part of a player's instance id, which the frame store keys by.
    static constexpr int MaxSenderPetIdLength = 128;

    Kind kind = Kind::Message;
    QString eventId;
    QString generation; // the social session that made it; empty for a local visit
    QString sessionId;  // the joint activity's id
    double serverTime = 0;
    bool serverTimeGiven = false; // false: serverTime is the local wall clock at arrival
    double expiresAt = 0;
    QString characterId;
    QString senderPetId;
    QString senderName;
    QString senderUserId;
    QString petName;
    QString appearance;
    QString text;
    QString messageId;
    QString actionId;
    QString status; // of an activity or invitation
    QString invitationStatus;
    double startAt = std::nan(""); // NaN while the start is not known
    double durationMS = std::nan("");
    bool localDevice = false;
    bool initiatorReady = false;
    bool recipientReady = false;
    bool localSimulation = false;

    // The rules every shown visit meets: an id of 1 to 128 code units, a finite server time before a
    // finite expiry, character "mipo", a plain sender pet id, a text of at most 4000 code units, the
    // dance for a performance and a joint dance, and a joint dance danced on this device.
    bool isValid() const;
    // The visit of a desktop event map, read through the usual variant conversions; nothing when
    // it breaks a rule above. wallNow is the server time of an event that carries none.
    static std::optional<Visit> fromEvent(const QVariantMap &event, qint64 wallNow);
    QVariantMap toEvent() const;

    static QString kindName(Kind kind);
    QString kindName() const { return kindName(kind); }
    // The name of an outcome as the demo inbox and the receipts spell it.
    static QString outcomeName(Outcome outcome);

    // The same event: same id and generation (kinds may differ).
    bool sameEvent(const Visit &other) const
    {
        return eventId == other.eventId && generation == other.generation;
    }
    // An activity the scene keeps: one still being prepared or scheduled.
    bool isOpenActivity() const;
};

Q_DECLARE_METATYPE(Visit)
