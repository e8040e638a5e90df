#pragma once

#include "social/visitsource.h"

namespace PetSocial {

class SocialClient;

// The social client as the source of the visits it brings to the desktop: it answers whether a
// visit may still be shown and turns each outcome into the service's receipt for the visit's kind.
class PresenceVisits : public VisitSource
{
    Q_OBJECT

public:
    explicit PresenceVisits(SocialClient *client) : m_client(client) {}

    bool canContinue(const Visit &visit) const override;
    void report(const Visit &visit, Visit::Outcome outcome) override;

private:
    SocialClient *m_client;
};

} // namespace PetSocial
