pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Models

// The breathing exercise: a bloom of dots that opens and closes with the breath, and the pet in it.
Window {
    id: breathingWindow

    objectName: "breathingWindow"

    readonly property real designScale: Math.min(1, Math.max(0.4, Math.min((Screen.desktopAvailableWidth - 40) / 720,
                                                                         (Screen.desktopAvailableHeight - 40) / 740)))
    readonly property var breath: Models.localBusiness && Models.localBusiness.breathing ? Models.localBusiness.breathing : ({})
    readonly property string breathState: breath.state ? String(breath.state) : "idle"
    readonly property bool running: breathState === "running" || breathState === "paused"
    readonly property bool completed: breathState === "completed"
    readonly property bool still: !!Models.previewPreferences && Models.previewPreferences.reduceMotion === true
    readonly property real expansion: still ? 0.6 : breathState === "idle" ? 0.68 : Number(breath.expansion) || 0
    readonly property real elapsed: still ? 0 : Number(breath.elapsed) || 0
    readonly property bool animating: visible && visibility !== Window.Minimized && breathState === "running" && !still
    readonly property string primaryLabel: breathState === "running" ? "暂停一下"
                                         : breathState === "paused" ? "继续呼吸"
                                         : completed ? "再呼吸一会儿" : "开始呼吸"
    property string lastGeneration: ""

    function primaryAction() {
        if (!Models.localBusiness)
            return
        if (breathState === "paused") {
            Models.localBusiness.resumeBreathing()
        } else if (breathState === "running") {
            Models.localBusiness.pauseBreathing()
        } else {
            if (Models.desktopActions)
                Models.desktopActions.stop()
            // A length the pet life does not offer starts its default one.
            Models.localBusiness.startBreathing(Number(breath.minutes) || 0)
        }
    }
    function closeExercise() {
        if (Models.localBusiness)
            Models.localBusiness.resetBreathing()
        hide()
    }

    title: "咪珀 · 呼吸练习"
    color: ProductTheme.clear
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    // Opened from the pet's dock too, while the settings window may be hidden or minimised.
    transientParent: null
    onTransientParentChanged: function(parentWindow) {
        if (parentWindow)
            breathingWindow.transientParent = null
    }
    visible: false
    width: Math.round(720 * designScale)
    height: Math.round(740 * designScale)

    onVisibleChanged: {
        if (!visible)
            return
        x = Screen.virtualX + (Screen.desktopAvailableWidth - width) / 2
        y = Screen.virtualY + (Screen.desktopAvailableHeight - height) / 2
        lastGeneration = Models.localBusiness && Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""
        content.forceActiveFocus()
        bloom.requestPaint()
    }
    onClosing: function(close) {
        close.accepted = false
        closeExercise()
    }

    Connections {
        target: Models.localBusiness
        ignoreUnknownSignals: true
        function onChanged() {
            const generation = Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""
            if (generation === breathingWindow.lastGeneration)
                return
            breathingWindow.lastGeneration = generation
            if (breathingWindow.visible)
                breathingWindow.hide()
        }
    }

    component BreathButton: Rectangle {
        id: control

        property string label: ""
        property string accessibleLabel: label
        property bool filled: false
        property bool duration: false
        property bool selected: false

        signal activated()

        function trigger() {
            if (enabled)
                activated()
        }

        implicitWidth: labelText.implicitWidth + 56
        implicitHeight: duration ? 32 : 43
        radius: height / 2
        color: filled ? ProductTheme.breathingMint : duration ? (selected ? ProductTheme.breathingChipSelected : ProductTheme.breathingChip) : ProductTheme.breathingChipIdle
        border.width: activeFocus || (duration && selected) || (!filled && !duration) ? 1 : 0
        border.color: activeFocus ? ProductTheme.breathingMint : duration ? ProductTheme.breathingChipBorder : ProductTheme.breathingChipBorderIdle
        opacity: !enabled ? 0.45 : mouse.pressed ? 0.72 : 1
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: accessibleLabel
        Accessible.onPressAction: trigger()
        Keys.onReturnPressed: trigger()
        Keys.onEnterPressed: trigger()
        Keys.onSpacePressed: trigger()

        Text {
            id: labelText
            anchors.centerIn: parent
            text: control.label
            textFormat: Text.PlainText
            font.pixelSize: control.duration ? ProductTheme.detailSize : ProductTheme.labelSize
            font.weight: control.duration && control.selected ? Font.DemiBold : Font.Normal
            color: control.filled ? ProductTheme.night : control.duration ? (control.selected ? ProductTheme.breathingMintText : ProductTheme.breathingDim) : ProductTheme.frost
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                control.forceActiveFocus(Qt.MouseFocusReason)
                control.trigger()
            }
        }
    }

    Item {
        id: content
        objectName: "breathingContent"
        width: 720
        height: 740
        focus: true
        transform: Scale {
            origin.x: 0
            origin.y: 0
            xScale: breathingWindow.designScale
            yScale: breathingWindow.designScale
        }

        Keys.onEscapePressed: breathingWindow.closeExercise()
        Keys.onReturnPressed: {
            if (!breathingWindow.running)
                breathingWindow.primaryAction()
        }
        Keys.onEnterPressed: {
            if (!breathingWindow.running)
                breathingWindow.primaryAction()
        }
        Keys.onSpacePressed: {
            if (breathingWindow.running)
                breathingWindow.primaryAction()
        }

        Canvas {
            id: blob
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                const w = width
                const h = height
                const p = function(fx, fy) { return [fx * w, fy * h] }
                const curves = [
                    [0.71, 0.005, 0.93, 0.018, 0.94, 0.19],
                    [0.958, 0.30, 0.993, 0.46, 0.974, 0.63],
                    [0.96, 0.82, 0.944, 0.94, 0.79, 0.961],
                    [0.62, 0.991, 0.39, 0.987, 0.23, 0.956],
                    [0.07, 0.927, 0.016, 0.855, 0.027, 0.70],
                    [0.037, 0.52, 0.012, 0.369, 0.073, 0.24],
                    [0.127, 0.072, 0.268, 0.03, 0.46, 0.018]
                ]
                ctx.reset()
                ctx.fillStyle = ProductTheme.night
                ctx.beginPath()
                ctx.moveTo(0.46 * w, 0.018 * h)
                for (const c of curves)
                    ctx.bezierCurveTo(c[0] * w, c[1] * h, c[2] * w, c[3] * h, c[4] * w, c[5] * h)
                ctx.closePath()
                ctx.fill()
            }
        }

        MouseArea {
            anchors.fill: parent
            onPressed: {
                content.forceActiveFocus()
                breathingWindow.startSystemMove()
            }
        }

        Text {
            y: 66
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "和咪珀，慢慢呼吸"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.largeFigureSize
            font.weight: Font.DemiBold
            font.letterSpacing: 1
            color: ProductTheme.breathingText
        }

        Canvas {
            id: bloom
            objectName: "breathingBloom"
            x: 160
            y: 104
            width: 400
            height: 380

            readonly property real shownExpansion: breathingWindow.expansion
            readonly property real shownElapsed: breathingWindow.elapsed

            function hsvColour(h, s, v, a) {
                const sector = Math.floor(h * 6) % 6
                const f = h * 6 - Math.floor(h * 6)
                const p = v * (1 - s)
                const q = v * (1 - f * s)
                const t = v * (1 - (1 - f) * s)
                const rgb = [[v, t, p], [q, v, p], [p, v, t], [p, q, v], [t, p, v], [v, p, q]][sector]
                return Qt.rgba(rgb[0], rgb[1], rgb[2], a)
            }

            onShownExpansionChanged: {
                if (!breathingWindow.animating)
                    requestPaint()
            }
            Connections {
                target: breathingWindow
                function onBreathStateChanged() { bloom.requestPaint() }
                function onStillChanged() { bloom.requestPaint() }
            }
            Timer {
                interval: 33
                repeat: true
                running: breathingWindow.animating
                onTriggered: bloom.requestPaint()
            }

            onPaint: {
                const ctx = getContext("2d")
                const e = Math.max(0, Math.min(1, shownExpansion))
                const t = shownElapsed
                const cx = width / 2
                const cy = height / 2
                const radius = 27 + 145 * e
                const turn = 0.085 * t + 0.65 * (1 - e)
                const shift = width * 2
                const dots = []
                for (let i = 0; i < 180; ++i) {
                    const f = (i + 0.5) / 180
                    const distance = Math.sqrt(f) * radius * 0.90
                    const angle = i * 2.3999632297 + turn + (1 - e) * Math.sqrt(f) * 0.85
                    dots.push({
                        x: cx + Math.cos(angle) * distance,
                        y: cy + Math.sin(angle) * distance,
                        r: (1.1 + 12.8 * Math.pow(f, 1.65)) * (0.30 + 0.70 * e),
                        f: f
                    })
                }
                ctx.reset()

                // Only the shadows land on the canvas: the shapes themselves are drawn two widths to the left.
                const glows = [[ProductTheme.breathingGlow, 15], [ProductTheme.breathingGlowNear, 3]]
                for (const glow of glows) {
                    ctx.save()
                    ctx.shadowColor = glow[0]
                    ctx.shadowBlur = glow[1]
                    ctx.shadowOffsetX = shift
                    ctx.shadowOffsetY = 0
                    ctx.fillStyle = ProductTheme.surface
                    ctx.beginPath()
                    for (const dot of dots) {
                        ctx.moveTo(dot.x - shift + dot.r, dot.y)
                        ctx.arc(dot.x - shift, dot.y, dot.r, 0, Math.PI * 2)
                    }
                    ctx.fill()
                    ctx.restore()
                }

                for (const dot of dots) {
                    const hue = 0.535 + 0.045 * dot.f
                    const gradient = ctx.createRadialGradient(dot.x, dot.y, 0, dot.x, dot.y, dot.r)
                    gradient.addColorStop(0, hsvColour(hue, 0.98, 0.94, 0.90))
                    gradient.addColorStop(1, hsvColour(hue, 0.98, 0.94, 0.54))
                    ctx.fillStyle = gradient
                    ctx.beginPath()
                    ctx.arc(dot.x, dot.y, dot.r, 0, Math.PI * 2)
                    ctx.fill()
                }

                const coreRadius = 20 + 28 * (1 - e)
                const coreAlpha = Math.pow(1 - e, 3)
                ctx.save()
                ctx.shadowColor = ProductTheme.breathingCoreGlow
                ctx.shadowBlur = 9
                ctx.shadowOffsetX = shift
                ctx.shadowOffsetY = 0
                const core = ctx.createRadialGradient(cx - shift, cy, 0, cx - shift, cy, coreRadius)
                const white = ProductTheme.surface
                core.addColorStop(0, Qt.rgba(white.r, white.g, white.b, coreAlpha))
                core.addColorStop(1, Qt.rgba(white.r, white.g, white.b, 0))
                ctx.fillStyle = core
                ctx.beginPath()
                ctx.arc(cx - shift, cy, coreRadius, 0, Math.PI * 2)
                ctx.fill()
                ctx.restore()
            }

            PetSprite {
                objectName: "breathingPetSprite"
                x: 81
                y: 75
                width: 238
                height: 238
                controller: breathingWindow.visible && Models.previewApp ? Models.previewApp.player : null
            }
        }

        Text {
            objectName: "breathingStatus"
            y: 484
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: breathingWindow.breathState === "completed" ? "慢慢回到自己的节奏"
                : breathingWindow.breathState === "paused" ? "停一会儿，也没关系"
                : breathingWindow.breathState === "running" ? (breathingWindow.breath.inhaling ? "轻轻吸气" : "慢慢呼气")
                : "先找一个舒服的姿势"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.figureSize
            font.weight: Font.DemiBold
            font.letterSpacing: 2
            color: ProductTheme.breathingText
        }
        Text {
            objectName: "breathingHint"
            y: 527
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: breathingWindow.completed ? "可以继续坐一会儿，咪珀陪着你"
                : breathingWindow.breathState === "paused" ? "准备好时，我们再继续"
                : breathingWindow.running ? "不用刻意吸深，轻柔地呼吸"
                : "圆点舒展时吸气，聚拢时呼气"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.detailSize
            color: ProductTheme.breathingCaption
        }

        Column {
            y: 563
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 15

            Row {
                visible: !breathingWindow.running
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10

                Repeater {
                    model: Models.localBusiness ? Models.localBusiness.breathingChoices : []
                    delegate: BreathButton {
                        required property int modelData
                        objectName: "breathingMinutes" + modelData
                        width: 67
                        height: 32
                        duration: true
                        label: modelData + " 分钟"
                        accessibleLabel: "练习 " + label
                        selected: breathingWindow.breath.minutes === modelData
                        enabled: !!Models.localBusiness
                        onActivated: Models.localBusiness.setBreathingMinutes(modelData)
                    }
                }
            }
            Text {
                objectName: "breathingRemaining"
                visible: breathingWindow.running
                anchors.horizontalCenter: parent.horizontalCenter
                text: (breathingWindow.breathState === "paused" ? "已暂停 · " : "还剩 ")
                      + (breathingWindow.breath.remainingText ? breathingWindow.breath.remainingText : "")
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.bodySize
                color: ProductTheme.breathingCaption
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 14

                BreathButton {
                    objectName: "breathingSecondary"
                    visible: breathingWindow.running || breathingWindow.completed
                    label: breathingWindow.completed ? "回到桌面" : "结束练习"
                    onActivated: breathingWindow.closeExercise()
                }
                BreathButton {
                    objectName: "breathingPrimary"
                    filled: true
                    label: breathingWindow.primaryLabel
                    enabled: !!Models.localBusiness
                    onActivated: breathingWindow.primaryAction()
                }
            }
        }

        Rectangle {
            objectName: "breathingClose"
            x: 619
            y: 60
            width: 36
            height: 36
            radius: ProductTheme.buttonRadius
            color: ProductTheme.breathingPanel
            opacity: closeMouse.pressed ? 0.72 : 1
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "结束并关闭呼吸练习"
            Accessible.onPressAction: breathingWindow.closeExercise()
            Keys.onReturnPressed: breathingWindow.closeExercise()
            Keys.onEnterPressed: breathingWindow.closeExercise()
            Keys.onSpacePressed: breathingWindow.closeExercise()

            ProductIcon {
                width: 18
                height: 18
                anchors.centerIn: parent
                name: "close"
                color: ProductTheme.frost
            }
            MouseArea {
                id: closeMouse
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: breathingWindow.closeExercise()
            }
        }
    }
}
