#include "shell/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace PetApp {

bool installQtTranslations(QCoreApplication *application)
{
    auto *translator = new QTranslator(application);
    // "qt_zh_CN" names the catalogues of the Qt modules (qtbase and the others) it depends on.
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace PetApp
