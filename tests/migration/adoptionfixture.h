#pragma once

// Account exports that belong to a chosen account, and account proofs a test can end at will. The
// proofs are what the social client issues (tests/social checks how); here only their fields and
// their still-current answer matter.
#include "migration/adoptedprofile.h"
#include "migration/adoptioncommit.h"
#include "migration/adoptionplan.h"
#include "migration/migratedprofile.h"
#include "migrationfixture.h"
#include "social/authenticatedaccount.h"
#include "storage/statefile.h"

#include <QtCore/QUrl>

namespace AdoptionFixture {

using namespace MigrationFixture;
using PetMigration::AccountProof;

inline const QString kExportPet = QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe");
inline const QString kOtherPet = QStringLiteral("6c0b1b5e-8a8e-4d4f-9d3c-1f2e3d4c5b6a");
inline const QUrl kScope(QStringLiteral("https://social.mipo.test/"));

inline QString scopeDigest(const QUrl &scope)
{
    return sha256Hex(scope.toString().toUtf8());
}

inline QString accountKeyOf(const QUrl &scope, const QString &ownerId)
{
    return QStringLiteral("social:") + scopeDigest(scope) + QLatin1Char(':') + ownerId;
}

// A proof for the account; flip *current to end it as a sign-out or the end of its window would.
struct Proof
{
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    std::shared_ptr<PetSocial::AuthenticatedAccount> account = std::make_shared<PetSocial::AuthenticatedAccount>();

    operator AccountProof() const { return account; }
};

inline Proof proofFor(const QString &ownerId = QStringLiteral("user-42"), const QString &petId = kExportPet,
                      const QUrl &scope = kScope)
{
    Proof proof;
    proof.account->scopeUrl = scope;
    proof.account->ownerId = ownerId;
    proof.account->accountKey = accountKeyOf(scope, ownerId);
    proof.account->petId = petId;
    proof.account->localProfileId = QStringLiteral("0b9c3f36-2f4e-4a8e-9d39-5d0c2f4f1a11");
    proof.account->sessionGeneration = QUuid::createUuid().toString(QUuid::WithoutBraces);
    proof.account->validationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    proof.account->stillCurrent = [current = proof.current] { return *current; };
    return proof;
}

// The same account and session, validated once more: only the validation id differs.
inline Proof revalidated(const Proof &earlier)
{
    Proof proof;
    *proof.account = *earlier.account;
    proof.account->validationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    proof.account->stillCurrent = [current = proof.current] { return *current; };
    return proof;
}

// data/account-export copied to parent/<name> and rewritten to belong to (scope, owner, pet).
inline QString accountExport(const QString &parent, const QString &ownerId = QStringLiteral("user-42"),
                             const QString &petId = kExportPet, const QUrl &scope = kScope,
                             const QString &name = QStringLiteral("account-export"))
{
    QDir().mkpath(parent);
    const QString folder = copyExport(QStringLiteral("account-export"), parent);
    const QString target = parent + QLatin1Char('/') + name;
    if (folder != target)
        QDir().rename(folder, target);
    edit(target + QStringLiteral("/configuration.json"), [&](QJsonObject &object) {
        object.insert(QStringLiteral("localAccountScope"), scopeDigest(scope) + QLatin1Char(':') + ownerId);
    });
    edit(target + QStringLiteral("/development.json"), [&](QJsonObject &object) {
        object = withValue(object, QStringLiteral("owner/serviceScope"), scopeDigest(scope));
        object = withValue(object, QStringLiteral("owner/userID"), ownerId);
        object = withValue(object, QStringLiteral("owner/petID"), QJsonObject {{QStringLiteral("value"), petId}});
    });
    return target;
}

// The export's configuration.json replaced by the earlier edition's full backup envelope around it.
inline void wrapInBackup(const QString &folder)
{
    const QJsonObject configuration = readObject(folder + QStringLiteral("/configuration.json"));
    QFile::remove(folder + QStringLiteral("/configuration.json"));
    writeObject(folder + QStringLiteral("/backup.json"),
                QJsonObject {{QStringLiteral("format"), QStringLiteral("pet-mipo.configuration")},
                             {QStringLiteral("version"), 1},
                             {QStringLiteral("id"), QStringLiteral("5b0c6f0e-4d1a-4c55-8f0e-0c4f3e2a1b9d")},
                             {QStringLiteral("createdAt"), 700000000},
                             {QStringLiteral("purpose"), QStringLiteral("backup")},
                             {QStringLiteral("backup"), configuration}});
}

inline std::unique_ptr<PetMigration::AdoptionPlan> preview(const QString &source, const AccountProof &account,
                                                           QString *error = nullptr)
{
    return PetMigration::previewAccountAdoption(source, account, error);
}

// The error of a commit of the plan with its own digest; "" when it went through.
inline QString commit(PetMigration::AdoptionPlan &plan, const QString &target, const AccountProof &account,
                      int interruptPoint = 0)
{
    QString error = QStringLiteral("<not cleared>");
    const bool done = PetMigration::commitAccountAdoption(plan, target, account, plan.planDigest(), &error, interruptPoint);
    return done == error.isEmpty() ? error : QStringLiteral("<result and error disagree: %1>").arg(error);
}

inline QString journalOf(const QString &target)
{
    return PetMigration::transactionSiblingPath(target, ProfileLayout::kAdoptionJournalSuffix);
}

inline QString stageOf(const QString &target)
{
    return PetMigration::transactionSiblingPath(target, ProfileLayout::kAdoptionStageSuffix);
}

// Watches the points a commit passes on its way to the disk (the stage written, a journal updated, the
// target published, ...) for one scope; it fails no step.
struct StepHook
{
    explicit StepHook(std::function<void(StateFile::Step, const QString &)> watch)
        : hook([watch = std::move(watch)](StateFile::Step step, const QString &path) {
            watch(step, path);
            return 0;
        })
    {
    }
    StateFile::ScopedFaultHook hook;
};

// A folder's tree without the writer-lock files that taking a lock leaves beside a directory.
inline QMap<QString, QByteArray> treeWithoutLocks(const QString &folder)
{
    QMap<QString, QByteArray> files = TestFiles::tree(folder);
    for (auto it = files.begin(); it != files.end();) {
        if (it.key().endsWith(QLatin1String(".mipo-writer.lock")))
            it = files.erase(it);
        else
            ++it;
    }
    return files;
}

} // namespace AdoptionFixture
