#pragma once

#include <QtCore/QString>

// The pet's size in whole percents of its drawn size. This device keeps 75 to 150 %; a shareable
// configuration (exported, in the cloud, in a backup's tools or an earlier edition's export) carries the
// size as a factor of at most 1.4, so a larger local size is reduced before one is imported.
namespace PetScale {

inline constexpr int kSmallestPercent = 75;
inline constexpr int kLargestPercent = 150;
inline constexpr int kLargestSharedPercent = 140;
inline constexpr double kSmallestFactor = kSmallestPercent / 100.0;
inline constexpr double kLargestSharedFactor = kLargestSharedPercent / 100.0;
// How far a factor times 100 may lie from a whole percent to count as one.
inline constexpr double kWholeTolerance = 0.00001;
// The earlier edition's exports are taken over only when their factor lies this close.
inline constexpr double kLegacyWholeTolerance = 1e-7;

constexpr bool accepts(int percent)
{
    return percent >= kSmallestPercent && percent <= kLargestPercent;
}

constexpr bool isShareable(int percent)
{
    return percent >= kSmallestPercent && percent <= kLargestSharedPercent;
}

// A number read from a document as a percent: finite, whole and within this device's range.
bool acceptsPercent(double percent);
// A factor read from a shareable configuration: finite and within 0.75 to 1.4 (not necessarily whole).
bool isSharedFactor(double factor);
// The factor times 100 lies within tolerance of a whole percent.
bool isWholePercent(double factor, double tolerance = kWholeTolerance);
// A factor applied to this device: its percent is in this device's range and whole.
bool acceptsFactor(double factor);
// The factor's percent, rounded half away from zero.
int percentOf(double factor);

// Why an import waits: this device's size is larger than a shareable configuration carries.
QString tooLargeToShareText();
// Why an imported size is refused: it is not a whole percent.
QString notWholeText();
// The settings page's line beside a size larger than a shareable configuration carries.
QString largeSizeKeptText();

} // namespace PetScale
