#pragma once

#include "tools/volumecontrol.h"

#include <functional>

// A scriptable output device for the volume flow: what reads answer, what a write does, and a
// count of both. `beforeRead` runs ahead of each read with its number (from 1), so a test can
// change the device at exactly that step.
class FakeVolumeDevice
{
public:
    enum class WriteEffect {
        Applies,       // the device takes the write
        Ignored,       // the write is accepted, the device does not move
        Refused,       // the write is refused, nothing moves
        PartlyRefused, // the levels move, then the write is refused
    };

    struct Write {
        QString id;
        QList<float> levels;
        std::optional<bool> mute;
    };

    static VolumeSnapshot device(const QString &id, const QList<float> &levels, bool hasMute = true)
    {
        VolumeSnapshot snapshot;
        snapshot.id = id;
        snapshot.name = id + QStringLiteral(" speakers");
        for (qsizetype i = 0; i < levels.size(); ++i)
            snapshot.channels.append(qint32(i + 1));
        snapshot.levels = levels;
        snapshot.hasMute = hasMute;
        snapshot.volumeWritable = true;
        snapshot.muteWritable = hasMute;
        return snapshot;
    }

    bool read(VolumeSnapshot &out, QString *error)
    {
        ++reads;
        if (beforeRead)
            beforeRead(reads);
        if (!readError.isEmpty()) {
            *error = readError;
            return false;
        }
        out = state;
        return true;
    }

    bool apply(const QString &id, const QList<float> &levels, std::optional<bool> mute, QString *error)
    {
        writes.append({id, levels, mute});
        if (id != state.id) {
            *error = QStringLiteral("输出设备发生变化，未向新设备发送操作。");
            return false;
        }
        if ((effect == WriteEffect::Applies || effect == WriteEffect::PartlyRefused) && !levels.isEmpty())
            state.levels = levels;
        if (effect == WriteEffect::Applies && mute)
            state.muted = *mute;
        if (effect == WriteEffect::Refused || effect == WriteEffect::PartlyRefused) {
            *error = QStringLiteral("系统声音服务操作失败（没有访问权限）。");
            return false;
        }
        return true;
    }

    VolumeControl::Read reader()
    {
        return [this](VolumeSnapshot &out, QString *error) { return read(out, error); };
    }

    VolumeControl::Apply writer()
    {
        return [this](const QString &id, const QList<float> &levels, std::optional<bool> mute, QString *error) {
            return apply(id, levels, mute, error);
        };
    }

    VolumeSnapshot state;
    QString readError;
    WriteEffect effect = WriteEffect::Applies;
    std::function<void(int)> beforeRead;
    int reads = 0;
    QList<Write> writes;
};
