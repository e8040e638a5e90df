/*
 * Paints the room background in two lighting variants and describes its regions as JSON.
 * paintRoomLayers takes one Geometry and paints the room twice, overcast and sunny. Each image is
 * drawn back to front: wall, floor, shelf, window, curtains, rug, sunlight (sunny only), lamp and
 * plant. windowPanes and sunPatches serve both the drawing and the exported polygons, so the
 * scene's regions match the pixels. Scene coordinates are fractions of the room size rounded to
 * four decimals.
 */
#include "content/generator/room.h"

#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace ContentGen {

namespace {

constexpr int RoomWidth = 640;
constexpr int RoomHeight = 960;
// The wall ends at this fraction of the height, 595.2 pixels down.
constexpr double FloorTop = 0.62;

const QColor Outline(0x7a, 0x5a, 0x46);

// Window and frame sizes are in pixels. The lamp position and radius are fractions of the room
// size, as written to the scene; lampRadius is only written there.
struct Geometry {
    QRectF window{64.0, 96.0, 320.0, 352.0};
    double mullion = 12.0;
    double frame = 16.0;
    QPointF lamp{0.84, 0.405};
    double lampRadius = 0.3;
};

QList<QPolygonF> windowPanes(const Geometry &g)
{
    // The glass is the window minus the frame on each side, split by the mullion into a 2×2 grid.
    // With the defaults the glass is 288×320 at (80, 112), so each pane is 138×154, listed row by
    // row.
    const QRectF glass = g.window.adjusted(g.frame, g.frame, -g.frame, -g.frame);
    const double halfW = (glass.width() - g.mullion) / 2.0;
    const double halfH = (glass.height() - g.mullion) / 2.0;
    QList<QPolygonF> panes;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            const QRectF pane(glass.left() + column * (halfW + g.mullion), glass.top() + row * (halfH + g.mullion),
                              halfW, halfH);
            panes.append(QPolygonF(pane));
        }
    }
    return panes;
}

QList<QPolygonF> sunPatches(const Geometry &g)
{
    // Light from the window falls down and to the right onto the floor, split by the mullion.
    const double top = RoomHeight * 0.655;
    const double bottom = RoomHeight * 0.80;
    const double shift = 140.0;
    const QRectF glass = g.window.adjusted(g.frame, g.frame, -g.frame, -g.frame);
    const double halfW = (glass.width() - g.mullion) / 2.0;
    QList<QPolygonF> patches;
    for (int column = 0; column < 2; ++column) {
        const double left = glass.left() + 40.0 + column * (halfW + g.mullion);
        const double right = left + halfW - 10.0;
        patches.append(QPolygonF({QPointF(left, top), QPointF(right, top), QPointF(right + shift, bottom),
                                  QPointF(left + shift, bottom)}));
    }
    return patches;
}

void drawWall(QPainter &p, bool sunny)
{
    const double floorY = RoomHeight * FloorTop;
    QLinearGradient wall(0, 0, RoomWidth, 0);
    wall.setColorAt(0.0, sunny ? QColor(0xf6, 0xe4, 0xc8) : QColor(0xe6, 0xd8, 0xc6));
    wall.setColorAt(1.0, sunny ? QColor(0xee, 0xd5, 0xb4) : QColor(0xdc, 0xcb, 0xb6));
    p.fillRect(QRectF(0, 0, RoomWidth, floorY), wall);
    // Wallpaper: soft vertical stripes with small dots.
    QColor stripe = sunny ? QColor(0xe9, 0xcf, 0xab) : QColor(0xd9, 0xc8, 0xb2);
    p.setPen(Qt::NoPen);
    // Stripes repeat every 48 px from x 20. Dots in alternate stripe columns are offset by half
    // their 72 px spacing.
    for (int x = 20; x < RoomWidth; x += 48) {
        p.setBrush(stripe);
        p.drawRect(QRectF(x, 0, 8, floorY));
        for (int y = 36; y < floorY - 30; y += 72) {
            p.drawEllipse(QPointF(x + 28, y + (x / 48 % 2) * 36), 3.0, 3.0);
        }
    }
    // Skirting board.
    p.setBrush(sunny ? QColor(0xf4, 0xe8, 0xd6) : QColor(0xe8, 0xdd, 0xcd));
    p.setPen(QPen(Outline, 2.0));
    // Extends 2 px past each edge so the outline's side strokes fall outside the image.
    p.drawRect(QRectF(-2, floorY - 22, RoomWidth + 4, 22));
}

void drawFloor(QPainter &p, bool sunny)
{
    const double floorY = RoomHeight * FloorTop;
    QLinearGradient floor(0, floorY, 0, RoomHeight);
    floor.setColorAt(0.0, sunny ? QColor(0xd6, 0xa8, 0x78) : QColor(0xc4, 0x9c, 0x74));
    floor.setColorAt(1.0, sunny ? QColor(0xc7, 0x94, 0x62) : QColor(0xb2, 0x88, 0x60));
    p.fillRect(QRectF(0, floorY, RoomWidth, RoomHeight - floorY), floor);
    QPen seam(sunny ? QColor(0xb5, 0x82, 0x55) : QColor(0xa0, 0x77, 0x52), 2.0);
    p.setPen(seam);
    int row = 0;
    // Each plank row is 4 px taller than the one above, since row grows after y steps. Vertical
    // seams shift 110 px on alternate rows to stagger the planks.
    for (double y = floorY + 34; y < RoomHeight; y += 38 + row * 4, ++row) {
        p.drawLine(QPointF(0, y), QPointF(RoomWidth, y));
        const double offset = (row % 2) * 110.0;
        for (double x = 60 + offset; x < RoomWidth; x += 220)
            p.drawLine(QPointF(x, y), QPointF(x, y + 38 + row * 4));
    }
}

void drawSky(QPainter &p, const Geometry &g, bool sunny)
{
    const QRectF glass = g.window.adjusted(g.frame, g.frame, -g.frame, -g.frame);
    QLinearGradient sky(glass.topLeft(), glass.bottomLeft());
    sky.setColorAt(0.0, sunny ? QColor(0x6f, 0xb6, 0xea) : QColor(0xa9, 0xbf, 0xcf));
    sky.setColorAt(1.0, sunny ? QColor(0xc4, 0xe6, 0xf7) : QColor(0xd6, 0xe0, 0xe6));
    p.fillRect(glass, sky);
    p.save();
    // Clipped to the glass so the sun, clouds and roofs stay inside. The frame drawn afterwards
    // covers the mullions.
    p.setClipRect(glass);
    if (sunny) {
        QRadialGradient glow(QPointF(glass.right() - 70, glass.top() + 70), 120);
        glow.setColorAt(0.0, QColor(255, 250, 220, 255));
        glow.setColorAt(0.25, QColor(255, 243, 190, 200));
        glow.setColorAt(1.0, QColor(255, 243, 190, 0));
        p.fillRect(glass, glow);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xf4, 0xc6));
        p.drawEllipse(QPointF(glass.right() - 70, glass.top() + 70), 26, 26);
    }
    // Clouds.
    p.setPen(Qt::NoPen);
    p.setBrush(sunny ? QColor(255, 255, 255, 235) : QColor(0xee, 0xf2, 0xf4, 235));
    const QList<QPointF> clouds{QPointF(glass.left() + 70, glass.top() + 90), QPointF(glass.left() + 190, glass.top() + 150)};
    for (const QPointF &c : clouds) {
        p.drawEllipse(c, 34, 16);
        p.drawEllipse(c + QPointF(-24, 4), 20, 12);
        p.drawEllipse(c + QPointF(22, -8), 22, 16);
    }
    // Distant roofs and trees.
    const double horizon = glass.bottom() - 70;
    p.setBrush(sunny ? QColor(0x9c, 0xc9, 0x8e) : QColor(0x9d, 0xb1, 0x9c));
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(glass.left() + 20 + i * 56, horizon + 22 - (i % 2) * 10), 38, 34);
    p.setBrush(sunny ? QColor(0xe3, 0x9a, 0x7a) : QColor(0xb9, 0x98, 0x8c));
    QPainterPath roofs;
    roofs.moveTo(glass.left(), glass.bottom());
    roofs.lineTo(glass.left(), horizon + 34);
    roofs.lineTo(glass.left() + 50, horizon + 4);
    roofs.lineTo(glass.left() + 100, horizon + 34);
    roofs.lineTo(glass.left() + 170, horizon + 34);
    roofs.lineTo(glass.left() + 215, horizon + 10);
    roofs.lineTo(glass.left() + 260, horizon + 34);
    roofs.lineTo(glass.right(), horizon + 40);
    roofs.lineTo(glass.right(), glass.bottom());
    roofs.closeSubpath();
    p.drawPath(roofs);
    p.setBrush(sunny ? QColor(0xf6, 0xe9, 0xd6) : QColor(0xd8, 0xd2, 0xca));
    p.drawRect(QRectF(glass.left() + 10, horizon + 34, 80, 60));
    p.drawRect(QRectF(glass.left() + 178, horizon + 34, 76, 60));
    p.restore();
}

void drawWindow(QPainter &p, const Geometry &g, bool sunny)
{
    drawSky(p, g, sunny);
    const QRectF outer = g.window;
    const QRectF glass = outer.adjusted(g.frame, g.frame, -g.frame, -g.frame);
    QPainterPath frame;
    frame.addRect(outer);
    QPainterPath panes;
    for (const QPolygonF &pane : windowPanes(g))
        panes.addPolygon(pane);
    // The frame is the window rectangle with the four panes cut out, so the mullions are what
    // remains between panes and the sky shows through the holes.
    frame = frame.subtracted(panes);
    p.setPen(QPen(Outline, 2.5));
    p.setBrush(sunny ? QColor(0xfb, 0xf6, 0xee) : QColor(0xf0, 0xea, 0xe2));
    p.drawPath(frame);
    Q_UNUSED(glass);
    // Sill.
    p.drawRoundedRect(QRectF(outer.left() - 16, outer.bottom() - 4, outer.width() + 32, 18), 5, 5);
    // Little cactus on the sill.
    const QPointF pot(outer.right() - 56, outer.bottom() - 4);
    p.setBrush(QColor(0x7f, 0xb8, 0x7a));
    p.drawRoundedRect(QRectF(pot.x() - 9, pot.y() - 52, 18, 40), 9, 9);
    p.drawRoundedRect(QRectF(pot.x() + 6, pot.y() - 38, 14, 10), 5, 5);
    p.setBrush(QColor(0xe0, 0x8f, 0x6a));
    QPainterPath potShape;
    potShape.moveTo(pot.x() - 17, pot.y() - 22);
    potShape.lineTo(pot.x() + 17, pot.y() - 22);
    potShape.lineTo(pot.x() + 12, pot.y());
    potShape.lineTo(pot.x() - 12, pot.y());
    potShape.closeSubpath();
    p.drawPath(potShape);
}

void drawCurtain(QPainter &p, const QRectF &window, bool left, bool sunny)
{
    // The left curtain hangs 34 px outside the window's left edge and the right one mirrors it. s
    // flips every x offset, so one path serves both curtains.
    const double x = left ? window.left() - 34 : window.right() + 34;
    const double s = left ? 1.0 : -1.0;
    QPainterPath curtain;
    curtain.moveTo(x - s * 14, window.top() - 30);
    curtain.lineTo(x + s * 58, window.top() - 30);
    curtain.cubicTo(QPointF(x + s * 40, window.top() + 120), QPointF(x + s * 22, window.center().y()),
                    QPointF(x + s * 30, window.center().y() + 40));
    curtain.cubicTo(QPointF(x + s * 40, window.bottom()), QPointF(x + s * 30, window.bottom() + 70),
                    QPointF(x + s * 46, window.bottom() + 96));
    curtain.lineTo(x - s * 14, window.bottom() + 96);
    curtain.closeSubpath();
    p.setPen(QPen(Outline, 2.5));
    p.setBrush(sunny ? QColor(0xf7, 0xb9, 0xa6) : QColor(0xe6, 0xae, 0xa0));
    p.drawPath(curtain);
    QPen fold(sunny ? QColor(0xe8, 0x9b, 0x88) : QColor(0xd2, 0x96, 0x88), 3.0);
    fold.setCapStyle(Qt::RoundCap);
    p.setPen(fold);
    p.drawLine(QPointF(x + s * 8, window.top() - 20), QPointF(x + s * 8, window.bottom() + 86));
    p.drawLine(QPointF(x + s * 24, window.top() - 20), QPointF(x + s * 20, window.center().y() + 30));
    // Tie-back.
    p.setPen(QPen(Outline, 2.0));
    p.setBrush(QColor(0xf3, 0xd0, 0x7a));
    // The tie-back is 48 wide. The extra -48 on the right side makes it span x-32 to x+16, the
    // mirror of the left one's x-16 to x+32.
    p.drawRoundedRect(QRectF(x - s * 16 - (left ? 0 : 48), window.center().y() + 34, 48, 12), 6, 6);
    // Rod.
    p.setBrush(QColor(0xb0, 0x84, 0x5c));
    // Each curtain call draws the same rod in the same place, so the second call paints over the
    // first.
    p.drawRoundedRect(QRectF(window.left() - 60, window.top() - 38, window.width() + 120, 9), 4, 4);
}

void drawShelf(QPainter &p, bool sunny)
{
    const QRectF board(432, 230, 168, 12);
    p.setPen(QPen(Outline, 2.0));
    const QList<QColor> books{QColor(0x8f, 0xb7, 0xd9), QColor(0xf0, 0xc2, 0x7b), QColor(0xb4, 0xd3, 0x9a),
                              QColor(0xe8, 0x9f, 0xa8), QColor(0xc3, 0xa9, 0xe0)};
    double x = board.left() + 12;
    for (int i = 0; i < books.size(); ++i) {
        // With five books the heights come out 46, 53, 60, 51 and 58, and the widths alternate 17
        // and 21.
        const double h = 46 + (i * 7) % 16;
        const double w = 17 + (i % 2) * 4;
        QColor c = books.at(i);
        if (!sunny)
            c = c.darker(108);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, board.top() - h, w, h), 3, 3);
        x += w + 3;
    }
    // A tiny framed fish drawing.
    p.setBrush(QColor(0xfb, 0xf4, 0xe6));
    p.drawRoundedRect(QRectF(board.right() - 52, board.top() - 52, 44, 52), 4, 4);
    p.setBrush(QColor(0x8f, 0xc6, 0xe6));
    p.drawEllipse(QPointF(board.right() - 31, board.top() - 26), 12, 7);
    QPainterPath tail;
    tail.moveTo(board.right() - 20, board.top() - 26);
    tail.lineTo(board.right() - 13, board.top() - 33);
    tail.lineTo(board.right() - 13, board.top() - 19);
    tail.closeSubpath();
    p.drawPath(tail);
    p.setBrush(sunny ? QColor(0xc9, 0x9a, 0x6a) : QColor(0xb6, 0x8b, 0x62));
    // The board goes after the books so its outline lies over their bottom edges.
    p.drawRoundedRect(board, 3, 3);
}

void drawLamp(QPainter &p, const Geometry &g, bool sunny)
{
    // With the defaults the shade bottom is at (537.6, 388.8), and the pole runs down to a base at
    // 74% of the height, 710.4.
    const QPointF shadeBottom(g.lamp.x() * RoomWidth, g.lamp.y() * RoomHeight);
    const double floorY = RoomHeight * 0.74;
    p.setPen(QPen(Outline, 2.5));
    p.setBrush(QColor(0x8a, 0x6a, 0x52));
    p.drawRect(QRectF(shadeBottom.x() - 4, shadeBottom.y(), 8, floorY - shadeBottom.y()));
    p.drawEllipse(QPointF(shadeBottom.x(), floorY), 36, 9);
    QPainterPath shade;
    shade.moveTo(shadeBottom.x() - 56, shadeBottom.y());
    shade.lineTo(shadeBottom.x() + 56, shadeBottom.y());
    shade.lineTo(shadeBottom.x() + 32, shadeBottom.y() - 78);
    shade.lineTo(shadeBottom.x() - 32, shadeBottom.y() - 78);
    shade.closeSubpath();
    p.setBrush(sunny ? QColor(0xfb, 0xe7, 0xb4) : QColor(0xf1, 0xdc, 0xae));
    p.drawPath(shade);
    p.setPen(QPen(QColor(0xe9, 0xc9, 0x86), 3.0));
    p.drawLine(QPointF(shadeBottom.x() - 50, shadeBottom.y() - 10), QPointF(shadeBottom.x() + 50, shadeBottom.y() - 10));
}

void drawPlant(QPainter &p, bool sunny)
{
    const QPointF potTop(86, RoomHeight * 0.735);
    p.setPen(QPen(Outline, 2.5));
    const QColor leaf = sunny ? QColor(0x6f, 0xb8, 0x6b) : QColor(0x68, 0xa0, 0x68);
    const QColor leafDark = sunny ? QColor(0x4f, 0x9a, 0x5a) : QColor(0x4d, 0x85, 0x56);
    // Each leaf is a lens shape rotated about the pot top. Leaves are drawn before the pot so its
    // rim covers their bases.
    struct Leaf { double angle; double length; bool dark; };
    const QList<Leaf> leaves{{-150, 120, true}, {-120, 150, false}, {-95, 170, true}, {-70, 150, false},
                             {-40, 120, true}, {-105, 110, false}, {-60, 100, true}};
    for (const Leaf &l : leaves) {
        p.save();
        p.translate(potTop);
        p.rotate(l.angle);
        QPainterPath shape;
        shape.moveTo(0, 0);
        shape.cubicTo(QPointF(l.length * 0.35, -30), QPointF(l.length * 0.8, -26), QPointF(l.length, 0));
        shape.cubicTo(QPointF(l.length * 0.8, 26), QPointF(l.length * 0.35, 30), QPointF(0, 0));
        p.setBrush(l.dark ? leafDark : leaf);
        p.drawPath(shape);
        p.setPen(QPen(sunny ? QColor(0x9f, 0xd6, 0x93) : QColor(0x8e, 0xbd, 0x88), 2.0));
        p.drawLine(QPointF(l.length * 0.15, 0), QPointF(l.length * 0.9, 0));
        p.setPen(QPen(Outline, 2.5));
        p.restore();
    }
    QPainterPath pot;
    pot.moveTo(potTop.x() - 48, potTop.y());
    pot.lineTo(potTop.x() + 48, potTop.y());
    pot.lineTo(potTop.x() + 36, potTop.y() + 86);
    pot.lineTo(potTop.x() - 36, potTop.y() + 86);
    pot.closeSubpath();
    p.setBrush(sunny ? QColor(0xe2, 0x8e, 0x66) : QColor(0xcf, 0x86, 0x66));
    p.drawPath(pot);
    p.drawRoundedRect(QRectF(potTop.x() - 54, potTop.y() - 6, 108, 18), 6, 6);
}

void drawRug(QPainter &p, bool sunny)
{
    // With the defaults the rug is centred at (294.4, 825.6), on the floor and across the image
    // centre.
    const QPointF centre(RoomWidth * 0.46, RoomHeight * 0.86);
    p.setPen(QPen(Outline, 2.5));
    p.setBrush(sunny ? QColor(0xf4, 0xd9, 0xe0) : QColor(0xe4, 0xcc, 0xd2));
    p.drawEllipse(centre, 230, 62);
    p.setPen(QPen(sunny ? QColor(0xe6, 0xb3, 0xc2) : QColor(0xd3, 0xa9, 0xb5), 5.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 196, 48);
    p.drawEllipse(centre, 150, 34);
}

void drawSunlight(QPainter &p, const Geometry &g)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170, 110));
    for (const QPolygonF &patch : sunPatches(g))
        p.drawPolygon(patch);
    // A soft beam from the window.
    QLinearGradient beam(g.window.center(), QPointF(g.window.center().x() + 160, RoomHeight * 0.78));
    beam.setColorAt(0.0, QColor(255, 244, 200, 60));
    beam.setColorAt(1.0, QColor(255, 244, 200, 0));
    QPainterPath ray;
    ray.moveTo(g.window.left() + 20, g.window.top() + 20);
    ray.lineTo(g.window.right() - 20, g.window.top() + 20);
    ray.lineTo(g.window.right() + 260, RoomHeight * 0.80);
    ray.lineTo(g.window.left() + 160, RoomHeight * 0.80);
    ray.closeSubpath();
    p.setBrush(beam);
    p.drawPath(ray);
}

QImage paintRoom(const Geometry &g, bool sunny)
{
    // Opaque format, filled white first, so any pixel no layer covers is defined.
    QImage image(RoomWidth, RoomHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawWall(p, sunny);
    drawFloor(p, sunny);
    drawShelf(p, sunny);
    drawWindow(p, g, sunny);
    drawCurtain(p, g.window, true, sunny);
    drawCurtain(p, g.window, false, sunny);
    drawRug(p, sunny);
    // Sunlight is drawn after the rug and before the lamp and plant, so it lies on the floor and
    // rug but under the furniture.
    if (sunny)
        drawSunlight(p, g);
    drawLamp(p, g, sunny);
    drawPlant(p, sunny);
    p.end();
    return image;
}

QJsonArray polygonList(const QList<QPolygonF> &polygons)
{
    QJsonArray list;
    for (const QPolygonF &polygon : polygons) {
        QJsonArray points;
        // A QPolygonF from a rectangle repeats its first corner; the scene wants each corner once.
        const qsizetype count = polygon.isClosed() ? polygon.size() - 1 : polygon.size();
        for (qsizetype i = 0; i < count; ++i) {
            const QPointF &point = polygon.at(i);
            // Normalised to the room size and rounded to four decimals; for example, x 80 becomes
            // 80 / 640 = 0.125.
            points.append(QJsonObject{{QStringLiteral("x"), qRound(point.x() / RoomWidth * 10000) / 10000.0},
                                      {QStringLiteral("y"), qRound(point.y() / RoomHeight * 10000) / 10000.0}});
        }
        list.append(points);
    }
    return list;
}

} // namespace

RoomLayers paintRoomLayers()
{
    const Geometry g;
    RoomLayers layers;
    layers.base = paintRoom(g, false);
    layers.sunny = paintRoom(g, true);
    // Only names the images; this function writes no files. Windows and sun patches keep the order
    // their builders produce, and the lamp is exported as fractions unchanged.
    layers.scene = QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("title"), QStringLiteral("窗边小屋")},
        {QStringLiteral("width"), RoomWidth},
        {QStringLiteral("height"), RoomHeight},
        {QStringLiteral("base"), QStringLiteral("room-base.png")},
        {QStringLiteral("sunny"), QStringLiteral("room-sunny.png")},
        {QStringLiteral("windows"), polygonList(windowPanes(g))},
        {QStringLiteral("sunPatches"), polygonList(sunPatches(g))},
        {QStringLiteral("lamp"), QJsonObject{{QStringLiteral("x"), g.lamp.x()}, {QStringLiteral("y"), g.lamp.y()}}},
        {QStringLiteral("lampRadius"), g.lampRadius},
    };
    return layers;
}

} // namespace ContentGen
