#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QAudioDevice;

namespace PetPlayback {

// Where the audio device binding learns about output devices: the system's list, its default and
// its change notifications. Tests replace it with a scriptable fake.
class AudioOutputSource : public QObject
{
    Q_OBJECT

public:
    struct Device {
        QByteArray id; // empty: no device
        bool output = false;
    };

    using QObject::QObject;
    ~AudioOutputSource() override;

    virtual Device defaultOutput() const = 0;
    virtual QList<QByteArray> outputIds() const = 0;
    // The device to hand to a new QAudioOutput; a null device means the back end's default.
    virtual QAudioDevice audioDevice(const QByteArray &id) const = 0;

signals:
    void outputsChanged();
};

} // namespace PetPlayback
