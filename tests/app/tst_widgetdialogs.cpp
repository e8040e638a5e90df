// The program's own file choosers open in the home folder unless their caller names another, rather
// than in whatever folder the program was started from; a proposed bare file name is put there too.
#include "app/dialogprovider.h"
#include "shell/chinesesystemlocale.h"
#include "shell/qttranslations.h"
#include "shell/widgetdialogs.h"

#include <QApplication>
#include <QDir>
#include <QAbstractButton>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Picks which of the provider's four chooser calls a data row drives; each value has its own
// branch in the switch at 75.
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
        // The bare file name the save chooser should show as selected, joined onto the temporary
        // home at the check; an empty value skips that check.
        QTest::addColumn<QString>("proposed");
        QTest::newRow("a file, no folder named") << Chooser::OpenFile << QString() << QString() << QString();
        QTest::newRow("files, no folder named") << Chooser::OpenFiles << QString() << QString() << QString();
        QTest::newRow("a folder, no folder named") << Chooser::Folder << QString() << QString() << QString();
        // Only the value "named" is made into a path under the temporary home (see 59); the folder
        // itself is created at 55 so the chooser can open it.
        QTest::newRow("a folder the caller names") << Chooser::Folder << QStringLiteral("named") << QStringLiteral("named")
                                                   << QString();
        // A bare name with no folder: the chooser should open in home and show home/name as its
        // selection, not a name beside the working folder.
        QTest::newRow("a new file by its bare name") << Chooser::SaveNew << QStringLiteral("咪珀备份.mipo")
                                                     << QString() << QStringLiteral("咪珀备份.mipo");
    }

    void choosersStartInTheHomeFolder()
    {
        QFETCH(Chooser, chooser);
        QFETCH(QString, given);
        QFETCH(QString, opensIn);
        QFETCH(QString, proposed);
        // Two separate folders, so a chooser that falls back to the working folder shows
        // "elsewhere" and fails the compare at 90 instead of passing by chance.
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QDir(home.path()).mkpath(QStringLiteral("named"));
        // Set before any chooser is built, so every home lookup in this row lands in the temporary
        // folder.
        qputenv("HOME", QFile::encodeName(home.path()));
        // Started from another folder, as from a launcher or a terminal.
        QDir::setCurrent(elsewhere.path());
        // Turns "named" into an absolute path under home; an empty value stays empty, and the bare
        // save name is passed unchanged.
        const QString start = given == QLatin1String("named") ? home.filePath(given) : given;

        QString shownFolder;
        QStringList shownFiles;
        // Each chooser call blocks in its own modal loop, so a 20 ms timer running inside that
        // loop finds the dialog, records what it shows and rejects it, which lets the call return.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // Ticks that come before the dialog is up, or while another window is modal, do
            // nothing and wait for the next one.
            if (!dialog)
                return;
            shownFolder = dialog->directory().absolutePath();
            shownFiles = dialog->selectedFiles();
            // Rejecting ends the modal loop, so the call in the switch returns with no choice
            // made.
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
        // Stopped once the call has returned, so no further tick runs during the comparisons.
        poll.stop();
        // cleanPath puts the expected folder in the same form as the dialog's absolute path; rows
        // with an empty opensIn expect the home folder itself.
        QCOMPARE(shownFolder, QDir::cleanPath(home.filePath(opensIn)));
        if (!proposed.isEmpty())
            QCOMPARE(shownFiles, QStringList(home.filePath(proposed)));
    }

    // The session's locale is not Chinese (the test runs under C.UTF-8, as a program started from an
    // English desktop does), yet the chooser's labels, its folder and size words and its dates are.
    void choosersSpeakChineseInAnySession()
    {
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("照片"));
        QFile note(home.filePath(QStringLiteral("note.txt")));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("abc");
        note.close();
        // A fixed modification time, so the expected date text can be built at 144 from the same
        // moment.
        const QDateTime modified(QDate(2026, 3, 9), QTime(14, 5));
        // setFileTime needs an open file, so the note is opened again after its three bytes are
        // written and closed.
        QVERIFY(note.open(QIODevice::ReadWrite));
        QVERIFY(note.setFileTime(modified, QFileDevice::FileModificationTime));
        note.close();
        qputenv("HOME", QFile::encodeName(home.path()));

        QStringList labels;
        QString folderType;
        QString size;
        QString date;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // The dialog's own file system model, found among its children; when it is not there
            // yet the tick waits.
            auto *model = dialog ? dialog->findChild<QFileSystemModel *>() : nullptr;
            if (!model)
                return;
            // The model reads the folder on a thread of its own.
            const QModelIndex folder = model->index(home.filePath(QStringLiteral("照片")));
            const QModelIndex file = model->index(home.filePath(QStringLiteral("note.txt")));
            // The size is read first: it stays empty until the model's thread has read the folder,
            // and 126 keeps polling until both entries are ready.
            size = model->data(file.siblingAtColumn(1)).toString();
            if (!folder.isValid() || size.isEmpty())
                return;
            folderType = model->data(folder.siblingAtColumn(2)).toString();
            date = model->data(file.siblingAtColumn(3)).toString();
            // Header texts of columns 0 to 3, the same four columns read above for name, size,
            // type and date.
            for (int column = 0; column < 4; ++column)
                labels << model->headerData(column, Qt::Horizontal).toString();
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                labels << label->text();
            for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                labels << button->text();
            dialog->reject();
        });
        poll.start();
        PetApp::makeDialogProvider()->openFile(QStringLiteral("选择文件"), QString(), QString());
        poll.stop();

        QCOMPARE(folderType, QStringLiteral("文件夹"));
        // The file holds 3 bytes, so the size must begin with '3' and must not carry the English
        // word for bytes.
        QVERIFY2(size.startsWith(QLatin1Char('3')) && !size.contains(QLatin1String("byte")), qPrintable(size));
        // The date text must equal the zh_CN short format of the same moment, whatever the
        // session's locale is.
        QCOMPARE(date, QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat));
        // Without this, an empty list would pass the loop below with nothing checked.
        QVERIFY(!labels.isEmpty());
        // Three or more Latin letters in a row count as English: "Open" fails, while a two-letter
        // unit such as "KB" passes.
        const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
        for (const QString &label : std::as_const(labels))
            QVERIFY2(!english.match(label).hasMatch(), qPrintable(label));
    }
};

// As the program starts: the Chinese system locale is read while the application object is built,
// with Qt's own Chinese texts.
int main(int argc, char **argv)
{
    // Made before the application object, and settled only once that object exists.
    ChineseSystemLocale chinese;
    QApplication application(argc, argv);
    chinese.settle();
    // Qt's own translations are installed before any test opens a chooser.
    PetApp::installQtTranslations(&application);
    TestWidgetDialogs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_widgetdialogs.moc"
