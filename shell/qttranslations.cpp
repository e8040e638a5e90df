#include "shell/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QHash>
#include <QTranslator>

namespace PetApp {

namespace {

// Qt's Chinese catalogue has no texts for the file type column of its file choosers ("Folder"); they
// would show in English in an otherwise Chinese chooser.
class FileTypeTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const QHash<QByteArray, QString> texts = {
            {QByteArrayLiteral("Drive"), QStringLiteral("驱动器")},
            {QByteArrayLiteral("Folder"), QStringLiteral("文件夹")},
            {QByteArrayLiteral("Shortcut"), QStringLiteral("快捷方式")},
            {QByteArrayLiteral("Alias"), QStringLiteral("替身")},
            {QByteArrayLiteral("Unknown"), QStringLiteral("未知")},
        };
        return texts.value(QByteArray(sourceText));
    }
};

} // namespace

bool installQtTranslations(QCoreApplication *application)
{
    auto *translator = new QTranslator(application);
    // "qt_zh_CN" names the catalogues of the Qt modules (qtbase and the others) it depends on.
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(new FileTypeTexts(application));
    return QCoreApplication::installTranslator(translator);
}

} // namespace PetApp
