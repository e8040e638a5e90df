#include "ui/qmlbundle.h"

#include <QQmlEngine>

namespace PetApp {

namespace {

// The modules' resource folder; each module lies in Mipo/<Feature>/ below it.
constexpr char modulesFolder[] = "qrc:/mipo/ui";

} // namespace

QUrl qmlEntryUrl()
{
    return QUrl(QLatin1String(modulesFolder) + QLatin1Char('/') + qmlBundleDigest() + QStringLiteral("/Main.qml"));
}

QUrl qmlModuleFileUrl(const QString &path)
{
    return QUrl(QLatin1String(modulesFolder) + QLatin1Char('/') + path);
}

void addQmlModules(QQmlEngine &engine)
{
    engine.addImportPath(QLatin1String(modulesFolder));
}

} // namespace PetApp
