#pragma once

#include "content/generator/petpainter.h"
#include "business/practicedeskgeometry.h"

#include <QList>
#include <QString>

#include <functional>

namespace ContentGen {

// The practice desk scales the choreography's frame pixels from frames of this size.
constexpr int FrameSize = int(PracticeDeskGeometry::FrameWidth);
constexpr double CentreX = PracticeDeskGeometry::FrameCentre;
constexpr double GroundY = 306.0;

struct ClipSpec {
    QString id;
    QString title;
    QString group;
    int frames = 0;
    double fps = 12.0;
    bool loop = false;
    bool previewable = true;
    int sortOrder = 0;
    QString audio;
    int breathRestFrame = -1;
    int breathPeakFrame = -1;
    std::function<Pose(int frame)> pose;
};

// What the practice desk needs to know about the kick, carry and walk clips.
struct Choreography {
    int kickContactFrame = 0;
    int contactX = 0;
    int contactY = 0;
    QList<int> carryCentersY;
    int carryContactFrame = 0;
    int carryLiftFrame = 0;
    int carryHoldEndFrame = 0;
    int carryReleaseFrame = 0;
    int walkStartFrame = 0;
    int walkFrameCount = 0;
    double walkFps = 12.0;
};

QList<ClipSpec> allClips();
Choreography choreography();

} // namespace ContentGen
