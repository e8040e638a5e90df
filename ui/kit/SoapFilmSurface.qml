import QtQuick

// The iridescent film the desktop bubbles are drawn on; painted once per change, never animated.
Canvas {
    id: film

    property bool tail: false
    property color tint: ProductTheme.surface
    // Whether the desktop blends the film with what lies behind; where it does not, nothing would show
    // through and the film is painted opaque, as it looks over a light desktop.
    property bool blended: true

    // The fill at an alpha, or where nothing blends, that colour laid over white.
    function filmColor(r, g, b, a) {
        return blended ? Qt.rgba(r, g, b, a) : Qt.rgba(1 - a + r * a, 1 - a + g * a, 1 - a + b * a, 1)
    }

    readonly property var rimPalette: [
        [1, 0.176, 0.333], [0.686, 0.322, 0.871], [0.196, 0.678, 0.902],
        [1, 1, 1], [1, 0.8, 0], [1, 0.176, 0.333]
    ]

    onTailChanged: requestPaint()
    onBlendedChanged: requestPaint()
    onTintChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function outline(ctx, x, y, w, h, r) {
        const mid = x + w / 2
        const k = 0.45 * r
        ctx.beginPath()
        ctx.moveTo(x + r, y)
        if (tail) {
            ctx.lineTo(mid - 12, y)
            ctx.bezierCurveTo(mid - 3, y, mid - 3, y - 9, mid + 1, y - 9)
            ctx.bezierCurveTo(mid + 5, y - 9, mid + 4, y, mid + 13, y)
        }
        ctx.lineTo(x + w - r, y)
        ctx.bezierCurveTo(x + w - k, y, x + w, y + k, x + w, y + r)
        ctx.lineTo(x + w, y + h - r)
        ctx.bezierCurveTo(x + w, y + h - k, x + w - k, y + h, x + w - r, y + h)
        ctx.lineTo(x + r, y + h)
        ctx.bezierCurveTo(x + k, y + h, x, y + h - k, x, y + h - r)
        ctx.lineTo(x, y + r)
        ctx.bezierCurveTo(x, y + k, x + k, y, x + r, y)
        ctx.closePath()
    }

    function rimColor(i) {
        const location = i / 95 * 5
        const base = Math.min(4, Math.floor(location))
        const f = location - base
        const a = rimPalette[base]
        const b = rimPalette[base + 1]
        return Qt.rgba(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, 0.24)
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (width <= 2 || height <= (tail ? 12 : 2))
            return

        const x = 1
        const y = tail ? 10 : 1
        const w = width - 2
        const h = height - y - 1
        const r = Math.min(h / 2, 36)

        // Drawn with y pointing up, so the tail hangs below the body.
        ctx.translate(0, height)
        ctx.scale(1, -1)

        ctx.save()
        outline(ctx, x, y, w, h, r)
        ctx.clip()
        const fill = ctx.createLinearGradient(0, y, 0, y + h)
        fill.addColorStop(0, filmColor(1, 1, 1, 0.44))
        fill.addColorStop(1 / 3, filmColor(1, 1, 1, 0.86))
        fill.addColorStop(2 / 3, filmColor(1, 1, 1, 0.82))
        fill.addColorStop(1, filmColor(0.8 + 0.2 * tint.r, 0.8 + 0.2 * tint.g, 0.8 + 0.2 * tint.b, 0.52))
        ctx.fillStyle = fill
        ctx.fillRect(0, 0, width, height)

        ctx.lineWidth = 3.2
        for (let i = 0; i < 96; ++i) {
            ctx.save()
            ctx.beginPath()
            ctx.rect(x + i * w / 96, y - 12, w / 96 + 0.1, h + 24)
            ctx.clip()
            ctx.strokeStyle = rimColor(i)
            outline(ctx, x, y, w, h, r)
            ctx.stroke()
            ctx.restore()
        }
        ctx.restore()

        outline(ctx, x, y, w, h, r)
        ctx.lineWidth = 0.7
        ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.8)
        ctx.stroke()

        ctx.beginPath()
        ctx.moveTo(x + 6, y + 0.62 * h)
        ctx.bezierCurveTo(x + 8, y + h - 7, x + 20, y + h - 4, x + Math.min(40, 0.3 * w), y + h - 4)
        ctx.lineWidth = 1.6
        ctx.lineCap = "round"
        ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.95)
        ctx.stroke()

        ctx.fillStyle = Qt.rgba(1, 1, 1, 0.88)
        ctx.beginPath()
        ctx.ellipse(x + 15, y + h - 8, Math.min(23, 0.13 * w), 3)
        ctx.fill()
        ctx.beginPath()
        ctx.ellipse(x + w - 24, y + 6, 12, 2)
        ctx.fill()
    }
}
