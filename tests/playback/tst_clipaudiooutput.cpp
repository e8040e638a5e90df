#include "playback/audiodevicebinding.h"
#include "k7rig.h"
#include "privatesoundserver.h"
#include "residentpages.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>

// Clip audio on a real output device: the test's own sound server with two null sinks, which Qt
// Multimedia reaches through its PulseAudio back end. The server is started before the application,
// so that the media back end finds it at its first look.
class TestClipAudioOutput : public QObject
{
    Q_OBJECT

public:
    explicit TestClipAudioOutput(const PrivateSoundServer &server)
        : m_server(server)
    {
    }

private slots:
    void initTestCase();
    void playsAK7SoundToItsEndOnTheServer();
    void aFinishedSoundLeavesNoSoundStackPagesAndTheNextStillPlays();

private:
    // Plays "stretch" through to its completion; its sound must reach the default sink and play out.
    void playStretchOnTheServer(K7Rig &rig);
    // The sink inputs now playing, as (sink index) per line of pactl's short list.
    QStringList sinkInputSinks() const;
    QString sinkIndex(const QString &name) const;

    const PrivateSoundServer &m_server;
};

void TestClipAudioOutput::initTestCase()
{
    QCOMPARE(QMediaDevices::defaultAudioOutput().id(), QByteArray(PrivateSoundServer::speakers));
    QCOMPARE(QMediaDevices::audioOutputs().size(), 2);
}

QStringList TestClipAudioOutput::sinkInputSinks() const
{
    QStringList sinks;
    const QString list = m_server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                             .value_or(QString());
    for (const QString &line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        sinks.append(line.section(QLatin1Char('\t'), 1, 1));
    return sinks;
}

QString TestClipAudioOutput::sinkIndex(const QString &name) const
{
    const QString list =
        m_server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).value_or(QString());
    for (const QString &line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1) == name)
            return line.section(QLatin1Char('\t'), 0, 0);
    }
    return QString();
}

void TestClipAudioOutput::playStretchOnTheServer(K7Rig &rig)
{
    auto &c = *rig.controller;
    c.setAudioEnabled(true);
    QVERIFY(c.playAction(QStringLiteral("stretch")));
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    PetPlayback::AudioDeviceBinding *binding = c.audioBinding();
    QVERIFY(binding);
    QVERIFY(binding->isBound());
    QCOMPARE(binding->output()->device().id(), QByteArray(PrivateSoundServer::speakers));
    QMediaPlayer *player = binding->player();

    // The sound reaches the server as a stream into the default sink, and lasts as long as the
    // sound does (0.5 s): the null sink takes it in real time.
    QElapsedTimer playing;
    playing.start();
    const QString speakers = sinkIndex(QLatin1String(PrivateSoundServer::speakers));
    QVERIFY(!speakers.isEmpty());
    bool streamed = false;
    QVERIFY(waitFor([&] {
        streamed = streamed || sinkInputSinks().contains(speakers);
        return player->mediaStatus() == QMediaPlayer::EndOfMedia || !c.audioError().isEmpty();
    }));
    QCOMPARE(c.audioError(), QString());
    QCOMPARE(player->mediaStatus(), QMediaPlayer::EndOfMedia);
    QVERIFY(streamed);
    QVERIFY2(playing.elapsed() >= 400, qPrintable(QString::number(playing.elapsed())));

    const QList<QVariant> completion = rig.finishStretch();
    QVERIFY(!completion.isEmpty());
    QCOMPARE(completion.at(2).toBool(), true);
}

void TestClipAudioOutput::playsAK7SoundToItsEndOnTheServer()
{
    K7Rig rig(nullptr);
    playStretchOnTheServer(rig);
}

void TestClipAudioOutput::aFinishedSoundLeavesNoSoundStackPagesAndTheNextStillPlays()
{
    K7Rig rig(nullptr);
    playStretchOnTheServer(rig);
    if (QTest::currentTestFailed())
        return;
    const QByteArray gstreamer("/libgstreamer-1.0.so");
    const qint64 played = residentKb(gstreamer);
    QVERIFY(played > 0);
    // Back on the idle loop the player goes; two seconds later so do GStreamer's pages (but for its
    // relocated data, which is the program's own).
    QVERIFY(rig.controller->playAction(QStringLiteral("idle")));
    QVERIFY(!rig.controller->audioBinding());
    QTRY_VERIFY_WITH_TIMEOUT(residentKb(gstreamer) < played / 4, 5000);

    playStretchOnTheServer(rig);
}

int main(int argc, char **argv)
{
    PrivateSoundServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "the private sound server did not start: %s\n", qPrintable(error));
        return 1;
    }
    server.exportToEnvironment();
    QGuiApplication app(argc, argv);
    TestClipAudioOutput test(server);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipaudiooutput.moc"
