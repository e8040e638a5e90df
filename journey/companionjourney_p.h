/*
 * Declares the private state behind CompanionJourney: the JSON journey document and its key names,
 * the clocks and rules it reads, and the tickets, offer, accepted invitation and pause flag that
 * live only in memory. The growth and invitation sources change document in place and then call
 * save with a copy taken before the change, so a failed write can restore the old document.
 * Time-based checks read monotonicSeconds for expiries and the stored budget time for cooldowns
 * and spacing.
 */
#pragma once

#include "journey/companionjourney.h"
#include "journey/relationshipmemorystore.h"
#include "profile/journeyfile.h"
#include "storage/statestore.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

namespace mipo::growth {

namespace keys {
// Top-level key names of the journey document, shared by the growth and invitation sources so both
// read and write the same fields.
inline const QString schema = QStringLiteral("schema");
inline const QString rules = QStringLiteral("rules");
inline const QString expression = QStringLiteral("expression");
inline const QString scope = QStringLiteral("scope");
inline const QString activeTime = QStringLiteral("activeTime");
inline const QString budgetTime = QStringLiteral("budgetTime");
inline const QString savedWall = QStringLiteral("savedWall");
inline const QString lastSession = QStringLiteral("lastSession");
inline const QString sessions = QStringLiteral("sessions");
inline const QString moments = QStringLiteral("moments");
inline const QString stage = QStringLiteral("stage");
inline const QString categories = QStringLiteral("categories");
inline const QString credits = QStringLiteral("credits");
inline const QString lastKinds = QStringLiteral("lastKinds");
inline const QString invites = QStringLiteral("invites");
inline const QString events = QStringLiteral("events");
inline const QString completed = QStringLiteral("completed");
inline const QString cards = QStringLiteral("cards");
inline const QString memoryEnabled = QStringLiteral("memoryEnabled");
inline const QString invitationsEnabled = QStringLiteral("invitationsEnabled");
inline const QString company = QStringLiteral("company");
inline const QString activity = QStringLiteral("activity");
} // namespace keys

class CompanionJourney::Private
{
public:
    static constexpr qint64 kTimeLimit = qint64(JourneyFile::kLongestTime);
    static constexpr qint64 kMaximumFileBytes = JourneyFile::kLimit;
    static constexpr qint64 kDaySeconds = 86400;
    // Offers and accepted invitations expire this many monotonic seconds after they are made;
    // tickets last 3600 seconds.
    static constexpr qint64 kOfferLifeSeconds = 30;
    static constexpr qint64 kTicketLifeSeconds = 3600;
    // issueTicketNow refuses new tickets while 16 are outstanding; recordInteraction and
    // dropTicket free slots.
    static constexpr int kMaximumTickets = 16;
    static constexpr int kMaximumEvents = JourneyFile::kMostEvents;
    static constexpr int kMaximumCompleted = JourneyFile::kMostCompleted;

    qint64 monotonicSeconds() const;
    qint64 wallSeconds() const;

    qint64 number(const QString &key) const;
    // toArray yields an empty array for a missing or non-array key, so callers can append without
    // checking.
    QJsonArray array(const QString &key) const { return document.value(key).toArray(); }
    bool memoryOn() const { return document.value(keys::memoryEnabled).toBool(); }
    int stage() const { return static_cast<int>(number(keys::stage)); }

    bool scopeValid() const;
    // Sets the error text of a failed bounded read; false for every failure.
    bool readSucceeded(StateFile::Status status);
    bool save(const QJsonObject &previous);
    void accountTime();
    void dropTickets() { tickets.clear(); }
    void clearInvitationState();
    // The checks and issue of a ticket, after the time accounting.
    QString issueTicketNow(int kind, const QString &eventId);

    QString directory;
    std::unique_ptr<StateStore> file; // set once the scope is valid
    Scope scope;
    Clocks clocks;
    Rules rules;

    QJsonObject document;
    // Copied into every record, offer and accepted invitation; anything carrying another
    // generation is rejected.
    QString generation;
    QString error;
    bool writable = false;
    bool returning = false;
    qint64 accountingPoint = 0;

    JourneyContext context;
    ActivityFlags flags;
    QSet<QString> supported;

    InvitationOffer offer; // empty id: none pending
    bool offerDisplayed = false;
    // Set after a displayed offer cannot be saved; inviteAllowed refuses every offer while it
    // stays set.
    bool invitationsPausedForSession = false;
    AcceptedInvitation accepted; // empty id: none waiting

    // Outstanding tickets keyed by their issued UUID, each holding the kind, the hashed event key
    // and an expiry uptime.
    QHash<QString, InteractionTicket> tickets;
    std::unique_ptr<RelationshipMemoryStore> store;
};

} // namespace mipo::growth
