/*
 * Adapts Qt Multimedia's QMediaDevices to the device source interface. The default output and the
 * device list are read live on each call. The change signal of a child QMediaDevices is forwarded
 * as outputsChanged.
 */
#include "playback/mediadevicesaudiooutputsource.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace PetPlayback {

MediaDevicesAudioOutputSource::MediaDevicesAudioOutputSource(QObject *parent)
    : AudioOutputSource(parent)
    , m_devices(new QMediaDevices(this))
{
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &AudioOutputSource::outputsChanged);
}

MediaDevicesAudioOutputSource::~MediaDevicesAudioOutputSource() = default;

AudioOutputSource::Device MediaDevicesAudioOutputSource::defaultOutput() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // A null default means no device: it yields an empty id, which the binding treats as not
    // found.
    if (device.isNull())
        return {};
    return Device{device.id(), device.mode() == QAudioDevice::Output};
}

QList<QByteArray> MediaDevicesAudioOutputSource::outputIds() const
{
    QList<QByteArray> ids;
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice &device : outputs)
        ids.append(device.id());
    return ids;
}

QAudioDevice MediaDevicesAudioOutputSource::audioDevice(const QByteArray &id) const
{
    // Looks the id up in the current list; an id that is no longer present yields a null device.
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice &device : outputs) {
        if (device.id() == id)
            return device;
    }
    return {};
}

} // namespace PetPlayback
