/*
 * Defines the pet's animation clips as functions from a frame index to a Pose, and exports the
 * frames and positions needed to line desk icons up with the kick and carry clips. Most clips use
 * keyed, which eases between key poses. idle and walk are closed-form cycles. jump and dance go
 * through withFollowThrough, which simulates springy ears, tail and head driven by the body's
 * motion. Every pose depends only on its frame index. allClips lists each clip with its metadata,
 * and choreography measures the kick contact point and the carried icon heights from the same pose
 * functions.
 */
#include "content/generator/clips.h"

#include <QtMath>

#include <cmath>
#include <utility>

namespace ContentGen {

namespace {

constexpr double Tau = 2.0 * M_PI;

// Frame counts for jump and dance, shared by their pose functions, the follow-through simulation
// and allClips.
constexpr int JumpFrames = 16;
constexpr int DanceFrames = 48;

// Kick contact and carry geometry, in frame pixels.
constexpr int KickFrames = 12;
// The frame on which the foot meets the icon, exported through choreography.
constexpr int KickContact = 6;
// The carry timeline over 24 frames: the paws reach the icon by frame 3, grip it at 5, the icon
// rises until 9, is held until 16 and is set down by 20.
constexpr int CarryFrames = 24;
constexpr int CarryContact = 3;
constexpr int CarryLift = 5;
constexpr int CarryHoldEnd = 16;
constexpr int CarryRelease = 20;
constexpr int CarryIconTop = 236; // top edge of the carried icon at rest
// Half a desk icon's tile, in frame pixels.
constexpr double IconHalfWidth = PracticeDeskGeometry::frameLength(PracticeDeskGeometry::IconOffsetX);
constexpr double IconHalfHeight = PracticeDeskGeometry::frameLength(PracticeDeskGeometry::IconOffsetY);
// How far the carried icon rises, in frame pixels.
constexpr double CarryRise = 34.0;

// Smoothstep: it is 0 and 1 at the ends, with zero slope there. The input is clamped first, so
// values outside 0 to 1 give 0 or 1. For example, t 0.25 gives 0.15625.
double smooth(double t)
{
    t = qBound(0.0, t, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// After a blend, takes eyes, mouth, tail side, paw layering, hands-only, notes and hearts from
// `from` as they are, instead of their mixed values.
Pose withDiscrete(Pose pose, const Pose &from)
{
    pose.eyes = from.eyes;
    pose.mouth = from.mouth;
    pose.tailSide = from.tailSide;
    pose.pawsInFront = from.pawsInFront;
    pose.handsOnly = from.handsOnly;
    pose.notes = from.notes;
    pose.hearts = from.hearts;
    return pose;
}

// Eased in-betweens of key poses; eyes and mouth switch at the half-way point.
Pose keyed(const QList<std::pair<int, Pose>> &keys, int frame)
{
    // Frames at or before the first key return that key's pose, and the final return covers frames
    // after the last key.
    if (frame <= keys.constFirst().first)
        return keys.constFirst().second;
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        const auto &[fa, a] = keys.at(i);
        const auto &[fb, b] = keys.at(i + 1);
        if (frame <= fb) {
            // Keys are expected in ascending frame order. Example: keys at 3 and 7 with frame 5
            // give t 0.5, eased to 0.5; the discrete fields come from the later key because t is
            // not below 0.5.
            const double t = double(frame - fa) / double(fb - fa);
            return withDiscrete(mix(a, b, smooth(t)), t < 0.5 ? a : b);
        }
    }
    return keys.constLast().second;
}

Pose rest()
{
    return Pose{};
}

// Base pose for the desk clips: turn is set to 0.75, the tail moves to the other side and the
// right paw sits further out.
Pose facingRight()
{
    Pose pose;
    pose.turn = 0.75;
    pose.tailSide = -1;
    pose.pawLeft = QPointF(-40.0, -42.0);
    pose.pawRight = QPointF(48.0, -42.0);
    return pose;
}

// Model point of a frame point for a pose without lean (used to put paws on the carried icon).
QPointF modelPoint(const Pose &pose, const QPointF &frame)
{
    // Undoes the frame placement: removes the centre and the pose's x offset, adds back the lift,
    // then divides by the squash factors. Lean is ignored.
    return QPointF((frame.x() - CentreX - pose.x) / pose.squashX, (frame.y() - GroundY + pose.lift) / pose.squashY);
}

// Where the ears sit: their height above the ground and their sideways shift, in model units.
QPointF earRoot(const Pose &pose)
{
    // A fixed model height for the ear roots. squashY stretches it, and the lean tilts it about
    // the pose's ground point, with y pointing upwards.
    constexpr double Height = 180.0;
    const double lean = qDegreesToRadians(pose.lean);
    return QPointF(pose.x + pose.headDx + Height * pose.squashY * std::sin(lean),
                   pose.lift - pose.headDy + Height * pose.squashY * std::cos(lean));
}

// A loose part (ear, tail, the head on its neck) as a damped spring pushed by the acceleration of the
// ear roots. Stepped from the clip's first frame, so every frame is a pure function of its index.
struct Spring {
    double period;  // frames per swing
    double damping; // fraction of critical damping
};

// Integrates x'' = push − ω²x − 2ζωv from rest with semi-implicit Euler, using eight sub-steps per
// frame; push[f] drives frame f. ω = 2π / period, so a period of 5 gives ω ≈ 1.257 per frame.
// Frame 0 returns zero, and each call restarts from frame 0, so the cost grows with the frame
// index.
QPointF springResponse(const QList<QPointF> &push, int frame, const Spring &spring)
{
    constexpr int SubSteps = 8;
    const double omega = Tau / spring.period;
    QPointF x, v;
    for (int f = 0; f < frame; ++f) {
        for (int s = 0; s < SubSteps; ++s) {
            // Each sub-step applies an eighth of the acceleration, and x then advances with the
            // updated velocity.
            v += (push.at(f) - omega * omega * x - 2.0 * spring.damping * omega * v) / SubSteps;
            x += v / SubSteps;
        }
    }
    return x;
}

// Follow-through on the ears, the tail and the head of a clip that starts and ends at rest: they lag
// behind the body's bounces and sways and swing on after it stops. Fades out over the last frames.
Pose withFollowThrough(const std::function<Pose(int)> &primary, int frames, int frame)
{
    // Samples the ear root on every frame of the clip, so each pose call evaluates the whole
    // primary clip again.
    QList<QPointF> roots;
    for (int f = 0; f < frames; ++f)
        roots.append(earRoot(primary(f)));
    QList<QPointF> push;
    for (int f = 0; f < frames; ++f) {
        // The second difference of the ear root is its acceleration per frame squared. For
        // example, roots of 0, 10 and 30 give a push of 10 on the middle frame. At the ends the
        // missing neighbour is clamped to the end frame.
        const QPointF before = roots.at(qMax(f - 1, 0));
        const QPointF after = roots.at(qMin(f + 1, frames - 1));
        push.append(after - 2.0 * roots.at(f) + before); // x: to the right, y: upwards
    }
    // The head is the stiffest (3-frame period) and the most damped; the tail is the slowest and
    // the least damped.
    const QPointF ear = springResponse(push, frame, {5.0, 0.3});
    const QPointF tail = springResponse(push, frame, {7.0, 0.25});
    const QPointF head = springResponse(push, frame, {3.0, 0.5});
    // fade stays 1 until three frames before the end and then eases to 0. With 16 frames it is 1
    // at frame 12, about 0.74 at frame 13 and 0 at frame 15, so the clip ends exactly on the
    // primary pose.
    const double fade = smooth((frames - 1 - frame) / 3.0);

    Pose pose = primary(frame);
    // Pushed up, the ears bend outwards and the tail droops; pushed sideways, both trail behind.
    pose.earLeft += fade * (0.45 * ear.y() + 1.2 * ear.x());
    pose.earRight += fade * (0.45 * ear.y() - 1.2 * ear.x());
    // tailSide flips the sideways term, so the tail's trail follows the side the tail hangs on.
    pose.tailAngle += fade * (-0.6 * tail.y() + 1.4 * pose.tailSide * tail.x());
    pose.headDx -= fade * 0.2 * head.x();
    pose.headDy += fade * 0.25 * head.y();
    return pose;
}

Pose idlePose(int i)
{
    // A 24-frame breathing cycle. t runs from 0 to 23/24, so the loop closes back onto frame 0.
    const double t = i / 24.0;
    const auto breathAt = [](double at) { return 0.5 - 0.5 * std::cos(Tau * at); };
    const double breath = breathAt(t); // 0 at rest (frame 0), 1 at the peak (frame 12)
    // After breathing out the body sinks a little before the next breath.
    const double settle = t > 0.7 ? std::sin(M_PI * (t - 0.7) / 0.3) : 0.0;
    Pose pose = rest();
    pose.squashY = 1.0 + 0.045 * breath - 0.02 * settle;
    pose.squashX = 1.0 - 0.025 * breath + 0.016 * settle;
    // The head keeps its shape and rises a frame after the chest.
    pose.headSquash = 0.3;
    // Evaluated at t − 1/24, so the head's breath peaks at frame 13 while the chest peaks at 12.
    pose.headDy = -3.0 * breathAt(t - 1.0 / 24.0);
    pose.headTilt = -1.5 * std::sin(Tau * (t - 0.1));
    pose.pawLeft.ry() -= 2.5 * breath;
    pose.pawRight.ry() -= 2.5 * breath;
    pose.tailAngle = 12.0 * std::sin(Tau * t);
    static const double blink[] = {0.55, 0.0, 0.55};
    // eyeOpen dips to 0 at frame 19, with 0.55 on the frames either side.
    if (i >= 18 && i <= 20)
        pose.eyeOpen = blink[i - 18];
    // The right ear flicks out and springs back; the left one answers a little.
    static const double flick[] = {16.0, -6.0, 4.0, -1.5};
    // These values replace the rest ear angles on those frames instead of adding to them.
    if (i >= 6 && i <= 9)
        pose.earRight = flick[i - 6];
    if (i == 7 || i == 8)
        pose.earLeft = i == 7 ? 4.0 : -1.5;
    return pose;
}

Pose stretchPose(int i)
{
    // Keys: crouch by frame 4, stand tall with raised paws and a yawn by 10, sway to one side by
    // 15, relax by 19, and rest again at 23, the last of 24 frames.
    Pose crouch = rest();
    crouch.squashX = 1.08;
    crouch.squashY = 0.92;
    crouch.pawLeft = QPointF(-32.0, -36.0);
    crouch.pawRight = QPointF(32.0, -36.0);
    crouch.eyes = Eyes::Closed;
    crouch.headDy = 4.0;

    Pose tall = rest();
    tall.squashX = 0.92;
    tall.squashY = 1.12;
    tall.pawLeft = QPointF(-100.0, -166.0);
    tall.pawRight = QPointF(100.0, -166.0);
    tall.eyes = Eyes::Closed;
    tall.mouth = Mouth::Yawn;
    tall.earLeft = 10.0;
    tall.earRight = 10.0;
    tall.headDy = -6.0;
    tall.footLeft = QPointF(-30.0, -6.0);
    tall.footRight = QPointF(30.0, -6.0);

    Pose sway = tall;
    sway.lean = 5.0;
    sway.headTilt = -7.0;
    sway.pawLeft = QPointF(-92.0, -172.0);
    sway.pawRight = QPointF(106.0, -158.0);

    Pose relax = rest();
    relax.squashX = 1.05;
    relax.squashY = 0.96;
    relax.eyes = Eyes::Happy;
    relax.mouth = Mouth::Smile;
    relax.sparkle = 0.7;

    Pose end = rest();
    return keyed({{0, rest()}, {4, crouch}, {10, tall}, {15, sway}, {19, relax}, {23, end}}, i);
}

Pose danceBody(int i)
{
    // beat repeats every 6 frames and hop is a half-sine of it, so the body leaves the ground once
    // per beat. sway has a 12-frame period, one beat to each side.
    const double beat = (i % 6) / 6.0;
    const double hop = std::sin(M_PI * beat);
    const double sway = std::sin(Tau * i / 12.0);
    Pose pose = rest();
    pose.lift = 13.0 * hop;
    pose.squashY = 0.94 + 0.1 * hop;
    pose.squashX = 1.06 - 0.09 * hop;
    pose.lean = 8.0 * sway;
    pose.x = 7.0 * sway;
    pose.headTilt = -6.0 * sway;
    pose.headSquash = 0.5;
    pose.tailAngle = 10.0 * std::sin(Tau * i / 6.0);
    pose.earLeft = 5.0 + 2.0 * sway;
    pose.earRight = 5.0 - 2.0 * sway;
    // Eyes alternate every 6 frames and the mouth every 3, both locked to the beat.
    pose.eyes = ((i / 6) % 2 == 1) ? Eyes::Happy : Eyes::Open;
    pose.mouth = ((i / 3) % 2 == 0) ? Mouth::Open : Mouth::Smile;
    // notes climbs from 0 to 23/24 over each 24 frames and starts again at frame 24.
    pose.notes = std::fmod(i / 24.0, 1.0);
    // A foot lifts only on the side the body sways towards, and only while hopping.
    pose.footLeft = QPointF(-26.0, -6.0 - 5.0 * std::max(0.0, sway) * hop);
    pose.footRight = QPointF(26.0, -6.0 - 5.0 * std::max(0.0, -sway) * hop);
    // u maps sway onto 0 to 1 and moves the two paws in opposite directions, so one paw is up
    // while the other is down.
    const double u = 0.5 + 0.5 * sway;
    // Frames 0 to 23 raise the paws in turn; from frame 24 the paws stay by the face while the
    // head turns with the sway.
    if (i < 24) {
        // Paws up in turn.
        const QPointF upLeft(-96.0, -152.0 + 8.0 * hop), upRight(96.0, -152.0 + 8.0 * hop);
        const QPointF downLeft(-50.0, -48.0), downRight(50.0, -48.0);
        pose.pawLeft = downLeft + (upLeft - downLeft) * u;
        pose.pawRight = upRight + (downRight - upRight) * u;
    } else {
        // Paw wiggle by the cheeks, looking left and right.
        pose.pawsInFront = true;
        pose.turn = 0.55 * sway;
        pose.pawLeft = QPointF(-64.0, -104.0 - 10.0 * hop);
        pose.pawRight = QPointF(64.0, -104.0 - 10.0 * (1.0 - hop));
        pose.blush = 1.3;
    }
    // Eases in from rest over the first three frames, and out to rest over frames 43 to 47. The
    // discrete fields switch to rest from frame 46, and frame 47 is exactly rest.
    if (i < 3)
        return withDiscrete(mix(rest(), pose, smooth(i / 3.0)), pose);
    if (i >= 43)
        return withDiscrete(mix(pose, rest(), smooth((i - 43) / 4.0)), i >= 46 ? rest() : pose);
    return pose;
}

Pose dancePose(int i)
{
    // Passed through withFollowThrough so the ears, tail and head trail the hops.
    return withFollowThrough(danceBody, DanceFrames, i);
}

Pose jumpBody(int i)
{
    Pose crouch = rest();
    crouch.squashX = 1.15;
    crouch.squashY = 0.85;
    crouch.pawLeft = QPointF(-38.0, -32.0);
    crouch.pawRight = QPointF(38.0, -32.0);
    crouch.eyes = Eyes::Happy;
    crouch.headDy = 5.0;
    crouch.earLeft = -4.0;
    crouch.earRight = -4.0;

    Pose launch = rest();
    launch.squashX = 0.88;
    launch.squashY = 1.14;
    launch.pawLeft = QPointF(-94.0, -150.0);
    launch.pawRight = QPointF(94.0, -150.0);
    launch.eyes = Eyes::Wide;
    launch.mouth = Mouth::Open;
    launch.footLeft = QPointF(-20.0, -2.0);
    launch.footRight = QPointF(20.0, -2.0);
    launch.earLeft = 4.0;
    launch.earRight = 4.0;

    Pose peak = launch;
    peak.squashX = 1.0;
    peak.squashY = 1.0;
    peak.eyes = Eyes::Happy;
    peak.sparkle = 1.0;
    peak.tailAngle = 8.0;
    peak.pawLeft = QPointF(-100.0, -158.0);
    peak.pawRight = QPointF(100.0, -158.0);

    Pose fall = peak;
    fall.squashX = 0.95;
    fall.squashY = 1.06;
    fall.pawLeft = QPointF(-88.0, -128.0);
    fall.pawRight = QPointF(88.0, -128.0);
    fall.sparkle = 0.8;

    Pose land = rest();
    land.squashX = 1.17;
    land.squashY = 0.84;
    land.pawLeft = QPointF(-50.0, -34.0);
    land.pawRight = QPointF(50.0, -34.0);
    land.eyes = Eyes::Happy;
    land.mouth = Mouth::Smile;
    land.sparkle = 0.6;
    land.headDy = 4.0;

    Pose rebound = rest();
    rebound.squashX = 0.97;
    rebound.squashY = 1.04;
    rebound.eyes = Eyes::Happy;
    rebound.mouth = Mouth::Smile;
    rebound.sparkle = 0.3;

    // Keys: crouch at 3, launch at 4, peak at 7, falling at 9, landing at 10, rebound at 12, and
    // rest at 15, the last of 16 frames.
    Pose pose = keyed({{0, rest()}, {3, crouch}, {4, launch}, {7, peak}, {9, fall}, {10, land}, {12, rebound},
                       {15, rest()}},
                      i);
    // During the air time, frames 4 to 10, lift follows a parabola. 4t(1−t) reaches 1 at t 0.5,
    // which is frame 7, the peak key, giving a lift of 66. The lift is 0 at frames 4 and 10.
    if (i >= 4 && i <= 10) {
        const double t = (i - 4) / 6.0;
        pose.lift = 66.0 * 4.0 * t * (1.0 - t);
    }
    pose.headSquash = 0.4;
    return pose;
}

Pose jumpPose(int i)
{
    return withFollowThrough(jumpBody, JumpFrames, i);
}

Pose drinkPose(int i)
{
    Pose start = rest();
    start.pawsInFront = true;
    start.cup = 0.0;

    Pose hold = start;
    hold.cup = 1.0;
    hold.pawRight = QPointF(44.0, -50.0);

    Pose sip = hold;
    sip.pawRight = QPointF(24.0, -88.0);
    sip.pawLeft = QPointF(-6.0, -72.0);
    sip.cupTilt = -16.0;
    sip.eyes = Eyes::Closed;
    sip.mouth = Mouth::Sip;
    sip.headDy = -3.0;
    sip.headTilt = -3.0;

    Pose gulp = sip;
    gulp.cupTilt = -32.0;
    gulp.water = 0.35;
    gulp.pawRight = QPointF(24.0, -95.0);
    gulp.pawLeft = QPointF(-4.0, -78.0);
    gulp.headTilt = -6.0;

    Pose done = hold;
    done.pawRight = QPointF(46.0, -52.0);
    done.water = 0.3;
    done.eyes = Eyes::Happy;
    done.mouth = Mouth::Smile;
    done.sparkle = 0.9;
    done.blush = 1.25;

    Pose away = done;
    away.cup = 0.0;
    away.sparkle = 0.0;
    away.pawRight = QPointF(44.0, -40.0);
    away.blush = 1.0;

    Pose pose = keyed({{0, start}, {3, hold}, {7, sip}, {15, gulp}, {18, done}, {23, away}}, i);
    // A 4-frame sine bob over frames 8 to 15, added on top of the keyed head height.
    if (i >= 8 && i <= 15)
        pose.headDy += 2.0 * std::sin(Tau * (i - 8) / 4.0); // gulps
    // At frame 23 keyed returns the away pose, which still carries the done expression, so the
    // final expression is set here directly.
    if (i == 23) {
        pose.eyes = Eyes::Open;
        pose.mouth = Mouth::Cat;
    }
    return pose;
}

Pose wavePose(int i)
{
    Pose up = rest();
    up.pawRight = QPointF(112.0, -142.0);
    up.headTilt = -7.0;
    up.eyes = Eyes::Happy;
    up.mouth = Mouth::Open;
    up.blush = 1.3;
    up.earRight = 8.0;
    up.tailAngle = 14.0;
    Pose pose = keyed({{0, rest()}, {3, up}, {12, up}, {15, rest()}}, i);
    if (i >= 3 && i <= 12) {
        // The raised paw circles with a 4.5-frame period. hearts counts from 0 to 0.9 over frames
        // 3 to 12.
        const double phase = Tau * (i - 3) / 4.5;
        pose.pawRight += QPointF(13.0 * std::sin(phase), 4.0 * std::cos(phase));
        pose.hearts = (i - 3) / 10.0;
    }
    return pose;
}

Pose kickPose(int i)
{
    const Pose base = facingRight();
    Pose windUp = base;
    windUp.lean = -7.0;
    windUp.footRight = QPointF(6.0, -24.0);
    windUp.pawLeft = QPointF(-62.0, -72.0);
    windUp.pawRight = QPointF(58.0, -66.0);
    windUp.eyes = Eyes::Squint;
    windUp.mouth = Mouth::Pout;
    windUp.puff = 0.8;
    windUp.earLeft = 16.0;
    windUp.earRight = 16.0;
    windUp.tailAngle = -20.0;

    Pose swing = windUp;
    swing.lean = 2.0;
    swing.footRight = QPointF(56.0, -28.0);

    Pose contact = swing;
    contact.lean = 6.0;
    contact.squashX = 1.04;
    contact.squashY = 0.97;
    contact.footRight = QPointF(86.0, -24.0);
    contact.mouth = Mouth::Open;
    contact.puff = 1.0;

    Pose follow = contact;
    follow.lean = 8.0;
    follow.footRight = QPointF(90.0, -40.0);

    Pose recover = base;
    recover.puff = 0.5;
    recover.mouth = Mouth::Pout;
    recover.earLeft = 6.0;
    recover.earRight = 6.0;

    // Wind-up at 2, swing at 4, contact at 6, follow-through at 7, recover at 9, and back to base
    // at frame 11. choreography measures the contact pose.
    return keyed({{0, base}, {2, windUp}, {4, swing}, {KickContact, contact}, {7, follow}, {9, recover},
                  {KickFrames - 1, base}},
                 i);
}

// Two steps of six frames: contact (feet apart, 0 and 6), down (1, 7), passing (the swinging foot under
// the body, 3 and 9) and up (4, 10). The body bobs and sways over the standing foot, the head lags the
// bob by a frame, and the ears and the tail swing on after it.
Pose walkPose(int i)
{
    const double phi = Tau * i / 12.0;   // stride: the left foot is ahead at 0, the right at 6
    // step advances π/3 per frame. Frame 1 gives phi π/6 and step 0, a down pose with lift 0.
    // Frame 4 gives step π and a lift of 9.
    const double step = 2.0 * phi - M_PI / 3.0; // 0 at the down poses, pi at the up poses
    const auto height = [](double at) { return 0.5 - 0.5 * std::cos(at); };
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    Pose pose = facingRight();
    pose.lift = 9.0 * height(step);
    pose.squashY = 1.0 - 0.035 * std::cos(step);
    pose.squashX = 1.0 + 0.03 * std::cos(step);
    pose.headSquash = 0.35;
    pose.x = -3.0 * s;
    pose.lean = 3.0 - 2.5 * s;
    // A foot rises only while it swings: the left foot while sin(phi) is negative (frames 7 to
    // 11), the right while it is positive (frames 1 to 5).
    pose.footLeft = QPointF(-20.0 + 10.0 * c, -6.0 - 16.0 * std::max(0.0, -s));
    pose.footRight = QPointF(26.0 - 10.0 * c, -6.0 - 16.0 * std::max(0.0, s));
    // Each arm swings against its foot: forward is to the right and a little up.
    pose.pawLeft = QPointF(-42.0 - 5.0 * c, -42.0 + 4.0 * c);
    pose.pawRight = QPointF(48.0 + 5.0 * c, -42.0 - 4.0 * c);
    // Because step advances π/3 per frame, height(step − π/3) is the previous frame's bob. The
    // head offset is 0.6 of the change since that frame.
    pose.headDy = 0.6 * 9.0 * (height(step) - height(step - M_PI / 3.0));
    pose.headTilt = 1.8 * std::cos(step - M_PI / 3.0);
    pose.earLeft = 2.0 + 4.0 * std::cos(step - M_PI / 3.0);
    pose.earRight = 2.0 + 4.0 * std::cos(step - M_PI / 2.0);
    pose.tailAngle = 12.0 * std::sin(phi - 1.0);
    pose.mouth = Mouth::Smile;
    return pose;
}

// The carried icon's top edge in frame pixels, with y pointing downwards. It stays at 236 until
// the grip, rises 34 to 202 by frame 9, bobs up to 3 more while held, is back at 236 by frame 20
// and stays there.
double carryIconTop(int i)
{
    const double rise = CarryRise;
    if (i <= CarryLift)
        return CarryIconTop;
    if (i <= 9)
        return CarryIconTop - rise * smooth((i - CarryLift) / double(9 - CarryLift));
    if (i <= CarryHoldEnd)
        return CarryIconTop - rise - 3.0 * std::sin(M_PI * (i - 9) / double(CarryHoldEnd - 9));
    if (i <= CarryRelease)
        return CarryIconTop - rise * (1.0 - smooth((i - CarryHoldEnd) / double(CarryRelease - CarryHoldEnd)));
    return CarryIconTop;
}

Pose carryPose(int i, bool handsOnly)
{
    Pose reach = rest();
    reach.squashX = 1.08;
    reach.squashY = 0.9;
    reach.headDy = 6.0;
    reach.mouth = Mouth::Pout;

    Pose grip = reach;
    grip.squashX = 1.1;
    grip.squashY = 0.88;

    Pose lifted = rest();
    lifted.squashX = 0.97;
    lifted.squashY = 1.05;
    lifted.eyes = Eyes::Happy;
    lifted.mouth = Mouth::Smile;
    lifted.headDy = -2.0;
    lifted.tailAngle = 14.0;
    lifted.blush = 1.2;

    Pose lowered = reach;
    lowered.eyes = Eyes::Open;
    lowered.mouth = Mouth::Cat;

    Pose done = rest();
    done.eyes = Eyes::Happy;
    done.mouth = Mouth::Smile;
    done.sparkle = 0.6;

    Pose pose = keyed({{0, rest()}, {CarryContact, reach}, {CarryLift, grip}, {9, lifted}, {CarryHoldEnd, lifted},
                       {CarryRelease, lowered}, {22, done}, {CarryFrames - 1, rest()}},
                      i);
    pose.pawsInFront = true;
    pose.handsOnly = handsOnly;
    if (i >= 9 && i <= CarryHoldEnd)
        pose.tailAngle = 14.0 * std::sin(Tau * (i - 9) / 7.0);

    // From the grip to the release the paws sit on the icon's sides.
    const double centreY = carryIconTop(i) + IconHalfHeight;
    const QPointF leftGrip = modelPoint(pose, QPointF(CentreX - IconHalfWidth - 3.0, centreY));
    const QPointF rightGrip = modelPoint(pose, QPointF(CentreX + IconHalfWidth + 3.0, centreY));
    double onIcon = 0.0;
    // onIcon moves the keyed paws towards the grip points: it eases in over frames 0 to 3, stays
    // fully on until frame 20 and eases off by frame 23.
    if (i <= CarryContact)
        onIcon = smooth(double(i) / CarryContact);
    else if (i <= CarryRelease)
        onIcon = 1.0;
    else
        onIcon = 1.0 - smooth(double(i - CarryRelease) / (CarryFrames - 1 - CarryRelease));
    pose.pawLeft = pose.pawLeft + (leftGrip - pose.pawLeft) * onIcon;
    pose.pawRight = pose.pawRight + (rightGrip - pose.pawRight) * onIcon;
    return pose;
}

} // namespace

QList<ClipSpec> allClips()
{
    QList<ClipSpec> clips;
    // Each entry's frame count is the one its pose function is written for. jump and dance use
    // JumpFrames and DanceFrames, so the follow-through simulation covers exactly the clip's
    // length.
    clips.append({QStringLiteral("idle"), QStringLiteral("发呆"), QStringLiteral("daily"), 24, 12.0, true, true, 0,
                  QString(), 0, 12, idlePose});
    clips.append({QStringLiteral("wave"), QStringLiteral("打招呼"), QStringLiteral("daily"), 16, 12.0, false, true, 10,
                  QStringLiteral("wave.wav"), -1, -1, wavePose});
    clips.append({QStringLiteral("stretch"), QStringLiteral("伸懒腰"), QStringLiteral("care"), 24, 12.0, false, true,
                  20, QStringLiteral("stretch.wav"), -1, -1, stretchPose});
    clips.append({QStringLiteral("drink"), QStringLiteral("喝水"), QStringLiteral("care"), 24, 12.0, false, true, 30,
                  QStringLiteral("drink.wav"), -1, -1, drinkPose});
    clips.append({QStringLiteral("jump"), QStringLiteral("开心跳"), QStringLiteral("play"), JumpFrames, 12.0, false, true,
                  40, QStringLiteral("jump.wav"), -1, -1, jumpPose});
    clips.append({QStringLiteral("dance_brimo"), QStringLiteral("布里莫舞"), QStringLiteral("play"), DanceFrames, 12.0,
                  false, true, 50, QStringLiteral("dance.wav"), -1, -1, dancePose});
    clips.append({QStringLiteral("walk"), QStringLiteral("散步"), QStringLiteral("desk"), 12, 12.0, true, true, 60,
                  QString(), -1, -1, walkPose});
    clips.append({QStringLiteral("kick"), QStringLiteral("踢一脚"), QStringLiteral("desk"), KickFrames, 12.0, false,
                  false, 70, QString(), -1, -1, kickPose});
    clips.append({QStringLiteral("carry"), QStringLiteral("搬运"), QStringLiteral("desk"), CarryFrames, 12.0, false,
                  false, 80, QString(), -1, -1, [](int i) { return carryPose(i, false); }});
    clips.append({QStringLiteral("carry_hands"), QStringLiteral("搬运的小爪"), QStringLiteral("desk"), CarryFrames, 12.0,
                  false, false, 81, QString(), -1, -1, [](int i) { return carryPose(i, true); }});
    return clips;
}

Choreography choreography()
{
    Choreography result;
    result.kickContactFrame = KickContact;
    // The icon's left edge meets the tip of the kicking foot; its middle is level with the foot.
    const Pose contact = kickPose(KickContact);
    const double angle = qDegreesToRadians(contact.lean);
    const QPointF tip(contact.footRight.x() * contact.squashX + 21.0, contact.footRight.y() * contact.squashY);
    const QPointF rotated(tip.x() * std::cos(angle) - tip.y() * std::sin(angle),
                          tip.x() * std::sin(angle) + tip.y() * std::cos(angle));
    // contactX sits 6 pixels short of the rotated tip, measured from the pose's centre in the
    // frame.
    result.contactX = qRound(CentreX + contact.x + rotated.x() - 6.0);
    result.contactY = qRound(GroundY - contact.lift + rotated.y() - IconHalfHeight);
    // One rounded value of carryIconTop for each of the 24 carry frames, the same function
    // carryPose uses to place the paws.
    for (int i = 0; i < CarryFrames; ++i)
        result.carryCentersY.append(qRound(carryIconTop(i)));
    result.carryContactFrame = CarryContact;
    result.carryLiftFrame = CarryLift;
    result.carryHoldEndFrame = CarryHoldEnd;
    result.carryReleaseFrame = CarryRelease;
    // Walk is exported as its whole 12-frame cycle at 12 frames per second, matching its allClips
    // entry.
    result.walkStartFrame = 0;
    result.walkFrameCount = 12;
    result.walkFps = 12.0;
    return result;
}

} // namespace ContentGen
