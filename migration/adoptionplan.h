#pragma once

#include "migration/legacyunit.h"

#include <memory>

namespace PetSocial {
struct AuthenticatedAccount;
}

// Adopting an earlier edition's pet into the signed-in account: proving the account owns the source
// and fixing, in a plan, exactly what a commit will install.
namespace PetMigration {

using AccountProof = std::shared_ptr<const PetSocial::AuthenticatedAccount>;

// What one preview decided. Immutable once returned, apart from cancelled.
struct AdoptionPlan
{
    QString source;            // canonical source folder
    bool quarantine = false;   // the source is an installed guest-migration quarantine
    bool cancelled = false;
    QByteArray sourceReceipt;  // the quarantine's guest-migration journal; empty for an export folder
    FileMap sourceTree;        // every file below the source
    FileMap originals;         // the export's files by name
    FileMap files;             // the new profile's files by relative path
    QJsonObject summary;       // adoption-info.json
    QString validationId;      // of the account proof the plan was built with
    QString sessionGeneration;

    // Ties a confirmation to what was previewed: source path, every source byte and every file the
    // new profile gets; not the account proof's values.
    QString planDigest() const;

    // A fresh preview of the plan's source with the account must give the same digest; throws Invalid.
    static void ensurePreviewCurrent(const AdoptionPlan &plan, const AccountProof &account);
};

inline const QString kAdoptionSchema = QStringLiteral("mipo-account-adoption/v1");

// Null with the refusal's text in error; reads only. Never throws.
std::unique_ptr<AdoptionPlan> previewAccountAdoption(const QString &source, const AccountProof &account,
                                                     QString *error = nullptr);

// The proof is present, still current, and belongs to its own service address; throws Invalid.
void requireCurrentAccount(const AccountProof &account);

// The adoption info names the proof's account key, owner and pet; throws Invalid.
void requireAccountOwnsSource(const QJsonObject &info, const AccountProof &account);

} // namespace PetMigration
