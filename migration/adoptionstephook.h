#pragma once

#include <QtCore/QString>

#include <functional>

namespace PetMigration::Testing {

// The places an account adoption commit passes on its way to the disk, each reported with the path
// it just wrote: the journal, the stage folder (written, not yet verified), the journal once
// "staged", the published target. A test changes the disk there as another program would. Empty in
// the program.
enum class AdoptionStep { JournalPrepared, StageWritten, JournalStaged, TargetPublished };

void setAdoptionStepHook(std::function<void(AdoptionStep, const QString &path)> hook);

} // namespace PetMigration::Testing
