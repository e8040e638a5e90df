#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

namespace PetApp {

// The QML bundle's digest, 64 lower-case hexadecimal characters over every QML file's path and bytes,
// generated when the program is built. It names the entry's resource folder.
QString qmlBundleDigest();

// The entry, qrc:/mipo/ui/<digest>/Main.qml.
QUrl qmlEntryUrl();

// A file of a QML module by its path below the modules' folder, e.g. "Mipo/Home/PetWindow.qml".
QUrl qmlModuleFileUrl(const QString &path);

// Lets the engine find the QML modules: every engine that loads the shell or a part of it calls it.
void addQmlModules(QQmlEngine &engine);

} // namespace PetApp
