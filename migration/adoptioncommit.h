#pragma once

#include "migration/adoptionplan.h"

namespace PetMigration {

// Installs the plan as a new profile at target (absent or an empty directory) through a journal
// beside it, a stage beside it and one rename. True once the journal says "installed"; false with
// the failure's text, leaving what was written for the inspection to report. Nothing is rolled
// back. interruptPoint 1, 2 or 3 stops after the journal, the stage or the rename, as a crash would;
// the program passes 0. Never throws.
bool commitAccountAdoption(AdoptionPlan &plan, const QString &target, const AccountProof &account,
                           const QString &expectedDigest, QString *error = nullptr, int interruptPoint = 0);

// Creates the stage folder and writes every file new, owner-only; throws Invalid.
void writeAdoptionStage(const QString &stage, const FileMap &files);

} // namespace PetMigration
