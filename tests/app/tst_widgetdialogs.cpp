// The program's own file choosers open in the home folder unless their caller names another, rather
// than in whatever folder the program was started from; a proposed bare file name is put there too.
#include "app/dialogprovider.h"
#include "shell/widgetdialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

enum class Chooser { OpenFile, OpenFiles, Folder, SaveNew };

} // namespace

class TestWidgetDialogs : public QObject
{
    Q_OBJECT

private slots:
    void choosersStartInTheHomeFolder_data()
    {
        QTest::addColumn<Chooser>("chooser");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("opensIn"); // relative to the home folder
        QTest::addColumn<QString>("proposed");
        QTest::newRow("a file, no folder named") << Chooser::OpenFile << QString() << QString() << QString();
        QTest::newRow("files, no folder named") << Chooser::OpenFiles << QString() << QString() << QString();
        QTest::newRow("a folder, no folder named") << Chooser::Folder << QString() << QString() << QString();
        QTest::newRow("a folder the caller names") << Chooser::Folder << QStringLiteral("named") << QStringLiteral("named")
                                                   << QString();
        QTest::newRow("a new file by its bare name") << Chooser::SaveNew << QStringLiteral("咪珀备份.mipo")
                                                     << QString() << QStringLiteral("咪珀备份.mipo");
    }

    void choosersStartInTheHomeFolder()
    {
        QFETCH(Chooser, chooser);
        QFETCH(QString, given);
        QFETCH(QString, opensIn);
        QFETCH(QString, proposed);
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QDir(home.path()).mkpath(QStringLiteral("named"));
        qputenv("HOME", QFile::encodeName(home.path()));
        // Started from another folder, as from a launcher or a terminal.
        QDir::setCurrent(elsewhere.path());
        const QString start = given == QLatin1String("named") ? home.filePath(given) : given;

        QString shownFolder;
        QStringList shownFiles;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shownFolder = dialog->directory().absolutePath();
            shownFiles = dialog->selectedFiles();
            dialog->reject();
        });
        poll.start();
        const std::shared_ptr<PetApp::DialogProvider> dialogs = PetApp::makeDialogProvider();
        switch (chooser) {
        case Chooser::OpenFile:
            dialogs->openFile(QStringLiteral("选择文件"), start, QString());
            break;
        case Chooser::OpenFiles:
            dialogs->openFiles(QStringLiteral("选择文件"), start, QString());
            break;
        case Chooser::Folder:
            dialogs->existingDirectory(QStringLiteral("选择文件夹"), start);
            break;
        case Chooser::SaveNew:
            dialogs->saveNewFile(QStringLiteral("保存备份"), start, QString());
            break;
        }
        poll.stop();
        QCOMPARE(shownFolder, QDir::cleanPath(home.filePath(opensIn)));
        if (!proposed.isEmpty())
            QCOMPARE(shownFiles, QStringList(home.filePath(proposed)));
    }
};

QTEST_MAIN(TestWidgetDialogs)
#include "tst_widgetdialogs.moc"
