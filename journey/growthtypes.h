#pragma once

#include "storage/clock.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// The records exchanged between the journey controller and the growth engine.
namespace mipo::growth {

// Identity of one journey: the local profile, the owner key (may be empty) and the pet instance.
struct Scope
{
    QString profileId;
    QString ownerId;
    QString petId;
};

// Injected clocks in whole seconds; an empty member falls back to the system clock.
struct Clocks
{
    std::function<qint64()> monotonic;
    std::function<qint64()> wall;

    // Both readings, in whole seconds, from the program's one clock.
    static Clocks from(const ::Clock &clock);
};

// The growth numbers of one journey; the engine clamps them on construction.
struct Rules
{
    int familiarMoments = 6;
    int attunedMoments = 18;
    int requiredCategories = 3;
    int requiredSessions = 3;
    int sessionGapSeconds = 3600;
    int creditsPerDay = 8;
    int touchCreditsPerDay = 2;
};

struct JourneyContext
{
    int baseSchemaVersion = 3; // pet-life state schema; 0 while that state is not writable
    QString mood = QStringLiteral("calm");
    bool careConcern = false;
    bool growthPaused = false;
    bool expressionsEnabled = true;
    bool lessInitiative = false;
};

struct ActivityFlags
{
    bool busy = false;
    bool dnd = false;
    bool visitor = false;
    bool drag = false;
    bool breathing = false;
    bool typing = false;
};

// Interaction kinds as the engine numbers them.
enum InteractionKind : int {
    TouchKind = 0,
    PlayKind = 1,
    RestKind = 2,
    BreathingKind = 3,
    WaterKind = 4,
    MovementKind = 5,
    SootheKind = 6,
    TeaseKind = 7,
};

struct InteractionRecord
{
    int version = 1;
    QString id;         // lower-case UUID without braces
    QString generation; // the engine's generation when the record was made
    int kind = TouchKind;
    QString reference;  // ticket id for ticketed kinds, else empty
    qint64 createdUptime = 0;
};

struct InteractionTicket
{
    int kind = PlayKind;
    QString eventKey;
    qint64 expiresUptime = 0;
};

struct InteractionOutcome
{
    bool accepted = false;
    bool credited = false;
    bool stageAdvanced = false;
    QString line;
    QString error;
    QString category;
    QString stageName;
};

struct InvitationOffer
{
    QString id; // empty: no offer
    QString generation;
    QString text;
    QStringList choices;
    qint64 expiresUptime = 0;
};

struct AcceptedInvitation
{
    QString id; // empty: refused or none
    QString generation;
    QStringList activities;
    int kind = PlayKind;
    qint64 expiresUptime = 0;
};

} // namespace mipo::growth
