#include "privatesoundserver.h"
#include "pulseaudiovolume.h"
#include "volumecontrol.h"

#include <QtTest>

namespace {

const QString Speakers = QLatin1String(PrivateSoundServer::speakers);
const QString Headphones = QLatin1String(PrivateSoundServer::headphones);

} // namespace

// The whole volume flow on the test's own sound server: look, grant, change, check with pactl,
// undo, and lose the grant when the default sink changes.
class TestSystemVolume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void grantsSetsChecksAndRestores();

private:
    PrivateSoundServer m_server;
};

void TestSystemVolume::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestSystemVolume::grantsSetsChecksAndRestores()
{
    QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), Speakers, QStringLiteral("80%")}));
    const PulseAudioVolume backend(m_server.address());
    VolumeControl control(
        [&backend](VolumeSnapshot &out, QString *error) { return backend.read(out, error); },
        [&backend](const QString &id, const QList<float> &levels, std::optional<bool> mute, QString *error) {
            return backend.apply(id, levels, mute, error);
        });
    QSignalSpy refused(&control, &VolumeControl::refused);
    const auto volume = [&control](const char *key) { return control.map().value(QLatin1String(key)); };

    control.refresh();
    QCOMPARE(volume("id").toString(), Speakers);
    QCOMPARE(volume("name").toString(), QLatin1String(PrivateSoundServer::speakersDescription));
    QCOMPARE(volume("percent").toInt(), 80);
    QVERIFY(control.grant());
    QVERIFY(volume("authorized").toBool());

    QVERIFY(control.setMuted(true));
    QTRY_VERIFY(!control.busy());
    QVERIFY(control.setVolume(37));
    QTRY_VERIFY(!control.busy());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对系统音量调整结果。"));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({37, 37}));
    QCOMPARE(m_server.muted(Speakers), 1);
    QCOMPARE(volume("percent").toInt(), 37);
    QVERIFY(volume("muted").toBool());
    QVERIFY(volume("canRestore").toBool());

    // The undo brings back the level found before the last change.
    QVERIFY(control.restore());
    QTRY_VERIFY(!control.busy());
    QCOMPARE(volume("message").toString(), QStringLiteral("已核对并恢复上次音量状态。"));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({80, 80}));
    QCOMPARE(m_server.muted(Speakers), 1);
    QVERIFY(!volume("canRestore").toBool());

    QVERIFY(m_server.setDefaultSink(Headphones));
    control.refresh(); // the grant's one-second refresh
    QVERIFY(!volume("authorized").toBool());
    QCOMPARE(volume("message").toString(), QStringLiteral("输出设备发生变化，请重新授权。"));
    QCOMPARE(volume("id").toString(), Headphones);
    refused.clear();
    QVERIFY(!control.setVolume(10));
    QCOMPARE(refused.constLast().at(0).toString(), QStringLiteral("请先允许当前会话控制所显示设备的音量。"));
    QCOMPARE(m_server.volumePercents(Headphones), QList<int>({100, 100}));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({80, 80}));
    QCOMPARE(refused.size(), 1);
}

QTEST_GUILESS_MAIN(TestSystemVolume)
#include "tst_systemvolume.moc"
