// The demo visit on the real program under a private X server: the demo inbox brings the demo pet
// beside the user's pet with the fixed text, 已读 marks the message read in the inbox file and ends the
// visit, 关闭 ends the next one.
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the visit harness as a child process inside a private home, then checks the stage lines it
// prints and the inbox file it leaves.
class DemoVisitTest : public QObject
{
    Q_OBJECT

private:
    // Both XDG_DATA_HOME and XDG_RUNTIME_DIR point below this folder, so inboxFile() sees only
    // what this run wrote.
    QTemporaryDir m_home;

    // Returns the JSON after the first "<name>:" line, e.g. "shown:{\"petX\":10}" gives
    // {"petX":10}; a missing line or non-object JSON gives an empty object.
    static QJsonObject stage(const QByteArray &out, const QByteArray &name)
    {
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith(name + ':'))
                return QJsonDocument::fromJson(line.mid(name.size() + 1)).object();
        }
        return {};
    }

    // Searches the whole home for guest-*.json and returns the first one under an offline-demo
    // folder, or an empty string if none is found.
    QString inboxFile() const
    {
        QDirIterator it(m_home.path(), {QStringLiteral("guest-*.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/offline-demo/")))
                return path;
        }
        return {};
    }

private slots:
    void theDemoPetVisitsAndLeaves()
    {
        // Starts from the caller's environment so display settings pass through; only the data and
        // runtime folders are redirected.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The runtime folder must exist and be private to its owner, hence owner-only read, write
        // and execute.
        QDir().mkpath(m_home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(m_home.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MIPO_VISIT_HARNESS), {});
        QVERIFY(process.waitForStarted());
        // After a two-minute limit the harness is killed; the second wait reaps it, and the kill
        // then fails the exit check below.
        if (!process.waitForFinished(120000))
            process.kill();
        process.waitForFinished();
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // On failure both output streams are shown.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, (out + err).constData());

        // The demo pet stands left of the user's pet, overlapping it by 45 px, with the fixed text.
        const QJsonObject shown = stage(out, "shown");
        QVERIFY2(!shown.isEmpty(), out.constData());
        const int petX = shown.value(QStringLiteral("petX")).toInt();
        const int width = shown.value(QStringLiteral("visitorWidth")).toInt();
        QCOMPARE(width, shown.value(QStringLiteral("petWidth")).toInt());
        QCOMPARE(shown.value(QStringLiteral("visitorHeight")).toInt(), width);
        // Example: petX 500, width 128 gives 500 − 128 + 45 = 417; near the left edge, petX 60
        // gives −23, which is clamped to screenX.
        QCOMPARE(shown.value(QStringLiteral("visitorX")).toInt(),
                 std::max(shown.value(QStringLiteral("screenX")).toInt(), petX - width + 45));
        QCOMPARE(shown.value(QStringLiteral("visitorY")).toInt(), shown.value(QStringLiteral("petY")).toInt());
        QCOMPARE(shown.value(QStringLiteral("bubbleX")).toInt(), shown.value(QStringLiteral("visitorX")).toInt());
        // The bubble's bottom overlaps the visitor's top by 50 px: visitorY 300 with bubbleHeight
        // 120 gives 230.
        QCOMPARE(shown.value(QStringLiteral("bubbleY")).toInt(), shown.value(QStringLiteral("visitorY")).toInt()
                                                                   - shown.value(QStringLiteral("bubbleHeight")).toInt()
                                                                   + 50);
        QCOMPARE(shown.value(QStringLiteral("title")).toString(), QStringLiteral("本机演示 · 演示好友 的咪珀"));
        QCOMPARE(shown.value(QStringLiteral("text")).toString(), QStringLiteral("今天也要记得喝水呀！这是本机演示。"));
        QCOMPARE(shown.value(QStringLiteral("respondShown")).toBool(), false);
        QCOMPARE(shown.value(QStringLiteral("senderPetId")).toString(), QStringLiteral("local-demo-pet"));
        QCOMPARE(shown.value(QStringLiteral("petAction")).toString(), QStringLiteral("idle"));

        // 已读 ended the first visit silently; 关闭 ended the second.
        QCOMPARE(stage(out, "read").value(QStringLiteral("hasVisitor")).toBool(true), false);
        QCOMPARE(stage(out, "read").value(QStringLiteral("status")).toString(), QString());
        QCOMPARE(stage(out, "closed").value(QStringLiteral("hasVisitor")).toBool(true), false);

        // What the inbox file says about both, newest first.
        const QString path = inboxFile();
        QVERIFY2(!path.isEmpty(), "no inbox file");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray messages = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 2);
        const QJsonObject closed = messages.at(0).toObject();
        const QJsonObject read = messages.at(1).toObject();
        // Ties the first visit shown to the older message.
        QCOMPARE(read.value(QStringLiteral("id")).toString(), shown.value(QStringLiteral("eventId")).toString());
        QVERIFY(read.value(QStringLiteral("displayedAt")).toDouble() > 0);
        QVERIFY(read.value(QStringLiteral("readAt")).toDouble() > 0);
        QCOMPARE(read.value(QStringLiteral("visitEnd")).toString(), QStringLiteral("read"));
        QVERIFY(closed.value(QStringLiteral("displayedAt")).toDouble() > 0);
        QCOMPARE(closed.value(QStringLiteral("readAt")).toDouble(), 0.0);
        QCOMPARE(closed.value(QStringLiteral("visitEnd")).toString(), QStringLiteral("closed"));
    }
};

// The test process itself needs no GUI; all windows live in the harness.
QTEST_GUILESS_MAIN(DemoVisitTest)
#include "tst_demovisit.moc"
