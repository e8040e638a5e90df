/*
 * Runs the system-volume tools against a private sound server that is started once for the whole
 * case. The tools are a LocalTools backed by LinuxTools, with a PulseAudioVolume pointed at that
 * server's address. init resets both sinks to 80 % unmuted, makes the speakers the default and
 * builds fresh tools, so every test starts from the same server state. Tests act through the tools
 * and confirm each effect twice: in the tools' volume map and on the server through pactl queries.
 * Reads finish asynchronously, hence the QTRY waits. The last test freezes the server with SIGSTOP
 * and checks that the event loop keeps turning.
 */
#include "tools/linuxtools.h"
#include "tools/localtools.h"
#include "eventloopgaps.h"
#include "privatesoundserver.h"
#include "tools/pulseaudiovolume.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QTest>

#include <signal.h>

namespace {

const QString Speakers = QLatin1String(PrivateSoundServer::speakers);
const QString Headphones = QLatin1String(PrivateSoundServer::headphones);

// Holds the sound server stopped (SIGSTOP) until destroyed, so a failing check cannot leave it so.
class StoppedServer
{
public:
    explicit StoppedServer(qint64 pid)
        : m_pid(pid)
    {
        // m_stopped is true only when the signal was delivered. A pid of zero or below is never
        // signalled, since kill treats 0 as the caller's process group and -1 as every process it
        // may signal.
        m_stopped = m_pid > 0 && ::kill(pid_t(m_pid), SIGSTOP) == 0;
    }
    ~StoppedServer() { resume(); }
    bool stopped() const { return m_stopped; }
    void resume()
    {
        if (m_stopped)
            ::kill(pid_t(m_pid), SIGCONT);
        // Clearing the flag makes resume idempotent, so an explicit resume followed by the
        // destructor sends SIGCONT only once.
        m_stopped = false;
    }

private:
    qint64 m_pid;
    bool m_stopped = false;
};

} // namespace

// The system volume as the tools panel drives it, on this machine's backend and the test's own
// sound server: look, grant, change, check with pactl, undo, and lose the grant with the device.
class TestSystemVolume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void grantsSetsChecksAndRestores();
    void aSessionResetEndsTheGrant();
    void aBoostedSinkIsShownChangedAndRestoredExactly();
    void aServerThatStopsAnsweringNeverHoldsTheEventLoop();

private:
    // An absent key yields an invalid QVariant, which the tests use to detect that the device
    // fields were dropped.
    QVariant volume(const char *key) const { return m_tools->volume().value(QLatin1String(key)); }

    PrivateSoundServer m_server;
    QTemporaryDir m_profile;
    std::unique_ptr<LocalTools> m_tools;
};

void TestSystemVolume::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestSystemVolume::init()
{
    QVERIFY(m_server.setDefaultSink(Speakers));
    for (const QString &sink : {Speakers, Headphones}) {
        QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("80%")}));
        QVERIFY(m_server.pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}));
    }
    // Replacing the pointer destroys the previous test's tools, with their timers, before the new
    // ones act. Every instance shares the profile directory and the one sound server.
    m_tools = std::make_unique<LocalTools>(
        m_profile.filePath(QStringLiteral("tools")), QStringLiteral("profile-a"), QStringLiteral("pet-a"),
        std::make_shared<PetTools::LinuxTools>(PetTools::LinuxTools::Launcher(), PulseAudioVolume(m_server.address())));
}

void TestSystemVolume::grantsSetsChecksAndRestores()
{
    LocalTools &tools = *m_tools;
    // Granting before any device was read is refused, and the reason lands in the status, not the
    // volume message.
    QVERIFY(!tools.grantVolume());
    QCOMPARE(tools.status(), QStringLiteral("请先查看输出设备，再明确授权。"));

    tools.refreshVolume();
    // The read completes asynchronously, so the id is awaited rather than checked at once.
    QTRY_COMPARE(volume("id").toString(), Speakers);
    QCOMPARE(volume("name").toString(), QLatin1String(PrivateSoundServer::speakersDescription));
    QCOMPARE(volume("percent").toInt(), 80);
    QVERIFY(!volume("muted").toBool());
    QVERIFY(tools.grantVolume());
    QVERIFY(volume("authorized").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("已允许当前会话控制此输出设备；切换账号、设备或撤销后失效。"));

    QVERIFY(tools.setSystemMuted(true));
    QTRY_VERIFY(!volume("busy").toBool());
    QVERIFY(tools.setSystemVolume(37));
    QTRY_VERIFY(!volume("busy").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对系统音量调整结果。"));
    // Both channels of the speakers moved to 37, and the mute set just before stuck.
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({37, 37}));
    QCOMPARE(m_server.muted(Speakers), 1);
    QCOMPARE(volume("percent").toInt(), 37);
    QVERIFY(volume("muted").toBool());
    QVERIFY(volume("canRestore").toBool());

    // The undo brings back the level found before the last change.
    QVERIFY(tools.restoreVolume());
    QTRY_VERIFY(!volume("busy").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对并恢复上次音量状态。"));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({80, 80}));
    // The last change was the volume step, made while already muted, so the undo returns to 80 %
    // and leaves the mute on.
    QCOMPARE(m_server.muted(Speakers), 1);
    QVERIFY(!volume("canRestore").toBool());

    // Another default sink: the refresh the grant keeps running ends the grant within its second.
    const QTimer *refresh = tools.findChild<QTimer *>(QStringLiteral("volumeRefreshTimer"));
    QVERIFY(refresh && refresh->isActive());
    QVERIFY(m_server.setDefaultSink(Headphones));
    // 2500 ms covers the one-second refresh interval with margin.
    QTRY_VERIFY_WITH_TIMEOUT(!volume("authorized").toBool(), 2500);
    QCOMPARE(volume("message").toString(), QStringLiteral("输出设备发生变化，请重新授权。"));
    QCOMPARE(volume("id").toString(), Headphones);
    QVERIFY(!refresh->isActive());
    QVERIFY(!tools.setSystemVolume(10));
    QCOMPARE(tools.status(), QStringLiteral("请先允许当前会话控制所显示设备的音量。"));
    // The refused change touched neither sink, which is checked on the server rather than in the
    // map.
    QCOMPARE(m_server.volumePercents(Headphones), QList<int>({80, 80}));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({80, 80}));
}

void TestSystemVolume::aSessionResetEndsTheGrant()
{
    LocalTools &tools = *m_tools;
    tools.refreshVolume();
    QTRY_COMPARE(volume("id").toString(), Speakers);
    QVERIFY(tools.grantVolume());
    tools.renewSession();
    QVERIFY(!volume("authorized").toBool());
    // renewSession drops the device fields as well as the grant, so a later change has nothing to
    // target.
    QVERIFY(!volume("id").isValid());
    QCOMPARE(volume("message").toString(), QStringLiteral("当前会话尚未授权系统音量。"));
    QVERIFY(!tools.setSystemVolume(50));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({80, 80}));

    // Without a sound server the read says so, through the same path.
    LocalTools offline(m_profile.filePath(QStringLiteral("offline")), QStringLiteral("profile-a"), QStringLiteral("pet-a"),
                       std::make_shared<PetTools::LinuxTools>(PetTools::LinuxTools::Launcher(),
                                                              PulseAudioVolume(QStringLiteral("unix:/nonexistent/mipo"))));
    // The address names a socket path that does not exist, so the read cannot connect. Only the
    // message's prefix is matched, and the map then carries no id.
    offline.refreshVolume();
    QTRY_VERIFY2(offline.volume().value(QStringLiteral("message")).toString().startsWith(QStringLiteral("无法连接系统声音服务（")),
                 qPrintable(offline.volume().value(QStringLiteral("message")).toString()));
    QVERIFY(!offline.volume().contains(QStringLiteral("id")));
}

void TestSystemVolume::aBoostedSinkIsShownChangedAndRestoredExactly()
{
    // 120 % and 110 %: a boost the desktop's own volume control allows.
    const QList<quint32> boosted {78643, 72090};
    QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), Speakers, QString::number(boosted.at(0)),
                            QString::number(boosted.at(1))}));
    QCOMPARE(m_server.rawVolumes(Speakers), boosted);
    LocalTools &tools = *m_tools;
    tools.refreshVolume();
    QTRY_COMPARE(volume("id").toString(), Speakers);
    // The percent shown follows the louder channel: 120, not 110.
    QCOMPARE(volume("percent").toInt(), 120);
    QVERIFY(tools.grantVolume());

    // Setting 50 scales both channels by 50/120, so the 110 % channel lands near 45.8, which the
    // server reports as 46.
    QVERIFY(tools.setSystemVolume(50));
    QTRY_VERIFY(!volume("busy").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对系统音量调整结果。"));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({50, 46})); // the balance stays
    QVERIFY(volume("canRestore").toBool());

    QVERIFY(tools.restoreVolume());
    QTRY_VERIFY(!volume("busy").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对并恢复上次音量状态。"));
    // Restore writes back the exact raw values, not values rebuilt from rounded percents.
    QCOMPARE(m_server.rawVolumes(Speakers), boosted);
    QCOMPARE(volume("percent").toInt(), 120);
    QVERIFY(volume("authorized").toBool());
}

void TestSystemVolume::aServerThatStopsAnsweringNeverHoldsTheEventLoop()
{
    LocalTools &tools = *m_tools;
    tools.refreshVolume();
    QTRY_COMPARE(volume("id").toString(), Speakers);
    QVERIFY(tools.grantVolume());

    // gaps records how long the event loop goes without running, from start until stalled is
    // asked.
    EventLoopGaps gaps;
    gaps.start();
    {
        // Leaving this scope resumes the server, even when a check inside fails and returns early.
        StoppedServer stopped(m_server.processId());
        QVERIFY(stopped.stopped());
        // What a user may do meanwhile, beside the grant's one-second refresh: look, change, mute.
        tools.refreshVolume();
        QTest::qWait(300);
        tools.setSystemVolume(30);
        QTest::qWait(300);
        tools.setSystemMuted(true);
        tools.refreshVolume();
        // The server's silence ends the grant, as a device that went away does.
        QTRY_VERIFY_WITH_TIMEOUT(!volume("authorized").toBool(), 6000);
        QCOMPARE(volume("message").toString(), QStringLiteral("系统声音服务没有及时响应。"));
        QVERIFY(!volume("id").isValid());
        tools.refreshVolume();
        QTest::qWait(300);
    }
    QString report;
    // This is checked only after the server resumed; the report describes the stall when one was
    // seen.
    QVERIFY2(!gaps.stalled(&report), qPrintable(report));

    // Answering again, the server is read as before.
    tools.refreshVolume();
    // The grant is gone, but a plain read needs none and finds the speakers again.
    QTRY_COMPARE_WITH_TIMEOUT(volume("id").toString(), Speakers, 5000);
}

QTEST_GUILESS_MAIN(TestSystemVolume)
#include "tst_systemvolume.moc"
