#pragma once

#include <QtCore/QString>

// True when anything is at the path: an entry of any kind, a symbolic link (a dangling one too), or
// an entry we may not look at. Never throws.
bool pathOccupied(const QString &path);
