#pragma once

#include <QString>

namespace PetApp {

inline constexpr char organisationName[] = "Ostranel";
inline constexpr char applicationName[] = "MipoQt";
inline constexpr char dataRootFolderName[] = "qt-release-pet-mipo-v1";
inline constexpr char windowIconResource[] = ":/mipo/application/AppIcon.png";
inline constexpr char builtinPackFolder[] = "K7";
inline constexpr char dependencyNoticesPath[] = "dependency-notices/THIRD_PARTY_NOTICES.txt";
// The event loop's result that asks the process entry to start the program again.
inline constexpr int exitRestart = 23;

QString applicationDisplayName();
QString productId();
QString previewFlavor();

} // namespace PetApp
