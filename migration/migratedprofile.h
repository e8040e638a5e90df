#pragma once

#include <QJsonObject>
#include <QString>

namespace PetMigration {

// Whether a guest migration or an account adoption is pending for a profile directory.
QJsonObject inspectMigratedProfile(const QString &directory, QString *error = nullptr);

} // namespace PetMigration
