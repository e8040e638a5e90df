#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

// Whether a core-backup restore lies behind a profile directory and, for an installed one, whether
// the restored tree still belongs to its journal: {state, quarantined, accountScope} for "none",
// else the journal's members with receiptDigest (and journeyProfile once installed). Reads only.
// Never throws; an empty object with the English text in error on any fault. Links are refused from
// root down (the data root the directory lies in); an empty root refuses them among all ancestors.
QJsonObject inspectRestoredScope(const QString &directory, QString *error = nullptr, const QString &root = QString());

// The restore journal's bytes to its object, for the given target; throws std::runtime_error.
QJsonObject parseRestoreReceipt(const QByteArray &bytes, const QString &expectedTarget);
