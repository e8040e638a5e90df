#pragma once

#include "journey/growthtypes.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <memory>

class QJsonArray;
class QJsonObject;

namespace mipo::growth {

// The companion journey of one pet: credited moments, sessions, stages and cards, invitations and
// the private memory. Persists "<journey dir>/<scope hash>.json" and owns the memory store.
// GUI thread only; reads time only through its clocks; never throws. A change that cannot be
// saved is undone in memory.
class CompanionJourney
{
public:
    CompanionJourney(const QString &journeyDirectory, const Scope &scope, const Clocks &clocks = {},
                     const Rules &rules = {});
    ~CompanionJourney();
    CompanionJourney(const CompanionJourney &) = delete;
    CompanionJourney &operator=(const CompanionJourney &) = delete;

    // Journey state and file
    bool load();
    bool writable() const;
    QString error() const;
    qint64 activeTime() const;
    qint64 budgetTime() const;
    static QJsonArray scopeArray(const Scope &scope);
    static QJsonObject defaultDocument();
    bool validate(const QJsonObject &document) const;
    bool forgetMemories(bool confirmed);
    bool deleteMemory(const QString &id, const QString &generation);
    void clearInvitationState();

    // Interactions, credits and stages
    InteractionRecord makeInteraction(int kind, const QString &reference) const;
    QString issueTicket(int kind, const QString &eventId);
    bool dropTicket(const QString &ticketId);
    InteractionOutcome recordInteraction(const InteractionRecord &record);
    static QString kindName(int kind);
    static QString categoryOf(int kind);
    static bool isTicketedKind(int kind);
    static QString eventKey(int kind, const QString &eventId);
    QString effectiveCompany() const;

    // Invitations
    bool canOfferInvitation() const;
    int inviteWait() const;
    bool inviteAllowed() const;
    InvitationOffer proposeInvitation();
    bool invitationDisplayed(const QString &id, const QString &generation);
    AcceptedInvitation acceptInvitation(const QString &id, const QString &choice, const QString &generation);
    QString issueAcceptedTicket(const QString &id, const QString &generation, const QString &eventId);
    void dismissInvitation();

    // Snapshot and texts
    QVariantMap snapshot();
    static QString stageName(int stage);
    QString greeting() const;

    // Settings and context
    void setContext(const JourneyContext &context);
    void setActivities(const ActivityFlags &flags);
    void setSupportedActivities(const QStringList &activities);
    bool rebind(const Scope &scope);
    bool setPreferences(const QString &company, const QString &activity);
    bool setMemoryEnabled(bool enabled);
    bool setInvitationsEnabled(bool enabled);
    bool setDesktopInvitationsEnabled(bool enabled);
    bool resetJourney(bool confirmed);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace mipo::growth
