#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace PetUpdates {

// One file of a signed module: its name as signed (case kept), SHA-256 as 64 lower-case hex digits
// and exact size.
struct ContentFile
{
    QString name;
    QString sha256;
    qint64 bytes = 0;
};

// One signed module; also what a module validator is given.
struct ContentModule
{
    QString id;
    QString kind;
    int schemaVersion = 0;
    QList<ContentFile> files;
};

// The verified payload of a release document.
struct ContentRelease
{
    qint64 sequence = 0;
    int minClientBuild = 0;
    QList<ContentModule> modules;
};

} // namespace PetUpdates
