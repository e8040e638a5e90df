/*
 * Exercises InputDiagnostics, a recorder that writes one JSON object per line to a file, or to
 * standard error when the file cannot be opened. It writes a start line from the constructing
 * thread, heartbeat lines from a second thread and two closing lines from the destructor. The
 * helpers read a written file back as parsed lines, count the process's threads and redirect
 * standard error into a file, so each test can check exactly what reached either output. The tests
 * cover the off state, the line and sequence layout, the line and byte limits with their reserve
 * for important records, the fallback output and prompt shutdown.
 */
#include "playback/petwindow/inputdiagnostics.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace {

// Returns an empty list when the file cannot be opened; blank lines, such as the one after the
// final newline, are skipped, and a line that is not a JSON object comes back as an empty object.
QList<QJsonObject> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

int threadCount()
{
    // Each entry under /proc/self/task is one thread of this process, so this count works only on
    // Linux.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Sends standard error to a file while it lives.
class StderrCapture
{
public:
    // Flushes first so output already buffered goes to the old destination, keeps a duplicate of
    // descriptor 2 to restore later, then points descriptor 2 at the opened file.
    explicit StderrCapture(const QString &path)
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::fopen(path.toLocal8Bit().constData(), "w");
        dup2(fileno(m_file), STDERR_FILENO);
    }
    // Flushes before restoring so text written during the capture lands in the file, and restores
    // descriptor 2 before closing the file so it never refers to a closed stream.
    ~StderrCapture()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
    }

private:
    // Duplicate of the original standard error descriptor, owned and closed by the destructor.
    int m_saved = -1;
    FILE *m_file = nullptr;
};

} // namespace

class InputDiagnosticsTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory shared by every test; each test writes under its own file name.
    QTemporaryDir m_dir;

private slots:
    void anEmptyPathIsOff()
    {
        const QString errors = m_dir.filePath(QStringLiteral("off.stderr"));
        // Counted before the recorder exists and compared while it lives: an empty path must start
        // no heartbeat thread.
        const int threads = threadCount();
        {
            StderrCapture capture(errors);
            InputDiagnostics recorder{QString()};
            QVERIFY(!recorder.enabled());
            QCOMPARE(threadCount(), threads);
            // Even a record with the last argument true must produce no output, so the captured
            // standard error stays empty.
            recorder.record(QStringLiteral("alphaInput.error"), {{QStringLiteral("error"), QStringLiteral("x")}}, true);
        }
        QFile written(errors);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray());
    }

    void theFirstLineStartsAndHeartbeatsFollow()
    {
        const QString path = m_dir.filePath(QStringLiteral("heartbeat.jsonl"));
        {
            // A 20 ms heartbeat makes three lines (start and two beats) appear quickly;
            // QTRY_VERIFY polls until then.
            InputDiagnostics recorder(path, std::chrono::milliseconds(20));
            QTRY_VERIFY(linesOf(path).size() >= 3);
        }
        const QList<QJsonObject> lines = linesOf(path);
        const QJsonObject start = lines.first();
        QCOMPARE(start.value(QLatin1String("stage")).toString(), QStringLiteral("diagnostics.start"));
        QCOMPARE(start.value(QLatin1String("seq")).toInt(), 0);
        QCOMPARE(start.value(QLatin1String("schema")).toString(), QStringLiteral("pet-qt-input-diagnostics/v1"));
        QCOMPARE(start.value(QLatin1String("fileOpened")).toBool(), true);
        QCOMPARE(start.value(QLatin1String("maxLines")).toInt(), 1024);
        QCOMPARE(start.value(QLatin1String("maxBytes")).toInt(), 2097152);
        QCOMPARE(start.value(QLatin1String("diagnosticOnly")).toBool(), true);
        // The -1 default makes a missing field fail the check.
        QVERIFY(start.value(QLatin1String("guiThreadCpuMs")).toInt(-1) >= 0);
        // The start line is written on the constructing thread, so both ids match there, while the
        // heartbeat below comes from another thread.
        QCOMPARE(start.value(QLatin1String("writerThreadId")), start.value(QLatin1String("guiThreadId")));
        const QJsonObject beat = lines.at(1);
        QCOMPARE(beat.value(QLatin1String("stage")).toString(), QStringLiteral("watchdog.heartbeat"));
        // No ticks have been recorded, so the age is -1 and the count 0; lastGuiStage is the stage
        // of the latest record from the GUI side.
        QCOMPARE(beat.value(QLatin1String("lastTickAgeMs")).toInt(), -1);
        QCOMPARE(beat.value(QLatin1String("ticks")).toInt(), 0);
        QCOMPARE(beat.value(QLatin1String("lastGuiStage")).toString(), QStringLiteral("diagnostics.start"));
        QVERIFY(beat.value(QLatin1String("writerThreadId")) != beat.value(QLatin1String("guiThreadId")));
        // Sequence numbers are shared by both threads and have no gaps, so line i carries seq i.
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines.at(i).value(QLatin1String("seq")).toInt(), i);
        QCOMPARE(lines.last().value(QLatin1String("stage")).toString(), QStringLiteral("diagnostics.destroy.end"));
    }

    void importantRecordsKeepTheirReserve_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("ordinaryWritten");
        // The start line plus 991 ordinary lines make 992, which is 32 below the 1024-line maximum
        // and leaves room for the important record and the two closing lines.
        QTest::newRow("line limit") << 0 << 991;
        // Lines of about 100 kB: the ordinary byte limit (2,031,616) lets 20 of them through.
        QTest::newRow("byte limit") << 100000 << 20;
    }

    void importantRecordsKeepTheirReserve()
    {
        QFETCH(int, padding);
        QFETCH(int, ordinaryWritten);
        const QString path = m_dir.filePath(QStringLiteral("limits.jsonl"));
        const QJsonObject fields{{QStringLiteral("padding"), QString(padding, QLatin1Char('x'))}};
        {
            // Keeps whatever the recorder prints to standard error out of the test's own output.
            StderrCapture quiet(m_dir.filePath(QStringLiteral("limits.stderr")));
            // A one-hour heartbeat keeps beats out of the counted lines.
            InputDiagnostics recorder(path, std::chrono::hours(1));
            for (int i = 0; i < 1000; ++i)
                recorder.record(QStringLiteral("ordinary"), fields, false);
            recorder.record(QStringLiteral("important"), {}, true);
        }
        const QList<QJsonObject> lines = linesOf(path);
        int ordinary = 0;
        for (const QJsonObject &line : lines)
            ordinary += line.value(QLatin1String("stage")).toString() == QLatin1String("ordinary");
        QCOMPARE(ordinary, ordinaryWritten);
        // Index 0 is the start line, so the important record follows the last ordinary one at
        // ordinaryWritten + 1.
        const QJsonObject important = lines.at(ordinaryWritten + 1);
        QCOMPARE(important.value(QLatin1String("stage")).toString(), QStringLiteral("important"));
        // The important record reports how many ordinary records were refused before it, e.g. 1000
        // - 991 = 9 in the line-limit row.
        QCOMPARE(important.value(QLatin1String("dropped")).toInt(), 1000 - ordinaryWritten);
        QCOMPARE(lines.last().value(QLatin1String("stage")).toString(), QStringLiteral("diagnostics.destroy.end"));
    }

    void theLineLimitStopsImportantRecordsToo()
    {
        const QString path = m_dir.filePath(QStringLiteral("full.jsonl"));
        {
            StderrCapture quiet(m_dir.filePath(QStringLiteral("full.stderr")));
            InputDiagnostics recorder(path, std::chrono::hours(1));
            // 1100 important records go past the 1024-line cap even with the reserve.
            for (int i = 0; i < 1100; ++i)
                recorder.record(QStringLiteral("important"), {}, true);
        }
        const QList<QJsonObject> lines = linesOf(path);
        // Exactly 1024 lines with the last seq 1023: the cap holds for every record, closing lines
        // included, and no number is skipped.
        QCOMPARE(lines.size(), 1024);
        QCOMPARE(lines.last().value(QLatin1String("seq")).toInt(), 1023);
    }

    void anUnopenableFileStillWritesToStandardError()
    {
        const QString errors = m_dir.filePath(QStringLiteral("unopened.stderr"));
        {
            StderrCapture capture(errors);
            // The folder does not exist, so the file cannot open and the lines go to standard
            // error instead.
            InputDiagnostics recorder(m_dir.filePath(QStringLiteral("missing/folder/out.jsonl")), std::chrono::hours(1));
        }
        QFile written(errors);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().trimmed().split('\n');
        // Start, destroy.begin and destroy.end, the same three lines the next test finds in a
        // file; the one-hour heartbeat adds none.
        QCOMPARE(lines.size(), 3);
        // The true default makes a missing field fail the check.
        QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value(QLatin1String("fileOpened")).toBool(true), false);
    }

    void destructionWakesTheHeartbeatAtOnce()
    {
        const QString path = m_dir.filePath(QStringLiteral("prompt.jsonl"));
        QElapsedTimer timer;
        {
            // Uses the default heartbeat interval; finishing within 500 ms means the destructor
            // wakes the heartbeat thread instead of waiting out its interval.
            InputDiagnostics recorder(path);
            timer.start();
        }
        QVERIFY(timer.elapsed() < 500);
        const QList<QJsonObject> lines = linesOf(path);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1).value(QLatin1String("stage")).toString(), QStringLiteral("diagnostics.destroy.begin"));
        // lines counts what was written before this record: only the start line.
        QCOMPARE(lines.at(1).value(QLatin1String("lines")).toInt(), 1);
        QCOMPARE(lines.last().value(QLatin1String("stage")).toString(), QStringLiteral("diagnostics.destroy.end"));
    }
};

// Runs with a non-GUI application object.
QTEST_GUILESS_MAIN(InputDiagnosticsTest)
#include "tst_inputdiagnostics.moc"
