import QtQuick
import QtQuick.Shapes

// Line icons drawn on a 24 × 24 grid and scaled to the item.
Item {
    id: icon

    property string name: "home"
    property color color: ProductTheme.muted

    implicitWidth: 24
    implicitHeight: 24

    function circle(cx, cy, r) {
        return "M " + (cx + r) + " " + cy
             + " A " + r + " " + r + " 0 1 1 " + (cx - r) + " " + cy
             + " A " + r + " " + r + " 0 1 1 " + (cx + r) + " " + cy + " Z "
    }
    function line(x1, y1, x2, y2) {
        return "M " + x1 + " " + y1 + " L " + x2 + " " + y2 + " "
    }
    function polyline(points, closed) {
        let d = "M " + points[0] + " " + points[1]
        for (let i = 2; i < points.length; i += 2)
            d += " L " + points[i] + " " + points[i + 1]
        return d + (closed ? " Z " : " ")
    }
    function rect(x, y, w, h) {
        return polyline([x, y, x + w, y, x + w, y + h, x, y + h], true)
    }
    function sparkle(x, y, r) {
        const k = r / 4
        return "M " + x + " " + (y - r)
             + " Q " + (x + k) + " " + (y - k) + " " + (x + r) + " " + y
             + " Q " + (x + k) + " " + (y + k) + " " + x + " " + (y + r)
             + " Q " + (x - k) + " " + (y + k) + " " + (x - r) + " " + y
             + " Q " + (x - k) + " " + (y - k) + " " + x + " " + (y - r) + " Z "
    }
    function rays() {
        let d = ""
        for (let i = 0; i < 8; ++i) {
            const a = i * Math.PI / 4
            d += line(12 + 7 * Math.cos(a), 12 + 7 * Math.sin(a), 12 + 9 * Math.cos(a), 12 + 9 * Math.sin(a))
        }
        return d
    }
    function pathFor(iconName) {
        switch (iconName) {
        case "home":
            return circle(12, 12, 4) + rays()
        case "breathing":
            return "M 3 8 L 15 8 C 20 8 20 2 16 3 "
                 + line(2, 12, 20, 12)
                 + "M 4 16 L 13 16 C 18 16 18 22 14 21 "
        case "shortcuts":
        case "sparkles":
            return sparkle(10, 13, 7) + sparkle(19, 5, 3) + sparkle(20, 20, 2)
        case "clipboard":
            return polyline([8, 5, 5, 5, 5, 21, 19, 21, 19, 5, 16, 5], false)
                 + rect(8, 3, 8, 4) + line(9, 11, 15, 11) + line(9, 15, 15, 15)
        case "messages":
            return polyline([4, 4, 17, 4, 17, 14, 9, 14, 5, 18, 5, 14, 3, 14, 3, 4], true)
                 + polyline([20, 8, 21, 8, 21, 19, 18, 19, 18, 22, 15, 19, 11, 19], false)
        case "development":
            return "M 5 18 C 0 9 13 3 21 3 C 20 14 15 23 5 18 Z M 3 22 Q 10 12 17 8 "
        case "computer":
            return polyline([3, 9, 7, 9, 12, 5, 12, 19, 7, 15, 3, 15], true)
                 + "M 16 8 Q 20 12 16 16 M 19 5 Q 25 12 19 19 "
        case "settings":
            return line(3, 6, 7, 6) + line(11, 6, 21, 6) + circle(9, 6, 2)
                 + line(3, 12, 13, 12) + line(17, 12, 21, 12) + circle(15, 12, 2)
                 + line(3, 18, 6, 18) + line(10, 18, 21, 18) + circle(8, 18, 2)
        case "eye":
            return "M 2 12 Q 12 0 22 12 Q 12 24 2 12 Z " + circle(12, 12, 3)
        case "eye-off":
            return "M 2 12 Q 12 0 22 12 Q 12 24 2 12 Z " + circle(12, 12, 3) + line(3, 3, 21, 21)
        case "water":
            return "M 12 2 C 10 6 5 11 5 15 C 5 24 19 24 19 15 C 19 11 14 6 12 2 Z "
        case "walk":
            return circle(14, 4, 2)
                 + line(12, 8, 10, 14) + line(10, 14, 7, 22) + line(10, 14, 16, 18)
                 + line(16, 18, 17, 22) + line(12, 8, 7, 11) + line(7, 11, 5, 15)
                 + line(12, 8, 16, 12) + line(16, 12, 20, 12)
        case "sunrise":
            return "M 6 16 A 6 6 0 0 1 18 16 "
                 + line(2, 17, 22, 17) + line(5, 21, 19, 21) + line(12, 3, 12, 6)
                 + line(3, 7, 5, 9) + line(21, 7, 19, 9)
        case "mood":
            return circle(12, 12, 9) + line(8, 9, 8, 10) + line(16, 9, 16, 10)
                 + "M 8 15 Q 12 19 16 15 "
        case "envelope":
            return rect(3, 5, 18, 14) + line(3, 5, 12, 12) + line(12, 12, 21, 5)
        case "search":
            return circle(10, 10, 6) + line(15, 15, 21, 21)
        case "calendar":
            return rect(3, 5, 18, 16) + line(3, 10, 21, 10) + line(8, 2, 8, 7) + line(16, 2, 16, 7)
                 + line(7, 14, 10, 14) + line(14, 14, 17, 14) + line(7, 18, 10, 18)
        case "left":
            return polyline([15, 5, 8, 12, 15, 19], false)
        case "right":
            return polyline([9, 5, 16, 12, 9, 19], false)
        case "pin":
            return polyline([8, 3, 16, 3, 15, 11, 19, 15, 5, 15, 9, 11], true) + line(12, 15, 12, 22)
        case "close":
            return line(6, 6, 18, 18) + line(18, 6, 6, 18)
        case "chevrons":
            return polyline([8, 9, 12, 5, 16, 9], false) + polyline([8, 15, 12, 19, 16, 15], false)
        default:
            return circle(12, 12, 7)
        }
    }

    Shape {
        objectName: "iconShape"
        width: 24
        height: 24
        antialiasing: true
        transform: Scale {
            xScale: icon.width / 24
            yScale: icon.height / 24
        }

        ShapePath {
            strokeColor: icon.color
            strokeWidth: 1.6
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin

            PathSvg {
                path: icon.pathFor(icon.name)
            }
        }
    }
}
