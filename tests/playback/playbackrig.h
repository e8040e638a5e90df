#pragma once

#include "playback/audiooutputsource.h"
#include "packfixture.h"
#include "playback/petplaybackcontroller.h"
#include "playback/sessionnotifications.h"
#include "playback/pack/sharedframestore.h"

#include <QAudioDevice>
#include <QtEndian>

#include <memory>

// Nanoseconds; starts away from zero so that "0" never hides a missing read.
class FakeNsClock
{
public:
    PetPlayback::PetPlaybackController::MonotonicClock clock()
    {
        return [state = m_now] { return *state; };
    }
    qint64 now() const { return *m_now; }
    void set(qint64 ns) { *m_now = ns; }
    void advance(qint64 ns) { *m_now += ns; }

private:
    std::shared_ptr<qint64> m_now = std::make_shared<qint64>(1000000000LL);
};

// Output devices the test adds and removes; changes are announced only when the test says so.
class FakeAudioOutputSource : public PetPlayback::AudioOutputSource
{
public:
    Device defaultOutput() const override
    {
        if (m_ids.isEmpty())
            return {};
        return Device{m_defaultId.isEmpty() ? m_ids.constFirst() : m_defaultId, m_defaultIsOutput};
    }
    QList<QByteArray> outputIds() const override { return m_ids; }
    QAudioDevice audioDevice(const QByteArray &) const override { return {}; }

    void setDevices(const QList<QByteArray> &ids) { m_ids = ids; }
    void setDefault(const QByteArray &id, bool isOutput = true)
    {
        m_defaultId = id;
        m_defaultIsOutput = isOutput;
    }
    void announce() { emit outputsChanged(); }

private:
    QList<QByteArray> m_ids;
    QByteArray m_defaultId;
    bool m_defaultIsOutput = true;
};

// Scripted session service; decode() reads the test's own Message structures.
class FakeSessionNotifications : public PetPlayback::SessionNotifications
{
public:
    bool sessionOk = true;
    quint32 sessionId = 3;
    quint32 sessionError = 0;
    bool registerOk = true;
    bool unregisterOk = true;
    quint32 callError = 5;
    SessionInfo info{true, 0, 240, 1, 4, 2};
    QList<quintptr> registered;
    QList<quintptr> unregistered;

    bool processSessionId(quint32 *id, quint32 *error) override
    {
        *id = sessionOk ? sessionId : 0;
        *error = sessionError;
        return sessionOk;
    }
    bool registerWindow(quintptr window, quint32 *error) override
    {
        registered.append(window);
        *error = registerOk ? 0 : callError;
        return registerOk;
    }
    bool unregisterWindow(quintptr window, quint32 *error) override
    {
        unregistered.append(window);
        *error = unregisterOk ? 0 : callError;
        return unregisterOk;
    }
    SessionInfo querySessionInfo(quint32) override { return info; }
    std::optional<Message> decode(void *nativeMessage) const override
    {
        return *static_cast<const Message *>(nativeMessage);
    }
};

// A mono 8-bit PCM WAV of silence.
inline QByteArray silentWav(int milliseconds, int rate = 8000)
{
    const int samples = rate * milliseconds / 1000;
    QByteArray wav;
    const auto u32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    const auto u16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF");
    u32(36 + samples);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    wav.append("data");
    u32(samples);
    wav.append(QByteArray(samples, char(128)));
    return wav;
}

inline PetPlayback::ActionClip makeClip(const QString &id, int frames, double fps, double duration, bool loop,
                                        const QList<PetPlayback::AtlasPage> &pages, const QString &audio = QString())
{
    PetPlayback::ActionClip clip;
    clip.id = id;
    clip.title = id;
    clip.audio = audio;
    clip.frameCount = frames;
    clip.fps = fps;
    clip.duration = duration;
    clip.loop = loop;
    clip.pages = pages;
    return clip;
}

// One page whose cells are filled with the given opaque colours, cell 2 px, all in one row.
inline PetPlayback::AtlasPage addColourPage(PackFixture &pack, const QString &file, const QList<QColor> &colours)
{
    const int cell = 2;
    QImage image(int(colours.size()) * cell, cell, QImage::Format_ARGB32);
    for (int i = 0; i < colours.size(); ++i) {
        for (int y = 0; y < cell; ++y) {
            for (int x = 0; x < cell; ++x)
                image.setPixelColor(i * cell + x, y, colours.at(i));
        }
    }
    const QByteArray bytes = PackFixture::pngOf(image);
    pack.setFile(file, bytes);
    PetPlayback::AtlasPage page;
    page.file = file;
    page.sha256 = PackFixture::sha(bytes);
    page.frameCount = int(colours.size());
    page.columns = int(colours.size());
    page.width = image.width();
    page.height = cell;
    page.paged = true;
    return page;
}

// An in-memory pack of small clips, its store and one controller on a fake clock.
//   idle   4 frames, 4 fps, 1 s, loops
//   wave   30 frames, 10 fps, 3 s, pages of 16 and 14 frames
//   jump   8 frames, 8 fps, 1 s
//   ten    10 frames, 10 fps, 1 s;  spin: the same looping, over two pages
//   fade   2 frames (red 200, red 100), loops
//   blink  / flicker: loops whose period rounds to 1 ns and 0 ns
//   gap    12 frames of which pages cover only 10;  broken: a page whose digest does not match
//   chirp  8 frames, 8 fps, 1 s, sound chirp.wav;  hum: 25 frames, 10 fps, 2.5 s, loops, sound hum.wav
class PlaybackRig
{
public:
    static inline const QString Instance = QStringLiteral("pet-main");

    explicit PlaybackRig(PetPlayback::PetPlaybackController::Environment environment = {})
    {
        using PetPlayback::AtlasPage;
        auto add = [this](const PetPlayback::ActionClip &clip) { catalog.clips.insert(clip.id, clip); };
        add(makeClip(QStringLiteral("idle"), 4, 4, 1.0, true, {pack.addPage(QStringLiteral("idle-p01.png"), 0, 4)}));
        wavePages = {pack.addPage(QStringLiteral("wave-p01.png"), 0, 16), pack.addPage(QStringLiteral("wave-p02.png"), 16, 14)};
        PetPlayback::ActionClip wave = makeClip(QStringLiteral("wave"), 30, 10, 3.0, false, wavePages);
        wave.presentation = PetPlayback::ClipPresentation{0.8, 0.1, 0.05};
        add(wave);
        add(makeClip(QStringLiteral("jump"), 8, 8, 1.0, false, {pack.addPage(QStringLiteral("jump-p01.png"), 0, 8)}));
        add(makeClip(QStringLiteral("ten"), 10, 10, 1.0, false, {pack.addPage(QStringLiteral("ten-p01.png"), 0, 10)}));
        add(makeClip(QStringLiteral("spin"), 10, 10, 1.0, true,
                     {pack.addPage(QStringLiteral("spin-p01.png"), 0, 5), pack.addPage(QStringLiteral("spin-p02.png"), 5, 5)}));
        add(makeClip(QStringLiteral("fade"), 2, 2, 1.0, true,
                     {addColourPage(pack, QStringLiteral("fade-p01.png"), {QColor(200, 0, 0), QColor(100, 0, 0)})}));
        add(makeClip(QStringLiteral("blink"), 4, 4, 1e-9, true, {pack.addPage(QStringLiteral("blink-p01.png"), 0, 4)}));
        add(makeClip(QStringLiteral("flicker"), 4, 4, 4e-10, true, {pack.addPage(QStringLiteral("flicker-p01.png"), 0, 4)}));
        add(makeClip(QStringLiteral("gap"), 12, 12, 1.0, false, {pack.addPage(QStringLiteral("gap-p01.png"), 0, 10)}));
        AtlasPage broken = pack.addPage(QStringLiteral("broken-p01.png"), 0, 4);
        broken.sha256 = QString(64, QLatin1Char('0'));
        add(makeClip(QStringLiteral("broken"), 4, 4, 1.0, false, {broken}));
        add(makeClip(QStringLiteral("chirp"), 8, 8, 1.0, false, {pack.addPage(QStringLiteral("chirp-p01.png"), 0, 8)},
                     QStringLiteral("chirp.wav")));
        add(makeClip(QStringLiteral("hum"), 25, 10, 2.5, true, {pack.addPage(QStringLiteral("hum-p01.png"), 0, 25)},
                     QStringLiteral("hum.wav")));
        pack.setFile(QStringLiteral("chirp.wav"), silentWav(300));
        pack.setFile(QStringLiteral("hum.wav"), silentWav(3000));
        catalog.frameSize = 2;
        catalog.runtimeSchema = 4;

        store = std::make_unique<PetPlayback::SharedFrameStore>(pack.reader(), QStringLiteral("test:1"), nullptr,
                                                                 201326592, 15000);
        if (!environment.clock)
            environment.clock = clock.clock();
        controller = std::make_unique<PetPlayback::PetPlaybackController>(store.get(), catalog, Instance, nullptr,
                                                                          std::move(environment));
    }

    ~PlaybackRig()
    {
        // A read held at the gate would keep the store's destructor waiting.
        pack.open(1000);
    }

    PetPlayback::PetPlaybackController &c() { return *controller; }
    const PetPlayback::AtlasPage &page(const QString &clip, int index = 0) const
    {
        return catalog.clips.constFind(clip)->pages.at(index);
    }

    // Waits (event loop only) until the store has decoded the page.
    bool decoded(const QString &clip, int index = 0)
    {
        return waitFor([&] { return store->isDecoded(page(clip, index)); });
    }

    // Sets the fake clock to `ns` after `origin` and runs one tick.
    void tickAt(qint64 origin, qint64 ns)
    {
        clock.set(origin + ns);
        controller->tick();
    }

    PackFixture pack;
    FakeNsClock clock;
    PetPlayback::ActionCatalog catalog;
    QList<PetPlayback::AtlasPage> wavePages;
    std::unique_ptr<PetPlayback::SharedFrameStore> store;
    std::unique_ptr<PetPlayback::PetPlaybackController> controller;
};
