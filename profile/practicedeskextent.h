#pragma once

// The practice desk's logical extent, whole units from 0: the pet life's state file keeps its icons
// within it, and the desk's geometry draws it. Plain numbers, no Qt.
namespace PracticeDeskExtent {

inline constexpr int kWidth = 1200;
inline constexpr int kHeight = 800;

} // namespace PracticeDeskExtent
