#pragma once

#include "playback/audiooutputsource.h"

class QMediaDevices;

namespace PetPlayback {

// This machine's output devices, as Qt Multimedia reports them.
class MediaDevicesAudioOutputSource : public AudioOutputSource
{
    Q_OBJECT

public:
    explicit MediaDevicesAudioOutputSource(QObject *parent = nullptr);
    ~MediaDevicesAudioOutputSource() override;

    Device defaultOutput() const override;
    QList<QByteArray> outputIds() const override;
    QAudioDevice audioDevice(const QByteArray &id) const override;

private:
    QMediaDevices *m_devices = nullptr;
};

} // namespace PetPlayback
