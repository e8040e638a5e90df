#pragma once

#include <QtCore/QString>

#include <memory>

#include "profile/ownerproof.h"

struct CoreBackupPackage;

// Installs an inspected core backup into a new, empty profile directory through a journal beside
// it (prepared -> staged -> installed). Guest, account or quarantined by the package's owner and
// the given account. Nothing is rolled back or deleted: an unfinished restore stays for inspection.
// Never throws; false with the English text in error. Links are refused from root (the data root the
// target lies in) down; an empty root refuses them among all the target's ancestors.
bool restoreCoreBackup(const CoreBackupPackage &package, const QString &target, const QString &confirmedDigest,
                       QString *error = nullptr, OwnerProofPtr account = nullptr, const QString &root = QString());

// The helpers the restored scope inspection shares; the throwing ones report std::runtime_error.
namespace CoreRestore {
QString journalPath(const QString &target);
QString stagePath(const QString &target);
// Refuses a directory that belongs to a legacy migration or an account adoption.
void guardRestoreTarget(const QString &target);
// True when a journal files key names a path of the restored tree.
bool isRestoredTreePath(const QString &path);
} // namespace CoreRestore
