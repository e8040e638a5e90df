/*
 * Draws the pet character from a Pose with QPainter, and blends two poses. paintPet moves the
 * origin to the ground point and scales. It draws the ground shadow before the pose transform, so
 * the shadow stays on the floor. It then applies shift, lift, lean and squash and paints back to
 * front: tail, legs, feet, body, arms behind or in front, the head under its own neck transform,
 * the cup, then effects. Helpers save and restore painter state whenever they transform or clip,
 * so each part starts from the transform paintPet set. mix interpolates only the continuous
 * fields.
 */
#include "content/generator/petpainter.h"

#include "content/generator/palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace ContentGen {

namespace {

// Outline width in model units. drawLimb widens its outer stroke by twice this, so the fill stroke
// leaves one outline width visible on each side.
constexpr double OutlineWidth = 4.5;
// The head hangs from this point. paintPet translates here before headTilt, so the tilt rotates
// about the neck.
const QPointF Neck(0.0, -92.0);
// With no offsets the head centre lands at y -138 in model space (-92 plus -46).
const QPointF HeadCentre(0.0, -46.0); // relative to the neck

QPen outlinePen(double width = OutlineWidth)
{
    QPen pen(Palette::outline(), width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Leaves the outline pen and the fill brush set on the painter for whatever draws next.
void fillAndOutline(QPainter &p, const QPainterPath &path, const QColor &fill)
{
    p.setPen(outlinePen());
    p.setBrush(fill);
    p.drawPath(path);
}

// A limb or tail: an outlined round-capped stroke.
void drawLimb(QPainter &p, const QPainterPath &path, double width, const QColor &fill)
{
    // Outline-coloured wide stroke first, then the fill stroke over it. For example, width 17
    // gives a 26-wide outer stroke, leaving 4.5 of outline on each side.
    QPen outer(Palette::outline(), width + 2 * OutlineWidth);
    outer.setCapStyle(Qt::RoundCap);
    outer.setJoinStyle(Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(outer);
    p.drawPath(path);
    QPen inner(fill, width);
    inner.setCapStyle(Qt::RoundCap);
    inner.setJoinStyle(Qt::RoundJoin);
    p.setPen(inner);
    p.drawPath(path);
}

QPainterPath ellipsePath(const QPointF &centre, double rx, double ry)
{
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

void drawShadow(QPainter &p, const Pose &pose)
{
    if (pose.shadow <= 0.0)
        return;
    // The shadow shrinks as the character rises. Lift 80 gives 0.5, and from lift 88 on it stays
    // at the 0.45 floor. Negative lift clamps to 1.
    const double shrink = qBound(0.45, 1.0 - pose.lift / 160.0, 1.0);
    QColor colour = Palette::outline();
    colour.setAlphaF(0.16 * pose.shadow * shrink);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Centred on pose.x at ground level, because this runs before paintPet applies the lift
    // translation.
    p.drawEllipse(QPointF(pose.x, 0.0), 66.0 * shrink, 9.0 * shrink);
}

void drawTail(QPainter &p, const Pose &pose)
{
    // tailSide mirrors every x offset and the wag direction, so one curve serves both sides; the
    // wag rotates about the tail base.
    const double s = pose.tailSide;
    const QPointF base(s * 40.0, -28.0);
    p.save();
    p.translate(base);
    p.rotate(-s * pose.tailAngle);
    QPainterPath tail;
    tail.moveTo(0, 0);
    tail.cubicTo(QPointF(s * 58.0, 4.0), QPointF(s * 72.0, -40.0), QPointF(s * 52.0, -78.0));
    drawLimb(p, tail, 17.0, Palette::fur());
    QPainterPath tip;
    // The cream tip is the last 18% of the curve, sampled at 9 points from 0.82 to 1.0. It is
    // stroked at the same width as the fill, so the outline from drawLimb still frames it.
    const int samples = 8;
    for (int i = 0; i <= samples; ++i) {
        const QPointF point = tail.pointAtPercent(0.82 + 0.18 * i / samples);
        if (i == 0)
            tip.moveTo(point);
        else
            tip.lineTo(point);
    }
    QPen tipPen(Palette::cream(), 17.0);
    tipPen.setCapStyle(Qt::RoundCap);
    p.setPen(tipPen);
    p.drawPath(tip);
    // Two stripes across the tail.
    QPen stripe(Palette::stripe(), 5.0);
    stripe.setCapStyle(Qt::RoundCap);
    p.setPen(stripe);
    for (double at : {0.38, 0.6}) {
        const QPointF c = tail.pointAtPercent(at);
        const double angle = tail.angleAtPercent(at);
        // Normal to the curve at that point, scaled to 6.5. Qt reports curve angles
        // counter-clockwise with y up, so the sine is negated for the downward y axis. Each stripe
        // is 13 long and centred on the curve.
        const QPointF n(qCos(qDegreesToRadians(angle + 90.0)) * 6.5, -qSin(qDegreesToRadians(angle + 90.0)) * 6.5);
        p.drawLine(c - n, c + n);
    }
    p.restore();
}

void drawFoot(QPainter &p, const QPointF &at)
{
    fillAndOutline(p, ellipsePath(at, 21.0, 12.0), Palette::cream());
    // Toe lines.
    QPen toes(Palette::outlineSoft(), 2.2);
    toes.setCapStyle(Qt::RoundCap);
    p.setPen(toes);
    p.drawLine(at + QPointF(-6.0, -3.0), at + QPointF(-6.0, 3.5));
    p.drawLine(at + QPointF(6.0, -3.0), at + QPointF(6.0, 3.5));
}

// A leg shows only when its foot has moved away from under the body (kicks, dangling feet).
void drawLeg(QPainter &p, const QPointF &hip, const QPointF &foot, const QPointF &restingFoot)
{
    // No leg while the foot is within 8 units of its resting point. A foot at (-26, 2) is exactly
    // 8 away and gets a leg; one at (-26, 1) does not.
    if (QLineF(foot, restingFoot).length() < 8.0)
        return;
    QPainterPath leg;
    leg.moveTo(hip);
    leg.lineTo(foot);
    drawLimb(p, leg, 20.0, Palette::fur());
}

void drawBody(QPainter &p)
{
    const QPainterPath body = ellipsePath(QPointF(0.0, -52.0), 58.0, 48.0);
    fillAndOutline(p, body, Palette::fur());
    p.save();
    // The belly patch and back stripes are clipped to the body ellipse. The outline is then
    // stroked again on top so the clipped edges stay covered.
    p.setClipPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::cream());
    p.drawEllipse(QPointF(0.0, -42.0), 37.0, 32.0);
    // Side stripes on the back.
    QPen stripe(Palette::stripe(), 6.0);
    stripe.setCapStyle(Qt::RoundCap);
    p.setPen(stripe);
    p.drawLine(QPointF(-56.0, -62.0), QPointF(-44.0, -60.0));
    p.drawLine(QPointF(56.0, -62.0), QPointF(44.0, -60.0));
    p.drawLine(QPointF(-58.0, -46.0), QPointF(-47.0, -45.0));
    p.drawLine(QPointF(58.0, -46.0), QPointF(47.0, -45.0));
    p.restore();
    p.setPen(outlinePen());
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);
}

void drawArm(QPainter &p, const QPointF &shoulder, const QPointF &paw)
{
    QPainterPath arm;
    arm.moveTo(shoulder);
    arm.lineTo(paw);
    drawLimb(p, arm, 21.0, Palette::fur());
    // The paw ellipse is drawn after the arm stroke so it covers the round cap at the paw end.
    fillAndOutline(p, ellipsePath(paw, 13.0, 12.0), Palette::cream());
}

void drawArms(QPainter &p, const Pose &pose)
{
    drawArm(p, QPointF(-36.0, -78.0), pose.pawLeft);
    drawArm(p, QPointF(36.0, -78.0), pose.pawRight);
}

// Two closed shapes for the left ear in head coordinates. The outer one is filled and outlined,
// the inner one filled only.
QPainterPath earPath(bool inner)
{
    QPainterPath ear;
    if (inner) {
        ear.moveTo(-60.0, -30.0);
        ear.quadTo(-66.0, -62.0, -64.0, -78.0);
        ear.quadTo(-46.0, -68.0, -32.0, -50.0);
    } else {
        ear.moveTo(-74.0, -18.0);
        ear.quadTo(-80.0, -70.0, -72.0, -92.0);
        ear.quadTo(-68.0, -98.0, -60.0, -94.0);
        ear.quadTo(-36.0, -80.0, -18.0, -56.0);
    }
    ear.closeSubpath();
    return ear;
}

// The path is the left ear; mirror -1 draws the right one.
void drawEar(QPainter &p, double mirror, double angle, double shift)
{
    // The order of steps matters. First shift for the head turn, then mirror for the right ear,
    // then rotate about (-46, -40). A positive angle turns the left ear's tip anticlockwise, away
    // from the centre, and the mirrored right ear the other way.
    p.save();
    p.translate(shift, 0.0);
    p.scale(mirror, 1.0);
    p.translate(-46.0, -40.0);
    p.rotate(-angle);
    p.translate(46.0, 40.0);
    fillAndOutline(p, earPath(false), Palette::fur());
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::innerEar());
    p.drawPath(earPath(true));
    p.restore();
}

void drawEye(QPainter &p, const QPointF &at, const Pose &pose, double side)
{
    QPen line(Palette::eye(), 4.2);
    line.setCapStyle(Qt::RoundCap);
    line.setJoinStyle(Qt::RoundJoin);
    // Happy, Closed and Squint draw one stroke and return. Open and Wide fall through to the
    // filled eye below, the only case that uses eyeOpen.
    switch (pose.eyes) {
    case Eyes::Happy: {
        QPainterPath arc;
        arc.moveTo(at + QPointF(-10.0, 4.0));
        arc.quadTo(at + QPointF(0.0, -12.0), at + QPointF(10.0, 4.0));
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        return;
    }
    case Eyes::Closed: {
        QPainterPath arc;
        arc.moveTo(at + QPointF(-10.0, -1.0));
        arc.quadTo(at + QPointF(0.0, 9.0), at + QPointF(10.0, -1.0));
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        return;
    }
    case Eyes::Squint: {
        QPainterPath mark;
        // side is +1 for the left eye and -1 for the right, so both chevrons point towards the
        // nose.
        mark.moveTo(at + QPointF(-9.0 * side, -8.0));
        mark.lineTo(at + QPointF(8.0 * side, 0.0));
        mark.lineTo(at + QPointF(-9.0 * side, 8.0));
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
        return;
    }
    case Eyes::Open:
    case Eyes::Wide:
        break;
    }
    const bool wide = pose.eyes == Eyes::Wide;
    const double rx = wide ? 12.0 : 10.5;
    // eyeOpen is clamped to 0..1, and below a height of 3 the eye becomes a flat line. For
    // example, Open with eyeOpen 0.2 gives 13.5 × 0.2 = 2.7, so a line is drawn.
    const double ry = (wide ? 15.0 : 13.5) * qBound(0.0, pose.eyeOpen, 1.0);
    if (ry < 3.0) {
        p.setPen(line);
        p.drawLine(at + QPointF(-10.0, 1.0), at + QPointF(10.0, 1.0));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::eye());
    p.drawEllipse(at, rx, ry);
    // Highlights appear only on eyes taller than 6. They slide 2 units per unit of turn so the
    // gaze follows the head.
    if (ry > 6.0) {
        p.setBrush(Qt::white);
        const double lx = 3.0 + pose.turn * 2.0;
        p.drawEllipse(at + QPointF(lx, -ry * 0.38), wide ? 5.0 : 4.2, wide ? 5.0 : 4.2);
        p.drawEllipse(at + QPointF(lx - 6.5, ry * 0.35), 2.0, 2.0);
    }
}

void drawMouth(QPainter &p, const QPointF &at, Mouth mouth)
{
    QPen line(Palette::outline(), 3.0);
    line.setCapStyle(Qt::RoundCap);
    line.setJoinStyle(Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (mouth) {
    case Mouth::Cat:
        path.moveTo(at + QPointF(-10.0, 0.0));
        path.quadTo(at + QPointF(-5.0, 7.0), at + QPointF(0.0, 0.0));
        path.quadTo(at + QPointF(5.0, 7.0), at + QPointF(10.0, 0.0));
        p.drawPath(path);
        break;
    case Mouth::Smile:
        path.moveTo(at + QPointF(-11.0, -1.0));
        path.quadTo(at + QPointF(-5.5, 8.0), at + QPointF(0.0, 1.0));
        path.quadTo(at + QPointF(5.5, 8.0), at + QPointF(11.0, -1.0));
        p.drawPath(path);
        break;
    case Mouth::Open:
    case Mouth::Yawn: {
        const bool yawn = mouth == Mouth::Yawn;
        // The box starts 1 above the anchor. A yawn is taller (17 against 12) and drawn as an
        // ellipse; Open has a flat top and a rounded bottom.
        const QRectF box(at.x() - (yawn ? 9.0 : 8.0), at.y() - 1.0, yawn ? 18.0 : 16.0, yawn ? 17.0 : 12.0);
        QPainterPath open;
        if (yawn) {
            open.addEllipse(box);
        } else {
            open.moveTo(box.topLeft());
            open.lineTo(box.topRight());
            open.quadTo(QPointF(box.right(), box.bottom() + 3.0), QPointF(box.center().x(), box.bottom()));
            open.quadTo(QPointF(box.left(), box.bottom() + 3.0), box.topLeft());
            open.closeSubpath();
        }
        p.setBrush(Palette::mouth());
        p.drawPath(open);
        p.save();
        // The tongue ellipse is centred on the box bottom and clipped to the mouth shape, so only
        // the part inside the mouth shows.
        p.setClipPath(open);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::tongue());
        p.drawEllipse(QPointF(box.center().x(), box.bottom()), box.width() * 0.38, box.height() * 0.42);
        p.restore();
        break;
    }
    case Mouth::Pout:
        path.moveTo(at + QPointF(-7.0, 4.0));
        path.quadTo(at + QPointF(0.0, -2.0), at + QPointF(7.0, 4.0));
        p.drawPath(path);
        break;
    case Mouth::Sip:
        p.setBrush(Palette::mouth());
        p.drawEllipse(at + QPointF(0.0, 3.0), 4.5, 4.0);
        break;
    }
}

void drawHead(QPainter &p, const Pose &pose)
{
    // turn shifts face parts by different fractions of 15 units to suggest depth. Eyes move fully,
    // nose and mouth 1.1 times, muzzle 0.9, blush 0.8, whiskers 0.6, forehead stripes 0.4 and ears
    // 0.35.
    const double shift = pose.turn * 15.0;
    // Ears go first so the head shape covers their bases.
    drawEar(p, 1.0, pose.earLeft, shift * 0.35);
    drawEar(p, -1.0, pose.earRight, shift * 0.35);

    QPainterPath head;
    head.addEllipse(QPointF(0.0, 0.0), 80.0, 64.0);
    // Cheek fluff on both sides.
    QPainterPath cheeks;
    cheeks.addEllipse(QPointF(-62.0, 18.0), 24.0, 22.0);
    cheeks.addEllipse(QPointF(62.0, 18.0), 24.0, 22.0);
    // Head and cheeks are united so the outline runs around the combined shape instead of crossing
    // inside it.
    head = head.united(cheeks);
    fillAndOutline(p, head, Palette::fur());

    p.save();
    p.setClipPath(head);
    // Muzzle: the lower face is cream.
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::cream());
    p.drawEllipse(QPointF(shift * 0.9, 30.0), 52.0, 34.0);
    QPen stripe(Palette::stripe(), 6.5);
    stripe.setCapStyle(Qt::RoundCap);
    p.setPen(stripe);
    p.drawLine(QPointF(-17.0 + shift * 0.4, -62.0), QPointF(-13.0 + shift * 0.4, -47.0));
    p.drawLine(QPointF(0.0 + shift * 0.4, -66.0), QPointF(0.0 + shift * 0.4, -49.0));
    p.drawLine(QPointF(17.0 + shift * 0.4, -62.0), QPointF(13.0 + shift * 0.4, -47.0));
    // The side stripes ignore turn, unlike the forehead ones.
    p.drawLine(QPointF(-80.0, -4.0), QPointF(-66.0, -2.0));
    p.drawLine(QPointF(80.0, -4.0), QPointF(66.0, -2.0));
    p.restore();
    p.setPen(outlinePen());
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);

    // Blush 1 gives alpha 0.5; zero or less skips the cheeks.
    if (pose.blush > 0.0) {
        QColor blush = Palette::blush();
        blush.setAlphaF(0.5 * pose.blush);
        p.setPen(Qt::NoPen);
        p.setBrush(blush);
        p.drawEllipse(QPointF(-49.0 + shift * 0.8, 16.0), 13.0, 7.5);
        p.drawEllipse(QPointF(49.0 + shift * 0.8, 16.0), 13.0, 7.5);
    }

    drawEye(p, QPointF(-29.0 + shift, -4.0), pose, 1.0);
    drawEye(p, QPointF(29.0 + shift, -4.0), pose, -1.0);

    const QPointF nose(shift * 1.1, 12.0);
    QPainterPath nosePath;
    nosePath.moveTo(nose + QPointF(-6.0, -2.0));
    nosePath.quadTo(nose + QPointF(0.0, -5.0), nose + QPointF(6.0, -2.0));
    nosePath.quadTo(nose + QPointF(2.0, 4.0), nose + QPointF(0.0, 4.0));
    nosePath.quadTo(nose + QPointF(-2.0, 4.0), nose + QPointF(-6.0, -2.0));
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::nose());
    p.drawPath(nosePath);
    drawMouth(p, QPointF(shift * 1.1, 18.0), pose.mouth);

    // Whiskers.
    QPen whisker(Palette::outlineSoft(), 2.0);
    whisker.setCapStyle(Qt::RoundCap);
    p.setPen(whisker);
    for (double side : {-1.0, 1.0}) {
        const double x = side * 70.0 + shift * 0.6;
        p.drawLine(QPointF(x, 8.0), QPointF(x + side * 20.0, 4.0));
        p.drawLine(QPointF(x, 15.0), QPointF(x + side * 20.0, 17.0));
    }
}

void drawCup(QPainter &p, const Pose &pose)
{
    if (pose.cup <= 0.0)
        return;
    p.save();
    p.setOpacity(pose.cup);
    // The glass hangs from the right paw, offset slightly left and up, and tilts about that point.
    // Its whole drawing uses cup as opacity.
    p.translate(pose.pawRight + QPointF(-10.0, -2.0));
    p.rotate(pose.cupTilt);
    QPainterPath glass;
    glass.moveTo(-19.0, -44.0);
    glass.lineTo(19.0, -44.0);
    glass.lineTo(14.0, 16.0);
    glass.quadTo(0.0, 21.0, -14.0, 16.0);
    glass.closeSubpath();
    p.setPen(outlinePen(3.5));
    p.setBrush(Palette::glass());
    p.drawPath(glass);
    p.save();
    p.setClipPath(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::water());
    // Undoing the tilt inside the clip keeps the water surface level while the glass tips. water
    // is clamped to 0..1: at 1 the surface sits at -34, at 0 at +6.
    p.rotate(-pose.cupTilt);
    p.drawRect(QRectF(-60.0, -34.0 + (1.0 - qBound(0.0, pose.water, 1.0)) * 40.0, 120.0, 120.0));
    p.restore();
    QPen shine(QColor(255, 255, 255, 200), 3.0);
    shine.setCapStyle(Qt::RoundCap);
    p.setPen(shine);
    p.drawLine(QPointF(-12.0, -36.0), QPointF(-9.0, 8.0));
    p.restore();
}

void drawSparkle(QPainter &p, const QPointF &at, double size, const QColor &colour)
{
    QPainterPath star;
    star.moveTo(at + QPointF(0.0, -size));
    // Four curves pulled through the centre make a four-pointed star with concave sides.
    star.quadTo(at, at + QPointF(size, 0.0));
    star.quadTo(at, at + QPointF(0.0, size));
    star.quadTo(at, at + QPointF(-size, 0.0));
    star.quadTo(at, at + QPointF(0.0, -size));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(star);
}

void drawNote(QPainter &p, const QPointF &at, double scale, double alpha, const QColor &colour)
{
    p.save();
    p.translate(at);
    p.scale(scale, scale);
    p.setOpacity(alpha);
    QPainterPath note;
    note.addEllipse(QPointF(0.0, 0.0), 7.5, 6.0);
    QPainterPath stem;
    stem.addRect(QRectF(4.5, -26.0, 3.5, 26.0));
    QPainterPath flag;
    flag.moveTo(8.0, -26.0);
    flag.quadTo(20.0, -20.0, 16.0, -8.0);
    flag.quadTo(15.0, -16.0, 8.0, -17.0);
    flag.closeSubpath();
    // Head, stem and flag are united so a single outline surrounds the whole note.
    const QPainterPath shape = note.united(stem).united(flag);
    p.setPen(outlinePen(3.0));
    p.setBrush(colour);
    p.drawPath(shape);
    p.restore();
}

void drawHeart(QPainter &p, const QPointF &at, double size, double alpha)
{
    QPainterPath heart;
    heart.moveTo(at + QPointF(0.0, size * 0.9));
    heart.cubicTo(at + QPointF(-size * 1.3, 0.0), at + QPointF(-size * 0.6, -size), at + QPointF(0.0, -size * 0.3));
    heart.cubicTo(at + QPointF(size * 0.6, -size), at + QPointF(size * 1.3, 0.0), at + QPointF(0.0, size * 0.9));
    p.save();
    p.setOpacity(alpha);
    p.setPen(outlinePen(3.0));
    p.setBrush(Palette::heart());
    p.drawPath(heart);
    p.restore();
}

void drawPuff(QPainter &p, const QPointF &at, double strength)
{
    if (strength <= 0.0)
        return;
    p.save();
    p.translate(at);
    p.scale(strength, strength);
    QPen vein(Palette::anger(), 4.0);
    vein.setCapStyle(Qt::RoundCap);
    p.setPen(vein);
    p.setBrush(Qt::NoBrush);
    // Four copies of one small arc, each turned a further quarter, form the mark; strength scales
    // all of it about its centre.
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.rotate(90.0 * i);
        QPainterPath arc;
        arc.moveTo(4.0, -12.0);
        arc.quadTo(4.0, -4.0, 12.0, -4.0);
        p.drawPath(arc);
        p.restore();
    }
    p.restore();
}

void drawEffects(QPainter &p, const Pose &pose)
{
    if (pose.sparkle > 0.0) {
        const double s = pose.sparkle;
        drawSparkle(p, QPointF(-98.0, -190.0), 11.0 * s, Palette::sparkle());
        drawSparkle(p, QPointF(104.0, -168.0), 9.0 * s, Palette::sparkle());
        drawSparkle(p, QPointF(-84.0, -228.0), 6.0 * s, Palette::sparkleSoft());
        drawSparkle(p, QPointF(90.0, -222.0), 7.0 * s, Palette::sparkleSoft());
    }
    // Notes show for any phase of zero or more. The three notes are spread by thirds of a cycle
    // and wrapped to 0..1. Each rises 90 units, alternates sides, fades in over the first fifth
    // and out over the last third. For example, phase 0.5 gives min(2.5, 1.5), clamped to alpha 1.
    if (pose.notes >= 0.0) {
        for (int i = 0; i < 3; ++i) {
            const double phase = std::fmod(pose.notes + i / 3.0, 1.0);
            const double side = (i % 2 == 0) ? 1.0 : -1.0;
            const QPointF at(side * (92.0 + 10.0 * qSin(phase * 2.0 * M_PI)), -120.0 - 90.0 * phase);
            const double alpha = qBound(0.0, qMin(phase * 5.0, (1.0 - phase) * 3.0), 1.0);
            // Scales run 0.9, 1.0 and 1.1; the middle note uses the alternate colour.
            drawNote(p, at, 0.9 + 0.2 * i / 2.0, alpha, i == 1 ? Palette::noteAlt() : Palette::note());
        }
    }
    // One heart rises 36 units with a small sway. Its phase is not wrapped, so any phase above 1
    // gives alpha 0.
    if (pose.hearts >= 0.0) {
        const double phase = pose.hearts;
        const double alpha = qBound(0.0, qMin(phase * 4.0, (1.0 - phase) * 3.0), 1.0);
        drawHeart(p, QPointF(-96.0 + 6.0 * qSin(phase * 6.0), -196.0 - 36.0 * phase), 13.0, alpha);
    }
}

} // namespace

void paintPet(QPainter &painter, const Pose &pose, double centreX, double groundY, double scale)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(centreX, groundY);
    painter.scale(scale, scale);
    // Left out for the hands-only and head-only layers, which have no ground.
    if (!pose.handsOnly && !pose.headOnly)
        drawShadow(painter, pose);

    painter.translate(pose.x, -pose.lift);
    painter.rotate(pose.lean);
    // Squash is applied about the feet, after the lean.
    painter.scale(pose.squashX, pose.squashY);

    // The hands layer draws only the arms, under the full pose transform, then restores and
    // returns.
    if (pose.handsOnly) {
        drawArms(painter, pose);
        painter.restore();
        return;
    }

    if (!pose.headOnly) {
        drawTail(painter, pose);
        drawLeg(painter, QPointF(-24.0, -28.0), pose.footLeft, QPointF(-26.0, -6.0));
        drawLeg(painter, QPointF(24.0, -28.0), pose.footRight, QPointF(26.0, -6.0));
        drawFoot(painter, pose.footLeft);
        drawFoot(painter, pose.footRight);
        drawBody(painter);
        // By default the paws sit behind the head. With pawsInFront they are drawn after the head,
        // together with the cup.
        if (!pose.pawsInFront)
            drawArms(painter, pose);
    }

    painter.save();
    painter.translate(Neck);
    // With headSquash 1 the head keeps the body's full squash. Otherwise the body scale is divided
    // out and a partial one applied. For example, squashY 0.8 with headSquash 0.5 gives headY 0.9,
    // an extra scale of 0.9 / 0.8 = 1.125.
    if (pose.headSquash != 1.0) {
        // The head rides on the squashed neck but keeps more of its own shape.
        const double headX = 1.0 + (pose.squashX - 1.0) * pose.headSquash;
        const double headY = 1.0 + (pose.squashY - 1.0) * pose.headSquash;
        painter.scale(headX / pose.squashX, headY / pose.squashY);
    }
    painter.rotate(pose.headTilt);
    // Applied after the tilt, so headDx and headDy act in the tilted frame.
    painter.translate(HeadCentre + QPointF(pose.headDx, pose.headDy));
    drawHead(painter, pose);
    // In head space, so the puff tilts and moves with the head.
    drawPuff(painter, QPointF(62.0, -58.0), pose.puff);
    painter.restore();

    if (pose.pawsInFront && !pose.headOnly) {
        // The cup goes before the arms so the right paw covers the glass where it holds it.
        drawCup(painter, pose);
        drawArms(painter, pose);
    }
    // Drawn under the body transform, so effects follow lift, lean and squash.
    drawEffects(painter, pose);
    painter.restore();
}

Pose mix(const Pose &a, const Pose &b, double t)
{
    // t is not clamped: 0 gives a's values, 1 gives b's, and values outside extrapolate.
    auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    auto lerpPoint = [t](const QPointF &x, const QPointF &y) { return x + (y - x) * t; };
    // Copying a fixes eyes, mouth, tailSide, the three flags, and the note and heart phases, none
    // of which are blended.
    Pose r = a;
    r.x = lerp(a.x, b.x);
    r.lift = lerp(a.lift, b.lift);
    r.squashX = lerp(a.squashX, b.squashX);
    r.squashY = lerp(a.squashY, b.squashY);
    r.lean = lerp(a.lean, b.lean);
    r.headTilt = lerp(a.headTilt, b.headTilt);
    r.headDx = lerp(a.headDx, b.headDx);
    r.headDy = lerp(a.headDy, b.headDy);
    r.headSquash = lerp(a.headSquash, b.headSquash);
    r.turn = lerp(a.turn, b.turn);
    r.eyeOpen = lerp(a.eyeOpen, b.eyeOpen);
    r.blush = lerp(a.blush, b.blush);
    r.earLeft = lerp(a.earLeft, b.earLeft);
    r.earRight = lerp(a.earRight, b.earRight);
    r.tailAngle = lerp(a.tailAngle, b.tailAngle);
    r.pawLeft = lerpPoint(a.pawLeft, b.pawLeft);
    r.pawRight = lerpPoint(a.pawRight, b.pawRight);
    r.footLeft = lerpPoint(a.footLeft, b.footLeft);
    r.footRight = lerpPoint(a.footRight, b.footRight);
    r.shadow = lerp(a.shadow, b.shadow);
    r.cup = lerp(a.cup, b.cup);
    r.cupTilt = lerp(a.cupTilt, b.cupTilt);
    r.water = lerp(a.water, b.water);
    r.sparkle = lerp(a.sparkle, b.sparkle);
    r.puff = lerp(a.puff, b.puff);
    return r;
}

} // namespace ContentGen
