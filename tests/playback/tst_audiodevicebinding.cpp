/*
 * Exercises AudioDeviceBinding against a FakeAudioOutputSource and a FakeClock, so that every
 * device change and every timer expiry happens at a moment the test picks. BindingRig builds a
 * binding on a real QMediaPlayer and records each failure text the binding reports. No event loop
 * runs, so the tests move time with the clock, announce device changes and then call refresh
 * themselves, as the "audioRefresh" timer would. Each test then checks the binding count, the
 * output, the player's audio output and the event names in the diagnostic log.
 */
#include "playback/audiodevicebinding.h"
#include "playback/mediadevicesaudiooutputsource.h"
#include "fakeclock.h"
#include "playbackrig.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QTest>

#include <limits>
#include <stdexcept>

using namespace PetPlayback;

namespace {

// Collects the "event" field of each diagnostic record in log order; a record without one yields
// an empty string.
QStringList events(const AudioDeviceBinding &binding)
{
    QStringList names;
    const QJsonArray log = binding.diagnosticLog();
    for (const QJsonValue &record : log)
        names.append(record.toObject().value(QStringLiteral("event")).toString());
    return names;
}

// Lowercase hex, the form deviceIdSha256 is compared against.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A started binding on a real media player, with one device "speaker".
struct BindingRig {
    // The device list is filled before the binding exists, so the binding sees "speaker" as soon
    // as it is started.
    BindingRig()
    {
        devices->setDevices({QByteArrayLiteral("speaker")});
        binding = std::make_unique<AudioDeviceBinding>(&player, QStringLiteral("pet-main"), nullptr, devices,
                                                       clock.clock());
        binding->setOnFailure([this](const QString &text) { failures.append(text); });
    }

    // Looks the timer up by object name on each call; it is null if the binding owns no child of
    // that name.
    QTimer *timer() const { return binding->findChild<QTimer *>(QStringLiteral("audioRefresh")); }

    // What the refresh timer does when it fires.
    void fire()
    {
        // Stopping first means that afterwards isActive() only reflects whether refresh() armed
        // the timer again.
        timer()->stop();
        binding->refresh();
    }

    // One device notification `afterMs` from now; returns the delay the binding chose.
    int notify(qint64 afterMs)
    {
        // Returns -1 when no refresh was scheduled, as happens once the binding is degraded or
        // muted.
        clock.advance(afterMs);
        devices->announce();
        return timer()->isActive() ? timer()->interval() : -1;
    }

    QMediaPlayer player;
    // Shared with the binding, so setDevices and announce on this object change what the binding
    // sees.
    std::shared_ptr<FakeAudioOutputSource> devices = std::make_shared<FakeAudioOutputSource>();
    // Starts away from zero so that the binding's own base shows.
    FakeClock clock{1780000000000, 50000};
    std::unique_ptr<AudioDeviceBinding> binding;
    QStringList failures;
};

} // namespace

class TestAudioDeviceBinding : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithoutPlayerOrOwner_data();
    void refusesWithoutPlayerOrOwner();
    void bindsAtStartWithoutDelay();
    void coalescesNotificationsAfterABind();
    void waitsAfterALateNotification();
    void degradesWhenTheBudgetIsSpent();
    void detachesWhenTheDefaultDeviceGoes_data();
    void detachesWhenTheDefaultDeviceGoes();
    void clampsAndCarriesTheVolume_data();
    void clampsAndCarriesTheVolume();
    void stopsWithItsPlayer();
    void mutedScenarioNeverBinds();
    void keepsABoundedLog();
    void followsThisMachinesDevices();
};

// Each row must make the constructor throw; "object" passes a QObject that is not a QMediaPlayer,
// and a whitespace-only owner counts as missing.
void TestAudioDeviceBinding::refusesWithoutPlayerOrOwner_data()
{
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("owner");
    QTest::newRow("no player") << "none" << "pet-main";
    QTest::newRow("not a media player") << "object" << "pet-main";
    QTest::newRow("blank owner") << "player" << " \t";
}

void TestAudioDeviceBinding::refusesWithoutPlayerOrOwner()
{
    QFETCH(QString, player);
    QFETCH(QString, owner);
    QMediaPlayer mediaPlayer;
    QObject plain;
    QObject *given = player == QLatin1String("none") ? nullptr
        : player == QLatin1String("object")         ? &plain
                                                     : static_cast<QObject *>(&mediaPlayer);
    QString message;
    // If the constructor does not throw, message stays empty and the comparison below fails.
    try {
        AudioDeviceBinding binding(given, owner, nullptr, std::make_shared<FakeAudioOutputSource>());
    } catch (const std::invalid_argument &error) {
        message = QString::fromLatin1(error.what());
    }
    QCOMPARE(message, QStringLiteral("Audio binding requires a player and local owner instance ID"));
}

// start(true) binds at once: the log holds the request and then the bind, and elapsedMs is 0 even
// though the clock starts far from zero. The request carries the generation returned by the
// callback (7), and its "bound" is false because it is logged before the bind.
void TestAudioDeviceBinding::bindsAtStartWithoutDelay()
{
    BindingRig rig;
    rig.binding->setCurrentGeneration([] { return 7; });
    rig.binding->start(true);
    QCOMPARE(rig.binding->bindings(), 1);
    QVERIFY(rig.binding->isBound());
    QVERIFY(rig.binding->output());
    QCOMPARE(rig.player.audioOutput(), rig.binding->output());
    QCOMPARE(rig.binding->deviceIdSha256(), sha256Hex("speaker"));
    QCOMPARE(events(*rig.binding), QStringList({"refresh.request", "output.bound-fresh"}));
    const QJsonObject request = rig.binding->diagnosticLog().at(0).toObject();
    QCOMPARE(request.value("reason").toString(), QStringLiteral("initial"));
    QCOMPARE(request.value("ownerInstanceID").toString(), QStringLiteral("pet-main"));
    QCOMPARE(request.value("currentGeneration").toInt(), 7);
    QCOMPARE(request.value("elapsedMs").toInteger(), 0);
    QCOMPARE(request.value("bound").toBool(), false);
    const QJsonObject bound = rig.binding->diagnosticLog().at(1).toObject();
    QCOMPARE(bound.value("bound").toBool(), true);
    QCOMPARE(bound.value("bindings").toInt(), 1);
    QVERIFY(!bound.contains("reason"));

    // start runs once.
    rig.binding->start(true);
    QCOMPARE(rig.binding->bindings(), 1);
}

// After the bind at elapsed 0, the first notification at 10 ms arms the timer for 490 ms, so the
// bind lands 500 ms after the last one. Notifications at 20 and 30 ms are logged but do not
// restart the timer, so its interval stays 490. That gives four requests: the initial one plus
// three.
void TestAudioDeviceBinding::coalescesNotificationsAfterABind()
{
    BindingRig rig;
    rig.binding->start(true);
    QCOMPARE(rig.notify(10), 490);
    QCOMPARE(rig.notify(10), 490);
    QCOMPARE(rig.notify(10), 490);
    QCOMPARE(events(*rig.binding).count("refresh.request"), 4);

    // The timer firing early only re-arms it.
    rig.clock.advance(469);
    // Fired at 499 ms, one millisecond short of the 500 ms gap, so the binding only re-arms the
    // timer for the remaining 1 ms.
    rig.fire();
    QCOMPARE(rig.binding->bindings(), 1);
    QVERIFY(rig.binding->isRefreshPending());
    QCOMPARE(rig.timer()->interval(), 1);

    rig.clock.advance(1);
    rig.fire();
    QCOMPARE(rig.binding->bindings(), 2);
    QVERIFY(!rig.binding->isRefreshPending());
    QCOMPARE(rig.binding->diagnosticLog().last().toObject().value("elapsedMs").toInteger(), 500);
}

// A notification 2000 ms after the bind is well past the 500 ms gap, yet the bind still waits 150
// ms: at 149 ms nothing happens, at 150 ms it binds.
void TestAudioDeviceBinding::waitsAfterALateNotification()
{
    BindingRig rig;
    rig.binding->start(true);
    QCOMPARE(rig.notify(2000), 150);
    rig.clock.advance(149);
    rig.fire();
    QCOMPARE(rig.binding->bindings(), 1);
    rig.clock.advance(1);
    rig.fire();
    QCOMPARE(rig.binding->bindings(), 2);
}

void TestAudioDeviceBinding::degradesWhenTheBudgetIsSpent()
{
    BindingRig rig;
    rig.binding->start(true);
    // start already made one binding, so MaxBindings - 1 rounds reach the budget. Each round
    // notifies 600 ms later, advances by the returned delay and fires.
    for (int i = 1; i < AudioDeviceBinding::MaxBindings; ++i) {
        rig.clock.advance(rig.notify(600));
        rig.fire();
    }
    QCOMPARE(rig.binding->bindings(), AudioDeviceBinding::MaxBindings);
    QVERIFY(rig.binding->output());
    QVERIFY(rig.failures.isEmpty());

    // One notification past the budget detaches the output from the player, clears the device hash
    // and reports the failure once.
    rig.clock.advance(rig.notify(600));
    rig.fire();
    QVERIFY(rig.binding->isDegraded());
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player.audioOutput());
    QCOMPARE(rig.binding->deviceIdSha256(), QString());
    QCOMPARE(events(*rig.binding).last(), QStringLiteral("output.degraded-budget"));
    QCOMPARE(rig.failures, QStringList{"Audio route notification budget exhausted; output detached"});

    const qsizetype logged = rig.binding->diagnosticLog().size();
    // A degraded binding arms no timer and logs nothing more on refresh, and it does not report
    // the failure a second time.
    QCOMPARE(rig.notify(600), -1);
    rig.fire();
    QCOMPARE(rig.binding->diagnosticLog().size(), logged);
    QCOMPARE(rig.failures.size(), 1);
}

// Three ways the default device becomes unusable: an empty list, a default id that is not in the
// list, or a default flagged as not an output.
void TestAudioDeviceBinding::detachesWhenTheDefaultDeviceGoes_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("no devices") << "none";
    QTest::newRow("default not in the list") << "stale";
    QTest::newRow("default is not an output") << "input";
}

void TestAudioDeviceBinding::detachesWhenTheDefaultDeviceGoes()
{
    QFETCH(QString, change);
    BindingRig rig;
    rig.binding->start(true);
    if (change == QLatin1String("none"))
        rig.devices->setDevices({});
    else if (change == QLatin1String("stale"))
        rig.devices->setDefault(QByteArrayLiteral("unplugged"));
    else
        rig.devices->setDefault(QByteArrayLiteral("speaker"), false);

    // Losing the device detaches without reporting a failure. The next refresh logs
    // "refresh.no-output" rather than repeating the detach.
    rig.clock.advance(rig.notify(1000));
    rig.fire();
    QVERIFY(!rig.binding->isBound());
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player.audioOutput());
    QCOMPARE(events(*rig.binding).last(), QStringLiteral("output.detached-no-device"));

    rig.clock.advance(rig.notify(1000));
    rig.fire();
    QCOMPARE(events(*rig.binding).last(), QStringLiteral("refresh.no-output"));
    QVERIFY(rig.failures.isEmpty());
}

// Volumes are clamped to [0, 1], and NaN becomes 0.
void TestAudioDeviceBinding::clampsAndCarriesTheVolume_data()
{
    QTest::addColumn<float>("given");
    QTest::addColumn<float>("kept");
    QTest::newRow("above one") << 1.5f << 1.0f;
    QTest::newRow("below zero") << -0.2f << 0.0f;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
    QTest::newRow("inside") << 0.6f << 0.6f;
}

void TestAudioDeviceBinding::clampsAndCarriesTheVolume()
{
    QFETCH(float, given);
    QFETCH(float, kept);
    BindingRig rig;
    rig.binding->start(true);
    rig.binding->setVolume(given);
    QCOMPARE(rig.binding->volume(), kept);
    QCOMPARE(rig.binding->output()->volume(), kept);

    // Whatever the output was set to meanwhile survives a re-binding.
    rig.binding->output()->setMuted(true);
    rig.clock.advance(rig.notify(1000));
    rig.fire();
    QVERIFY(rig.binding->output());
    QCOMPARE(rig.binding->bindings(), 2);
    QCOMPARE(rig.binding->output()->volume(), kept);
    QVERIFY(rig.binding->output()->isMuted());
}

// The binding is built without a clock, and the player is owned by the test so that it can be
// destroyed first.
void TestAudioDeviceBinding::stopsWithItsPlayer()
{
    auto devices = std::make_shared<FakeAudioOutputSource>();
    devices->setDevices({QByteArrayLiteral("speaker")});
    auto player = std::make_unique<QMediaPlayer>();
    AudioDeviceBinding binding(player.get(), QStringLiteral("pet-main"), nullptr, devices);
    binding.start(true);
    // Destroying the player stops the binding and drops its output. The later stop, announce and
    // refresh add no second "output.stopped".
    player.reset();
    QVERIFY(binding.isStopped());
    QVERIFY(!binding.output());
    QCOMPARE(events(binding).count("output.stopped"), 1);
    binding.stop();
    devices->announce();
    binding.refresh();
    QCOMPARE(events(binding).count("output.stopped"), 1);
    QCOMPARE(events(binding).last(), QStringLiteral("output.stopped"));
}

// start(false) logs only "muted-scenario". After that, start(true), device notifications and a
// manual refresh request all do nothing.
void TestAudioDeviceBinding::mutedScenarioNeverBinds()
{
    BindingRig rig;
    rig.binding->start(false);
    rig.binding->start(true);
    QCOMPARE(rig.notify(1000), -1);
    rig.binding->requestRefresh(QStringLiteral("manual"), true);
    QCOMPARE(events(*rig.binding), QStringList{"muted-scenario"});
    QCOMPARE(rig.binding->bindings(), 0);
    QVERIFY(!rig.player.audioOutput());
}

void TestAudioDeviceBinding::keepsABoundedLog()
{
    BindingRig rig;
    rig.binding->start(true);
    // Each notification logs one request (they coalesce, as shown above), so with start's two
    // records 202 records are produced. The log keeps MaxLogRecords of them and counts the rest as
    // dropped.
    for (int i = 0; i < 200; ++i)
        rig.notify(1);
    QCOMPARE(rig.binding->diagnosticLog().size(), AudioDeviceBinding::MaxLogRecords);
    QCOMPARE(rig.binding->droppedRecords(), quint64(202 - AudioDeviceBinding::MaxLogRecords));
}

// Uses the real device source and the two-argument constructor. The expected result is worked out
// from QMediaDevices, so it holds on machines with or without a default output.
void TestAudioDeviceBinding::followsThisMachinesDevices()
{
    MediaDevicesAudioOutputSource source;
    const QAudioDevice systemDefault = QMediaDevices::defaultAudioOutput();
    QCOMPARE(source.defaultOutput().id, systemDefault.id());
    QCOMPARE(source.outputIds().size(), QMediaDevices::audioOutputs().size());

    QMediaPlayer player;
    AudioDeviceBinding binding(&player, QStringLiteral("pet-main"));
    binding.start(true);
    // Binding needs a non-null default output that also appears in the list of outputs.
    const bool hasDefault = !systemDefault.isNull() && QMediaDevices::audioOutputs().contains(systemDefault);
    QCOMPARE(binding.isBound(), hasDefault);
    QCOMPARE(events(binding).last(), hasDefault ? QStringLiteral("output.bound-fresh") : QStringLiteral("refresh.no-output"));
}

QTEST_MAIN(TestAudioDeviceBinding)
#include "tst_audiodevicebinding.moc"
