#pragma once

#include "playbackrig.h"
#include "playback/pack/preparedresources.h"

#include <QSignalSpy>

#include <memory>

// The built-in action pack read from the source tree, with its real sounds. A null output source
// means this machine's (Qt Multimedia's) devices.
class K7Rig
{
public:
    explicit K7Rig(std::shared_ptr<PetPlayback::AudioOutputSource> outputs)
    {
        const auto bundle = PetPlayback::prepareResources(PetPlayback::makeFolderReader(QStringLiteral(MIPO_K7_DIR)));
        store = std::make_unique<PetPlayback::SharedFrameStore>(bundle->reader, QStringLiteral("k7:test"), nullptr,
                                                                 201326592, 15000);
        PetPlayback::PetPlaybackController::Environment environment;
        environment.audioOutputs = std::move(outputs);
        environment.clock = clock.clock();
        controller = std::make_unique<PetPlayback::PetPlaybackController>(store.get(), bundle->catalog,
                                                                          QStringLiteral("pet-main"), nullptr,
                                                                          std::move(environment));
    }

    // Plays "stretch" (24 frames at 12 fps) to its end on the fake clock, showing every frame; the
    // arguments of playbackCompleted, or none when it did not complete.
    QList<QVariant> finishStretch()
    {
        auto &c = *controller;
        QSignalSpy completed(&c, &PetPlayback::PetPlaybackController::playbackCompleted);
        constexpr qint64 Ms = 1000000;
        const qint64 origin = clock.now();
        clock.set(origin + 1950 * Ms);
        c.tick();
        // The second page may still be decoding; the frame shows when it is ready.
        if (!waitFor([&] { return c.displayedFrame() == 23; }))
            return {};
        clock.set(origin + 2000 * Ms);
        c.tick();
        return completed.isEmpty() ? QList<QVariant>() : completed.constFirst();
    }

    FakeNsClock clock;
    std::unique_ptr<PetPlayback::SharedFrameStore> store;
    std::unique_ptr<PetPlayback::PetPlaybackController> controller;
};
