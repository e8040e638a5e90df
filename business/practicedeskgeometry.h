#pragma once

#include "profile/practicedeskextent.h"

// The practice desk's geometry, in one place: the pet life keeps icons on the logical desk, the plan
// builder turns the pack's frame pixels into desk units, the window draws the desk into its arena, and
// the content generator fits the carried icon between the pet's paws. Plain numbers, no Qt.
struct PracticeDeskGeometry
{
    // The logical desk: x to the right, y downwards, whole-number icon positions.
    static constexpr int DeskWidth = PracticeDeskExtent::kWidth;
    static constexpr int DeskHeight = PracticeDeskExtent::kHeight;

    // The arena keeps 76 px left and right, 90 px above and 68 px below the desk.
    static constexpr double OriginX = 76;
    static constexpr double OriginY = 90;
    static constexpr double MarginX = 152;
    static constexpr double MarginY = 158;

    // A pack frame is taken as 320 px wide with its centre at 160, drawn as a 132 px square sprite.
    static constexpr double FrameWidth = 320;
    static constexpr double FrameCentre = 160;
    static constexpr double SpriteSize = 132;

    // An icon is a 22 × 26 px tile drawn around its point.
    static constexpr double IconWidth = 22;
    static constexpr double IconHeight = 26;
    static constexpr double IconOffsetX = IconWidth / 2;
    static constexpr double IconOffsetY = IconHeight / 2;

    // The arena assumed until the window reports its own.
    static constexpr double DefaultArenaWidth = 700;
    static constexpr double DefaultArenaHeight = 470;

    // Where the pet rests on the desk after a reset.
    static constexpr double RestX = 240;
    static constexpr double RestY = 620;

    // Desk units per arena pixel.
    static constexpr double xScale(double arenaWidth) { return DeskWidth / (arenaWidth - MarginX); }
    static constexpr double yScale(double arenaHeight) { return DeskHeight / (arenaHeight - MarginY); }

    // A length in frame pixels as sprite pixels, and a frame column or row as sprite pixels from the centre.
    static constexpr double spriteLength(double framePixels) { return framePixels * SpriteSize / FrameWidth; }
    static constexpr double spriteOffset(double framePixel) { return spriteLength(framePixel - FrameCentre); }

    // A length in sprite pixels as frame pixels (the inverse of spriteLength).
    static constexpr double frameLength(double spritePixels) { return spritePixels * FrameWidth / SpriteSize; }
};
