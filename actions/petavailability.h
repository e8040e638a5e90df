#pragma once

#include <QtCore/QFlags>
#include <QtCore/QMetaType>
#include <QtCore/QObject>

class LocalBusiness;
class PetSceneController;
class PetWindowController;
class PreviewApplication;

namespace PetSocial {
class SocialClient;
}

// Whether the pet is free to act now, and if not, everything that holds it. One reading of the models
// the pet shares: the desktop actions' tick and relays, the journey, and the idle gate that the content
// and software updates and the profile transfer ask each take the reasons their rules name.
class PetAvailability
{
    Q_GADGET

public:
    enum class Reason {
        Hidden = 0x1,          // the pet window is not shown
        DoNotDisturb = 0x2,    // the account asks not to be disturbed
        Breathing = 0x4,       // a breathing exercise is open
        Dragged = 0x8,         // the pet window is being dragged
        VisitorDragged = 0x10, // the visitor window is being dragged
        Acting = 0x20,         // the main player plays something other than its idle clip
        DeskBusy = 0x40,       // a practice-desk round is moving icons
        DeskPlayer = 0x80,     // a practice-desk player is on the desktop
        Visitor = 0x100,       // a visitor is on the desktop
        JointDance = 0x200,    // a joint dance runs
    };
    Q_DECLARE_FLAGS(Reasons, Reason)
    Q_FLAG(Reasons)

    // What is read; a missing model holds nothing up.
    struct Sources
    {
        PreviewApplication *application = nullptr;
        LocalBusiness *business = nullptr;
        PetSceneController *scene = nullptr;
        PetSocial::SocialClient *social = nullptr;
        PetWindowController *petWindow = nullptr;
        PetWindowController *visitorWindow = nullptr;
        bool petVisible = true;
    };

    // The reading of the models now.
    static PetAvailability of(const Sources &sources);

    Reasons reasons;

    bool isFree() const { return !reasons; }
    // Nothing holds the pet but, at most, the ignored reasons.
    bool isFreeApartFrom(Reasons ignored) const { return !(reasons & ~ignored); }
    // Any of the reasons holds it.
    bool heldBy(Reasons any) const { return bool(reasons & any); }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PetAvailability::Reasons)
