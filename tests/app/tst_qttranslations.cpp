// Qt's own texts, as its file choosers and message boxes show them, come in Chinese once the start-up
// installed the system's Qt catalogues, whatever the locale of the desktop.
#include "shell/qttranslations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

class QtTranslationsTest : public QObject
{
    Q_OBJECT

private slots:
    void qtTextsAreChinese_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file chooser folder") << QByteArray("QFileDialog") << QByteArray("Look in:") << QStringLiteral("查找范围：");
        QTest::newRow("file chooser name") << QByteArray("QFileDialog") << QByteArray("File &name:")
                                           << QStringLiteral("文件名称(&N)：");
        QTest::newRow("cancel button") << QByteArray("QPlatformTheme") << QByteArray("Cancel") << QStringLiteral("取消");
    }

    void qtTextsAreChinese()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, shown);
        static const bool installed = [] {
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
            return PetApp::installQtTranslations(QCoreApplication::instance());
        }();
        QVERIFY2(installed, "Qt's Chinese catalogues are not installed (qt6-translations-l10n)");
        QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), shown);
    }
};

QTEST_GUILESS_MAIN(QtTranslationsTest)
#include "tst_qttranslations.moc"
