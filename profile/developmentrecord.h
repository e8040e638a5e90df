#pragma once

#include <QtCore/QJsonObject>

// The pet's development record (version 3) that a profile starts with; the pet life and the legacy
// import both take it.
QJsonObject defaultDevelopmentRecord(double savedWallTime);
