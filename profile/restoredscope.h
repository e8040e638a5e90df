#pragma once

#include <QJsonObject>
#include <QString>

// Whether a core-backup restore lies behind a profile directory, and its state.
QJsonObject inspectRestoredScope(const QString &directory, QString *error = nullptr);
