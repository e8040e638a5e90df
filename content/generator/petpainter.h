#pragma once

#include <QPointF>

class QPainter;

namespace ContentGen {

enum class Eyes { Open, Happy, Closed, Squint, Wide };
enum class Mouth { Cat, Smile, Open, Yawn, Pout, Sip };

// One drawing of Mipo. Model space: feet centre at (0, 0), y grows downwards, the character is about
// 230 units tall. Paw and foot positions are in model space before squash and lean.
struct Pose {
    double x = 0.0;         // horizontal shift of the whole character
    double lift = 0.0;      // height above the ground (jumps)
    double squashX = 1.0;   // scale about the feet
    double squashY = 1.0;
    double lean = 0.0;      // degrees, about the feet
    double headTilt = 0.0;  // degrees, about the neck
    double headDx = 0.0;
    double headDy = 0.0;
    double headSquash = 1.0; // how much of the body's squash and stretch the head takes on
    double turn = 0.0;      // -1 looks left, +1 looks right
    double eyeOpen = 1.0;   // 0 closed .. 1 open, for Eyes::Open
    Eyes eyes = Eyes::Open;
    Mouth mouth = Mouth::Cat;
    double blush = 1.0;
    double earLeft = 0.0;   // degrees, positive tilts outwards
    double earRight = 0.0;
    double tailAngle = 0.0; // degrees of wag
    int tailSide = 1;       // +1 tail on the viewer's right, -1 on the left
    QPointF pawLeft{-44.0, -40.0};
    QPointF pawRight{44.0, -40.0};
    bool pawsInFront = false;
    QPointF footLeft{-26.0, -6.0};
    QPointF footRight{26.0, -6.0};
    double shadow = 1.0;    // shadow strength; it stays on the ground while jumping
    bool handsOnly = false; // draw the paws alone (the hands layer over a carried icon)
    bool headOnly = false;  // draw the head alone (the application icon)

    // Props and effects.
    double cup = 0.0;       // opacity of the water glass held in the right paw
    double cupTilt = 0.0;   // degrees
    double water = 1.0;     // how full the glass is
    double notes = -1.0;    // phase of floating music notes, < 0 for none
    double sparkle = 0.0;   // strength of sparkles around the head
    double puff = 0.0;      // strength of the little anger puff (kick)
    double hearts = -1.0;   // phase of a floating heart, < 0 for none
};

// Draws the pose into a frame whose ground line is at groundY and whose centre column is centreX.
void paintPet(QPainter &painter, const Pose &pose, double centreX, double groundY, double scale = 1.0);

// Blend of two poses for in-betweens; discrete fields come from a.
Pose mix(const Pose &a, const Pose &b, double t);

} // namespace ContentGen
