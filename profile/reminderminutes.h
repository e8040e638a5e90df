#pragma once

// How long a reminder waits, in whole minutes: the one range that the preferences, their stores, the
// portable configuration and the cloud copy all accept.
namespace ReminderMinutes {

inline constexpr int kShortest = 1;
inline constexpr int kLongest = 240;

constexpr bool accepts(int minutes)
{
    return minutes >= kShortest && minutes <= kLongest;
}

// A number read from a document: finite, whole and in range.
bool accepts(double minutes);

} // namespace ReminderMinutes
