/*
 * Paints the generator's still images with QPainter onto transparent canvases: a sheet of three
 * resting scenes, three 256-pixel accessory icons and a head-only application icon. The resting
 * scenes and the application icon draw the pet through paintPet with a Pose set up here, so they
 * share the animated clips' drawing. The icons are built from rounded shapes outlined with the
 * shared brown ink pen. Each public function creates its own image and painter, so the results do
 * not depend on the order of calls.
 */
#include "content/generator/artwork.h"

#include "content/generator/palette.h"
#include "content/generator/petpainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace ContentGen {

namespace {

// Outline colour shared by every inked stroke in these images.
const QColor Ink(0x6b, 0x44, 0x32);

// Round joins and caps keep thick outlines soft at corners and at line ends.
QPen inkPen(double width)
{
    QPen pen(Ink, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Filled with transparent so that every pixel left unpainted stays see-through in the saved image.
QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A four-pointed sparkle. Four quadratic curves run from tip to tip, each pulled through the
// centre, which gives concave sides. size is the distance from the centre to a tip.
void drawStar(QPainter &p, const QPointF &at, double size, const QColor &colour)
{
    QPainterPath star;
    star.moveTo(at + QPointF(0, -size));
    star.quadTo(at, at + QPointF(size, 0));
    star.quadTo(at, at + QPointF(0, size));
    star.quadTo(at, at + QPointF(-size, 0));
    star.quadTo(at, at + QPointF(0, -size));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(star);
}

// A Z of three strokes inside a square of side size centred on at. The pen width is a fifth of
// size, for example 4 px for a size of 20.
void drawZ(QPainter &p, const QPointF &at, double size)
{
    QPainterPath z;
    z.moveTo(at + QPointF(-size / 2, -size / 2));
    z.lineTo(at + QPointF(size / 2, -size / 2));
    z.lineTo(at + QPointF(-size / 2, size / 2));
    z.lineTo(at + QPointF(size / 2, size / 2));
    p.setPen(inkPen(size / 5.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(z);
}

// One resting scene inside the strip rectangle that the artwork item cuts out.
void drawRestStrip(QPainter &p, const QRectF &strip, int kind)
{
    // save and restore bracket the clip and the translation, so the next strip starts from the
    // untouched painter state.
    p.save();
    p.setClipRect(strip);
    p.translate(strip.topLeft());
    // Every placement below is a fraction of the strip's width or height, so the scene scales with
    // the strip.
    const double w = strip.width();
    const double h = strip.height();
    QLinearGradient sky(0, 0, 0, h);
    // kind 0 gives a dark sky with a moon, stars and sleep marks. kind 1 gives a warm sky with a
    // sun glow. Any other value gives a pale sky with a cup of tea.
    if (kind == 0) {
        sky.setColorAt(0.0, QColor(0x55, 0x62, 0x9e));
        sky.setColorAt(1.0, QColor(0x9d, 0x8f, 0xc4));
    } else if (kind == 1) {
        sky.setColorAt(0.0, QColor(0xff, 0xd3, 0xa8));
        sky.setColorAt(1.0, QColor(0xff, 0xee, 0xd2));
    } else {
        sky.setColorAt(0.0, QColor(0xb8, 0xe2, 0xf2));
        sky.setColorAt(1.0, QColor(0xe6, 0xf6, 0xe8));
    }
    p.fillRect(QRectF(0, 0, w, h), sky);
    p.setRenderHint(QPainter::Antialiasing, true);

    // Floor cushion.
    p.setPen(inkPen(3.0));
    p.setBrush(kind == 0 ? QColor(0xc9, 0xb8, 0xe8) : kind == 1 ? QColor(0xf7, 0xc0, 0xb0) : QColor(0xbf, 0xe3, 0xc0));
    p.drawRoundedRect(QRectF(w * 0.14, h * 0.76, w * 0.72, h * 0.2), h * 0.08, h * 0.08);

    if (kind == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xf3, 0xc4));
        // A crescent: a pale disc partly covered by a smaller disc in the sky colour, shifted up
        // and to the right.
        p.drawEllipse(QPointF(w * 0.88, h * 0.2), h * 0.1, h * 0.1);
        p.setBrush(QColor(0x5d, 0x69, 0xa5));
        p.drawEllipse(QPointF(w * 0.91, h * 0.17), h * 0.09, h * 0.09);
        for (const QPointF &s : {QPointF(0.12, 0.15), QPointF(0.3, 0.3), QPointF(0.55, 0.12), QPointF(0.7, 0.34)})
            drawStar(p, QPointF(w * s.x(), h * s.y()), h * 0.035, QColor(0xff, 0xf1, 0xb8));
    } else if (kind == 1) {
        // The sun is a radial glow that fades to fully transparent at its rim, so it has no hard
        // edge.
        QRadialGradient sun(QPointF(w * 0.82, h * 0.25), h * 0.3);
        sun.setColorAt(0.0, QColor(255, 246, 200));
        sun.setColorAt(0.35, QColor(255, 214, 120, 220));
        sun.setColorAt(1.0, QColor(255, 214, 120, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(sun);
        p.drawEllipse(QPointF(w * 0.82, h * 0.25), h * 0.3, h * 0.3);
    } else {
        // A warm cup of tea beside the cushion.
        const QPointF cup(w * 0.84, h * 0.74);
        p.setPen(inkPen(3.0));
        p.setBrush(QColor(0xff, 0xfb, 0xf3));
        p.drawRoundedRect(QRectF(cup.x() - h * 0.07, cup.y() - h * 0.14, h * 0.14, h * 0.14), 6, 6);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(cup.x() + h * 0.08, cup.y() - h * 0.08), h * 0.03, h * 0.035);
        QPen steam(QColor(255, 255, 255, 220), 3.0);
        steam.setCapStyle(Qt::RoundCap);
        p.setPen(steam);
        // Two steam wisps side by side, each an S-shaped cubic curve rising from just above the
        // cup.
        for (int i = 0; i < 2; ++i) {
            QPainterPath s;
            const double x = cup.x() - h * 0.025 + i * h * 0.05;
            s.moveTo(x, cup.y() - h * 0.17);
            s.cubicTo(QPointF(x - 6, cup.y() - h * 0.22), QPointF(x + 6, cup.y() - h * 0.26), QPointF(x, cup.y() - h * 0.31));
            p.drawPath(s);
        }
    }

    // Mipo itself, drawn with the same painter as the action pack.
    Pose pose;
    // The pet's scale is the strip height divided by 290. A strip from restStrips is about 215 px
    // high, which gives a scale of about 0.74.
    const double scale = h / 290.0;
    // kind 0 curls up squat and wide with its eyes closed; kind 1 stretches with its paws raised
    // and yawns; the last kind sits smiling. Each kind turns the shadow off.
    if (kind == 0) {
        pose.squashX = 1.3;
        pose.squashY = 0.8;
        pose.eyes = Eyes::Closed;
        pose.mouth = Mouth::Cat;
        pose.headDy = 10.0;
        pose.headTilt = -8.0;
        pose.earLeft = -6.0;
        pose.earRight = -6.0;
        pose.pawLeft = QPointF(-30.0, -30.0);
        pose.pawRight = QPointF(30.0, -30.0);
        pose.tailAngle = -60.0;
        pose.shadow = 0.0;
    } else if (kind == 1) {
        pose.squashX = 0.94;
        pose.squashY = 1.08;
        pose.pawLeft = QPointF(-98.0, -160.0);
        pose.pawRight = QPointF(98.0, -160.0);
        pose.eyes = Eyes::Closed;
        pose.mouth = Mouth::Yawn;
        pose.earLeft = 10.0;
        pose.earRight = 10.0;
        pose.shadow = 0.0;
        pose.sparkle = 0.7;
    } else {
        pose.eyes = Eyes::Happy;
        pose.mouth = Mouth::Smile;
        pose.headTilt = 6.0;
        pose.blush = 1.3;
        pose.tailAngle = 15.0;
        pose.shadow = 0.0;
    }
    // The pet stands at 47 % across, with its ground at 90 % down, inside the cushion band that
    // runs from 76 % to 96 % of the height.
    paintPet(p, pose, w * 0.47, h * 0.9, scale);
    if (kind == 0) {
        // Two sleep Zs, the upper one smaller.
        drawZ(p, QPointF(w * 0.76, h * 0.34), h * 0.07);
        drawZ(p, QPointF(w * 0.8, h * 0.17), h * 0.05);
    }
    p.restore();
}

// Draws two ears, one for each side value of −1 and +1, centred 27 % of the tile width from the
// tile's middle. Each ear is an outlined curve rising above the tile top, with a smaller inner ear
// inside it. Callers draw the tile after this, so the tile's outline covers the ear bases.
void drawCatEars(QPainter &p, const QRectF &tile, const QColor &fill)
{
    for (int side = -1; side <= 1; side += 2) {
        const double cx = tile.center().x() + side * tile.width() * 0.27;
        QPainterPath ear;
        ear.moveTo(cx - tile.width() * 0.14, tile.top() + 10);
        ear.quadTo(cx + side * 0.0, tile.top() - tile.height() * 0.28, cx + tile.width() * 0.14, tile.top() + 10);
        ear.closeSubpath();
        p.setPen(inkPen(7.0));
        p.setBrush(fill);
        p.drawPath(ear);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::innerEar());
        QPainterPath inner;
        inner.moveTo(cx - tile.width() * 0.07, tile.top() + 8);
        inner.quadTo(cx, tile.top() - tile.height() * 0.16, cx + tile.width() * 0.07, tile.top() + 8);
        inner.closeSubpath();
        p.drawPath(inner);
    }
}

QImage shortcutsIcon()
{
    QImage image = transparentImage(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A tile of 168 by 156 holding a 2 by 2 grid of 48 by 46 cells, placed 60 apart across and 58
    // apart down.
    const QRectF tile(44, 64, 168, 156);
    drawCatEars(p, tile, QColor(0x7c, 0xcf, 0xc4));
    p.setPen(inkPen(7.0));
    p.setBrush(QColor(0x7c, 0xcf, 0xc4));
    p.drawRoundedRect(tile, 36, 36);
    const QList<QColor> colours{QColor(0xff, 0xf2, 0xde), QColor(0xff, 0xd2, 0x7f), QColor(0xf9, 0xb3, 0xb5),
                                QColor(0xff, 0xf2, 0xde)};
    for (int i = 0; i < 4; ++i) {
        // i % 2 picks the column and i / 2 the row, so the cells run left to right, then down.
        const QRectF cell(tile.left() + 30 + (i % 2) * 60, tile.top() + 26 + (i / 2) * 58, 48, 46);
        p.setPen(inkPen(5.0));
        p.setBrush(colours.at(i));
        p.drawRoundedRect(cell, 12, 12);
    }
    // A little lightning mark on the last cell.
    QPainterPath bolt;
    // c is the centre of the last, bottom-right cell, which spans 90 to 138 across and 84 to 130
    // down from the tile's corner.
    const QPointF c(tile.left() + 114, tile.top() + 107);
    bolt.moveTo(c + QPointF(4, -16));
    bolt.lineTo(c + QPointF(-8, 3));
    bolt.lineTo(c + QPointF(1, 3));
    bolt.lineTo(c + QPointF(-4, 17));
    bolt.lineTo(c + QPointF(9, -3));
    bolt.lineTo(c + QPointF(0, -3));
    bolt.closeSubpath();
    p.setPen(inkPen(3.0));
    p.setBrush(QColor(0xf7, 0xb5, 0x6e));
    p.drawPath(bolt);
    return image;
}

QImage focusIcon()
{
    QImage image = transparentImage(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF centre(128, 140);
    const QRectF head(centre.x() - 84, centre.y() - 78, 168, 156);
    // The ears are drawn for a rectangle 10 pixels lower, so they sit further into the round head.
    drawCatEars(p, head.adjusted(0, 10, 0, 0), QColor(0xf7, 0xb5, 0x6e));
    p.setPen(inkPen(7.0));
    p.setBrush(QColor(0xf7, 0xb5, 0x6e));
    p.drawEllipse(head);
    p.setBrush(QColor(0xff, 0xf2, 0xde));
    p.drawEllipse(centre, 58, 54);
    // Clock ticks and hands: a focus timer.
    for (int i = 0; i < 12; ++i) {
        const double a = qDegreesToRadians(i * 30.0);
        const double r1 = i % 3 == 0 ? 40.0 : 45.0;
        p.setPen(inkPen(i % 3 == 0 ? 5.0 : 3.0));
        p.drawLine(centre + QPointF(std::sin(a) * r1, -std::cos(a) * r1 * 0.93),
                   centre + QPointF(std::sin(a) * 50.0, -std::cos(a) * 50.0 * 0.93));
    }
    p.setPen(inkPen(6.0));
    p.drawLine(centre, centre + QPointF(0, -32));
    p.drawLine(centre, centre + QPointF(24, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0x85, 0x95));
    p.drawEllipse(centre, 7, 7);
    return image;
}

QImage clipboardIcon()
{
    QImage image = transparentImage(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF board(56, 48, 144, 178);
    p.setPen(inkPen(7.0));
    p.setBrush(QColor(0xe0, 0xa8, 0x72));
    p.drawRoundedRect(board, 22, 22);
    p.setBrush(QColor(0xff, 0xfb, 0xf3));
    // The paper is inset 18 pixels at the sides and bottom and 30 at the top, which leaves room
    // for the clip.
    p.drawRoundedRect(board.adjusted(18, 30, -18, -18), 10, 10);
    // The clip.
    const QRectF clip(board.center().x() - 38, board.top() - 14, 76, 34);
    p.setPen(inkPen(6.0));
    p.setBrush(QColor(0x9a, 0xa6, 0xd8));
    p.drawRoundedRect(clip, 14, 14);
    p.setPen(inkPen(5.0));
    for (int i = 0; i < 3; ++i) {
        const double y = board.top() + 76 + i * 30;
        p.drawLine(QPointF(board.left() + 38, y), QPointF(board.right() - (i == 2 ? 62 : 38), y));
    }
    // Paw print in the corner.
    const QPointF paw(board.right() - 40, board.bottom() - 36);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0x85, 0x95));
    // A pad with three toes above it.
    p.drawEllipse(paw, 10, 8);
    p.drawEllipse(paw + QPointF(-12, -12), 4.5, 5.5);
    p.drawEllipse(paw + QPointF(0, -16), 4.5, 5.5);
    p.drawEllipse(paw + QPointF(12, -12), 4.5, 5.5);
    return image;
}

} // namespace

QImage restStrips()
{
    // The artwork item cuts the three strips at x 4 %, width 30 %, y 3.3 / 35.5 / 68.1 %, height 27.5 %.
    QImage image = transparentImage(1024, 782);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = image.width();
    const double h = image.height();
    const double tops[] = {0.033, 0.355, 0.681};
    // The strip index doubles as the scene kind.
    for (int kind = 0; kind < 3; ++kind)
        drawRestStrip(p, QRectF(0.04 * w, tops[kind] * h, 0.3 * w, 0.275 * h), kind);
    return image;
}

// Each image is paired with a file name, in the order shortcuts, focus, clipboard.
QList<NamedImage> accessoryIcons()
{
    return {{QStringLiteral("shortcuts.png"), shortcutsIcon()},
            {QStringLiteral("focus.png"), focusIcon()},
            {QStringLiteral("clipboard.png"), clipboardIcon()}};
}

QImage applicationIcon()
{
    QImage image = transparentImage(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    Pose pose;
    pose.eyes = Eyes::Open;
    pose.mouth = Mouth::Cat;
    pose.shadow = 0.0;
    pose.blush = 1.2;
    pose.headOnly = true;
    // The ground point is placed at y 344, 88 pixels below the canvas bottom, and scale 1.4
    // enlarges the pet. Only the part drawn above that level falls on the canvas.
    paintPet(p, pose, 128.0, 344.0, 1.4);
    return image;
}

} // namespace ContentGen
