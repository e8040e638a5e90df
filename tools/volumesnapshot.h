#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

// One reading of the default output device: who it is (id and channel layout) and what it is set to.
struct VolumeSnapshot
{
    QString id;
    QString name;
    QList<qint32> channels;
    QList<float> levels; // one per channel; 1 is 100 %, a boosted device reads above
    bool hasMute = false;
    bool muted = false;
    bool volumeWritable = false;
    bool muteWritable = false;

    // The QML form: id, name, the four flags and, with levels, "percent" of the loudest channel.
    QVariantMap toMap() const;
    // The same device: equal id and the same channels in the same order.
    bool sameDevice(const VolumeSnapshot &other) const;
    // The same device in the same state, levels within the tolerance; name and writability play no part.
    bool matches(const VolumeSnapshot &other, float tolerance) const;
};
