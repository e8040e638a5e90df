#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

// The two records of a restore hold at most 22 values, none deeper than a member of a member: the
// journal eleven members and up to six file hashes; the restored tree's information the package's
// summary (its members without the entries, up to three missing roles, four role hashes and two
// flags) and four members of the restore. A member a level or two deeper still meets the check that
// names its fault.
inline constexpr JsonBounds kRestoreRecordBounds{.size = 65536, .depth = 4, .values = 32};

// Whether a core-backup restore lies behind a profile directory and, for an installed one, whether
// the restored tree still belongs to its journal: {state, quarantined, accountScope} for "none",
// else the journal's members with receiptDigest (and journeyProfile once installed). Reads only.
// Never throws; an empty object with the English text in error on any fault. Links are refused from
// root down (the data root the directory lies in); an empty root refuses them among all ancestors.
QJsonObject inspectRestoredScope(const QString &directory, QString *error = nullptr, const QString &root = QString());

// The restore journal's bytes to its object, for the given target; throws std::runtime_error.
QJsonObject parseRestoreReceipt(const QByteArray &bytes, const QString &expectedTarget);
