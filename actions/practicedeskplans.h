#pragma once

#include <QVariantMap>

#include <optional>

// The practice desk's frame plans for one arena size, built from the action pack's choreography and
// the clips' timing, with the artwork's pixel offsets turned into desk units (PracticeDeskGeometry).
struct PracticeDeskTimings
{
    QVariantMap kick;
    QVariantMap carry;
    QVariantMap walk;
};

struct PracticeDeskPlans
{
    QVariantMap kick;
    QVariantMap carry;
    QVariantMap walk;
    bool presentationReady = false;
};

// Arenas smaller than 300 × 240, or not finite, are not laid out.
bool isPracticeArenaSize(double width, double height);

// Empty plans without choreography or one of the clips; nothing at all when the carry grip lies
// outside its centres, so the pet life keeps the plans it has.
std::optional<PracticeDeskPlans> buildPracticeDeskPlans(const QVariantMap &choreography, const PracticeDeskTimings &timings,
                                                        double width, double height);
