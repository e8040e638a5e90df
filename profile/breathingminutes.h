#pragma once

#include <QtCore/QVariantList>

#include <array>

// How long one breathing exercise lasts, in whole minutes: the choices the breathing window offers and
// the only values the pet life, its store, the core backup, the shareable and cloud configuration and the
// legacy converter accept.
namespace BreathingMinutes {

inline constexpr std::array<int, 4> kChoices {1, 2, 3, 5};
inline constexpr int kShortest = kChoices.front();
inline constexpr int kLongest = kChoices.back();
// A new pet's choice, and an exercise started with a length that is not offered.
inline constexpr int kDefault = 3;

constexpr bool accepts(int minutes)
{
    for (const int choice : kChoices) {
        if (choice == minutes)
            return true;
    }
    return false;
}

// A number read from a document: finite, whole and one of the choices.
bool accepts(double minutes);

// The choices, for the breathing window's buttons.
QVariantList choices();

} // namespace BreathingMinutes
