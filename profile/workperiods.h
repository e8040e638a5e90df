#pragma once

#include <QtCore/QString>

// The periods of a work plan: a start and an end minute of the day that differ (an end before the start
// runs past midnight), and how many periods and overrides one plan holds. The pet life's store, the
// core backup, the shareable and cloud configuration and the legacy converter read plans with their
// own keys and number types; each takes these bounds from here.
namespace WorkPeriods {

inline constexpr int kFirstMinute = 0;
inline constexpr int kLastMinute = 1439;
// In one list, and in the periods and every override of one plan together.
inline constexpr int kMostPeriods = 5000;
// Weekdays count from Sunday (1) to Saturday (7).
inline constexpr int kFirstWeekday = 1;
inline constexpr int kLastWeekday = 7;
inline constexpr int kWeekdays = kLastWeekday - kFirstWeekday + 1;
inline constexpr int kMostWeeklyOverrides = kWeekdays;
inline constexpr int kMostDateOverrides = 5000;

// A number read from a document: finite, whole and a minute of the day.
bool isMinute(double minute);
// A period's two ends: both minutes of the day, and not the same one.
bool isSpan(double start, double end);
// A number read from a document: finite, whole and a weekday.
bool isWeekday(double day);
// A key of the weekly overrides: a weekday as QString::number writes it ("1" to "7").
bool isWeekdayKey(const QString &key);
// A key of the date overrides: an ISO date (yyyy-MM-dd) of a real day that writes back to the same text.
bool isDateKey(const QString &key);

} // namespace WorkPeriods
