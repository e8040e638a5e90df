/*
 * Checks that PetApp::processEntry hands the untouched argc and argv to the run callback and,
 * depending on the value that callback returns, either gives that value back as the exit code or
 * starts the program again through the start callback. The start callback receives only a path,
 * which was made absolute against the working directory at entry.
 */
#include "shell/runapp.h"

#include <QDir>
#include <QTest>

class ProcessEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void restartsFromTheAbsolutePathWithoutArguments_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("started");
        // Columns: what the run callback returns, whether starting succeeds, the exit code
        // expected and whether a start is expected. In these rows only the return of 23 leads to a
        // start, which then yields 0 on success and 4 on failure, while 0 and 6 pass through
        // unchanged.
        QTest::newRow("restart") << 23 << true << 0 << true;
        QTest::newRow("restart fails") << 23 << false << 4 << true;
        QTest::newRow("normal end") << 0 << true << 0 << false;
        QTest::newRow("profile failure") << 6 << true << 6 << false;
    }

    void restartsFromTheAbsolutePathWithoutArguments()
    {
        QFETCH(int, result);
        QFETCH(bool, startSucceeds);
        QFETCH(int, exitCode);
        QFETCH(bool, started);
        QByteArray program = "bin/Mipo";
        QByteArray option = "--check-ui";
        char *argv[] = {program.data(), option.data(), nullptr};
        // Resolved before the call from the directory current at that moment, so a path resolved
        // after the run callback changes directory would not match.
        const QString expected = QDir::current().absoluteFilePath(QStringLiteral("bin/Mipo"));
        QStringList startedPrograms;
        const int code = PetApp::processEntry(
            2, argv,
            [&](int argc, char **values) {
                // A later change of directory must not matter: the path was resolved before.
                QDir::setCurrent(QDir::tempPath());
                // Anything but the very argc and argv passed in gives -1, which fails every row.
                return argc == 2 && values == argv ? result : -1;
            },
            [&](const QString &path) {
                startedPrograms << path;
                return startSucceeds;
            });
        QCOMPARE(code, exitCode);
        QCOMPARE(startedPrograms, started ? QStringList{expected} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(ProcessEntryTest)
#include "tst_processentry.moc"
