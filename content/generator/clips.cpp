#include "clips.h"

#include <QtMath>

#include <cmath>
#include <utility>

namespace ContentGen {

namespace {

constexpr double Tau = 2.0 * M_PI;

// Kick contact and carry geometry, in frame pixels.
constexpr int KickFrames = 12;
constexpr int KickContact = 6;
constexpr int CarryFrames = 24;
constexpr int CarryContact = 3;
constexpr int CarryLift = 5;
constexpr int CarryHoldEnd = 16;
constexpr int CarryRelease = 20;
constexpr int CarryIconTop = 236;      // top edge of the carried icon at rest
constexpr double IconHalfWidth = 26.7; // a desk icon is 22 x 26 sprite pixels of 132
constexpr double IconHalfHeight = 31.5;
constexpr double CarryRise = 34.0;

double smooth(double t)
{
    t = qBound(0.0, t, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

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
    if (frame <= keys.constFirst().first)
        return keys.constFirst().second;
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        const auto &[fa, a] = keys.at(i);
        const auto &[fb, b] = keys.at(i + 1);
        if (frame <= fb) {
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
    return QPointF((frame.x() - CentreX - pose.x) / pose.squashX, (frame.y() - GroundY + pose.lift) / pose.squashY);
}

Pose idlePose(int i)
{
    const double t = i / 24.0;
    const double breath = 0.5 - 0.5 * std::cos(Tau * t); // 0 at rest (frame 0), 1 at the peak (frame 12)
    Pose pose = rest();
    pose.squashY = 1.0 + 0.035 * breath;
    pose.squashX = 1.0 - 0.018 * breath;
    pose.headDy = -2.5 * breath;
    pose.pawLeft.ry() -= 2.0 * breath;
    pose.pawRight.ry() -= 2.0 * breath;
    pose.tailAngle = 12.0 * std::sin(Tau * t);
    static const double blink[] = {0.55, 0.0, 0.55};
    if (i >= 18 && i <= 20)
        pose.eyeOpen = blink[i - 18];
    if (i == 7 || i == 8)
        pose.earRight = i == 7 ? 12.0 : 6.0;
    return pose;
}

Pose stretchPose(int i)
{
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

Pose dancePose(int i)
{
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
    pose.tailAngle = 18.0 * std::sin(Tau * i / 6.0);
    pose.earLeft = 6.0 + 6.0 * sway;
    pose.earRight = 6.0 - 6.0 * sway;
    pose.eyes = ((i / 6) % 2 == 1) ? Eyes::Happy : Eyes::Open;
    pose.mouth = ((i / 3) % 2 == 0) ? Mouth::Open : Mouth::Smile;
    pose.notes = std::fmod(i / 24.0, 1.0);
    pose.footLeft = QPointF(-26.0, -6.0 - 5.0 * std::max(0.0, sway) * hop);
    pose.footRight = QPointF(26.0, -6.0 - 5.0 * std::max(0.0, -sway) * hop);
    const double u = 0.5 + 0.5 * sway;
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
    if (i < 3)
        return withDiscrete(mix(rest(), pose, smooth(i / 3.0)), pose);
    if (i >= 43)
        return withDiscrete(mix(pose, rest(), smooth((i - 43) / 4.0)), i >= 46 ? rest() : pose);
    return pose;
}

Pose jumpPose(int i)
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
    launch.earLeft = 12.0;
    launch.earRight = 12.0;

    Pose peak = launch;
    peak.squashX = 1.0;
    peak.squashY = 1.0;
    peak.eyes = Eyes::Happy;
    peak.sparkle = 1.0;
    peak.tailAngle = 20.0;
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

    Pose pose = keyed({{0, rest()}, {3, crouch}, {4, launch}, {7, peak}, {9, fall}, {10, land}, {12, rebound},
                       {15, rest()}},
                      i);
    if (i >= 4 && i <= 10) {
        const double t = (i - 4) / 6.0;
        pose.lift = 66.0 * 4.0 * t * (1.0 - t);
    }
    return pose;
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
    if (i >= 8 && i <= 15)
        pose.headDy += 2.0 * std::sin(Tau * (i - 8) / 4.0); // gulps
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

    return keyed({{0, base}, {2, windUp}, {4, swing}, {KickContact, contact}, {7, follow}, {9, recover},
                  {KickFrames - 1, base}},
                 i);
}

Pose walkPose(int i)
{
    const double p = i / 12.0;
    const double s = std::sin(Tau * p);
    Pose pose = facingRight();
    pose.lift = 2.5 * (1.0 - std::cos(2.0 * Tau * p));
    pose.lean = 3.0;
    pose.footLeft = QPointF(-22.0 + 16.0 * s, -6.0 - 13.0 * std::max(0.0, std::cos(Tau * p)));
    pose.footRight = QPointF(28.0 - 16.0 * s, -6.0 - 13.0 * std::max(0.0, -std::cos(Tau * p)));
    pose.pawLeft = QPointF(-42.0 - 10.0 * s, -44.0 + 3.0 * s);
    pose.pawRight = QPointF(50.0 + 10.0 * s, -44.0 - 3.0 * s);
    pose.tailAngle = 12.0 * s;
    pose.headTilt = 2.0 * std::sin(2.0 * Tau * p);
    pose.mouth = Mouth::Smile;
    return pose;
}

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
    clips.append({QStringLiteral("idle"), QStringLiteral("发呆"), QStringLiteral("daily"), 24, 12.0, true, true, 0,
                  QString(), 0, 12, idlePose});
    clips.append({QStringLiteral("wave"), QStringLiteral("打招呼"), QStringLiteral("daily"), 16, 12.0, false, true, 10,
                  QStringLiteral("wave.wav"), -1, -1, wavePose});
    clips.append({QStringLiteral("stretch"), QStringLiteral("伸懒腰"), QStringLiteral("care"), 24, 12.0, false, true,
                  20, QStringLiteral("stretch.wav"), -1, -1, stretchPose});
    clips.append({QStringLiteral("drink"), QStringLiteral("喝水"), QStringLiteral("care"), 24, 12.0, false, true, 30,
                  QStringLiteral("drink.wav"), -1, -1, drinkPose});
    clips.append({QStringLiteral("jump"), QStringLiteral("开心跳"), QStringLiteral("play"), 16, 12.0, false, true, 40,
                  QStringLiteral("jump.wav"), -1, -1, jumpPose});
    clips.append({QStringLiteral("dance_brimo"), QStringLiteral("布里莫舞"), QStringLiteral("play"), 48, 12.0, false,
                  true, 50, QStringLiteral("dance.wav"), -1, -1, dancePose});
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
    result.contactX = qRound(CentreX + contact.x + rotated.x() - 6.0);
    result.contactY = qRound(GroundY - contact.lift + rotated.y() - IconHalfHeight);
    for (int i = 0; i < CarryFrames; ++i)
        result.carryCentersY.append(qRound(carryIconTop(i)));
    result.carryContactFrame = CarryContact;
    result.carryLiftFrame = CarryLift;
    result.carryHoldEndFrame = CarryHoldEnd;
    result.carryReleaseFrame = CarryRelease;
    result.walkStartFrame = 0;
    result.walkFrameCount = 12;
    result.walkFps = 12.0;
    return result;
}

} // namespace ContentGen
