/*
 * Presents and compares device readings. A device's identity is its id plus its channel layout,
 * and its state is the mute switch and the per-channel levels.
 */
#include "tools/volumesnapshot.h"

#include <algorithm>
#include <cmath>

QVariantMap VolumeSnapshot::toMap() const
{
    QVariantMap map {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("volumeWritable"), volumeWritable},
        {QStringLiteral("muteWritable"), muteWritable},
        {QStringLiteral("hasMute"), hasMute},
        {QStringLiteral("muted"), muted},
    };
    if (!levels.isEmpty()) {
        const float loudest = *std::max_element(levels.cbegin(), levels.cend());
        // The loudest channel is rounded to a percent: 0.5 gives 50, and a boosted 1.2 gives 120.
        map.insert(QStringLiteral("percent"), int(std::lround(loudest * 100.0f)));
    }
    return map;
}

bool VolumeSnapshot::sameDevice(const VolumeSnapshot &other) const
{
    return id == other.id && channels == other.channels;
}

bool VolumeSnapshot::matches(const VolumeSnapshot &other, float tolerance) const
{
    if (!sameDevice(other) || hasMute != other.hasMute || (hasMute && muted != other.muted)
        || levels.size() != other.levels.size())
        return false;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        // Written as a negated <= so that a NaN level never matches.
        if (!(std::fabs(levels.at(i) - other.levels.at(i)) <= tolerance))
            return false;
    }
    return true;
}
