pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Mipo.UiArt 1.0
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Models

// Three small buttons beside the pet on the desktop, each its own window, and a toggle that folds them.
Item {
    id: dock

    property real anchorX: 0
    property real anchorY: 0
    property real petSize: 254
    property bool presentationAllowed: false
    property bool collapsed: false
    property bool breathingActive: false
    property string breathingCountdown: ""
    property var targetScreen: null
    readonly property bool reduceMotion: !!Models.previewPreferences && Models.previewPreferences.reduceMotion === true

    signal navigate(string page)
    signal openBreathing()
    signal collapsedByUser(bool collapsed)

    readonly property real iconLeft: anchorX + 58 * (petSize / 254) - 63
    readonly property real stackTop: anchorY + petSize - Math.max(32, petSize / 2 - 86) - 172
    readonly property real labelExtension: Math.ceil(labelMetrics.advanceWidth) + 18
    readonly property real fullLabelLeft: Math.min(-2, 5 - labelExtension)
    readonly property bool buttonsShown: presentationAllowed && !collapsed
    // Without a compositor X shows only the opaque pixels of these windows and routes clicks to them
    // alone: each button then paints a plate over its whole area, so a click anywhere in it lands.
    readonly property bool blended: DesktopCompositor.active

    function fittedIconLeft(screenLeft, availableWidth) {
        const minimum = screenLeft + 6 - fullLabelLeft
        const maximum = screenLeft + availableWidth - 6 - 52
        const preferred = iconLeft < minimum ? anchorX + petSize + 6 - fullLabelLeft : iconLeft
        return Math.max(minimum, Math.min(preferred, maximum))
    }
    function fittedStackTop(screenTop, availableHeight) {
        return Math.max(screenTop + 6, Math.min(stackTop, screenTop + availableHeight - 200 - 6))
    }

    TextMetrics {
        id: labelMetrics
        font.pixelSize: ProductTheme.detailSize
        font.weight: Font.DemiBold
        text: "剪贴板"
    }

    component DockButton: Window {
        id: button

        property int order: 0
        property string label: ""
        property string artworkId: ""
        property string fallbackIcon: ""
        property real artworkWidth: 48
        property real artworkHeight: 39
        property color accent: ProductTheme.accent
        property bool selected: false
        property string countdown: ""
        property bool available: true
        property real reveal: 0

        signal activated()

        readonly property bool shown: visible && visibility !== Window.Minimized
        readonly property real requestedLeft: Math.min(-2, 6 - dock.labelExtension * reveal - 1)
        readonly property real iconX: -requestedLeft
        readonly property color labelColor: Qt.rgba(accent.r * 0.7, accent.g * 0.7, accent.b * 0.7, 1)

        title: label
        color: "transparent"
        flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        transientParent: null
        onTransientParentChanged: function(parentWindow) {
            if (parentWindow)
                button.transientParent = null
        }
        visible: dock.buttonsShown && available
        width: Math.ceil(52 - requestedLeft)
        height: 56
        x: dock.fittedIconLeft(Screen.virtualX, Screen.desktopAvailableWidth) + requestedLeft
        y: dock.fittedStackTop(Screen.virtualY, Screen.desktopAvailableHeight) + order * 58

        Binding on screen {
            when: !!dock.targetScreen
            value: dock.targetScreen
        }
        Behavior on reveal {
            enabled: !dock.reduceMotion && button.visible
            NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
        }

        onVisibleChanged: {
            if (!visible) {
                closeTimer.stop()
                reveal = 0
            }
        }
        onClosing: function(close) {
            close.accepted = false
        }

        Timer {
            id: closeTimer
            interval: 180
            onTriggered: button.reveal = 0
        }

        Item {
            anchors.fill: parent
            Accessible.role: Accessible.Button
            Accessible.name: button.label
            Accessible.onPressAction: button.activated()

            Rectangle {
                objectName: "dockButtonPlate"
                visible: !dock.blended
                x: button.iconX
                width: 52
                height: parent.height
                radius: ProductTheme.haloRadius
                color: ProductTheme.dockPill
                border.width: 1
                border.color: Qt.tint(ProductTheme.dockPill, Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.35))
            }
            Rectangle {
                visible: button.reveal > 0
                x: button.iconX + 6 - dock.labelExtension * button.reveal
                y: 14
                width: dock.labelExtension * button.reveal + 14
                height: 27
                radius: ProductTheme.pillRadius
                color: ProductTheme.dockPill
                border.width: 1.5
                border.color: dock.blended ? Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.65)
                                           : Qt.tint(ProductTheme.dockPill, Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.65))
                clip: true

                Text {
                    x: 0
                    width: dock.labelExtension
                    height: parent.height
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: button.label
                    textFormat: Text.PlainText
                    font.pixelSize: ProductTheme.detailSize
                    font.weight: Font.DemiBold
                    color: button.labelColor
                    opacity: Math.max(0, (button.reveal - 0.6) / 0.4)
                }
            }
            Rectangle {
                visible: button.selected
                x: button.iconX - 2
                y: 3
                width: 54
                height: 48
                radius: ProductTheme.haloRadius
                color: Qt.rgba(button.accent.r, button.accent.g, button.accent.b, 0.12)
            }
            ProtectedUiArtwork {
                id: artwork
                width: button.artworkWidth
                height: button.artworkHeight
                x: button.iconX + 25 - width / 2
                y: 27 - height / 2
                source: Models.previewApp
                assetId: button.artworkId
                active: button.shown && dock.presentationAllowed && !dock.collapsed
                opacity: buttonMouse.pressed ? 0.82 : 1
            }
            ProductIcon {
                visible: !artwork.ready
                x: button.iconX + 10
                y: 14
                width: 30
                height: 26
                name: button.fallbackIcon
                color: button.accent
                opacity: buttonMouse.pressed ? 0.82 : 1
            }
            Rectangle {
                visible: button.countdown.length > 0
                x: button.iconX + 25 - width / 2
                y: 43
                width: countdownText.implicitWidth + 8
                height: 13
                radius: ProductTheme.smallRadius
                color: ProductTheme.countdownPill

                Text {
                    id: countdownText
                    anchors.centerIn: parent
                    text: button.countdown
                    textFormat: Text.PlainText
                    font.pixelSize: ProductTheme.tinySize
                    font.weight: Font.Medium
                    font.family: "monospace"
                    color: ProductTheme.countdownText
                }
            }
            MouseArea {
                id: buttonMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: {
                    closeTimer.stop()
                    button.reveal = 1
                }
                onExited: closeTimer.restart()
                onClicked: button.activated()
            }
        }
    }

    DockButton {
        objectName: "petQuickShortcuts"
        order: 0
        label: "快捷"
        artworkId: "shortcuts"
        fallbackIcon: "shortcuts"
        artworkWidth: 49
        artworkHeight: 39
        accent: ProductTheme.shortcutsAccent
        // Shortcuts and clipboard history live in the local tools.
        available: !!Models.localTools
        onActivated: dock.navigate("shortcuts")
    }
    DockButton {
        objectName: "petQuickBreathing"
        order: 1
        label: "呼吸"
        artworkId: "focus"
        fallbackIcon: "breathing"
        artworkWidth: 48
        artworkHeight: 39
        accent: ProductTheme.breathingAccent
        selected: dock.breathingActive
        countdown: dock.breathingCountdown
        onActivated: dock.openBreathing()
    }
    DockButton {
        objectName: "petQuickClipboard"
        order: 2
        label: "剪贴板"
        artworkId: "clipboard"
        fallbackIcon: "clipboard"
        artworkWidth: 42
        artworkHeight: 44
        accent: ProductTheme.clipboardAccent
        available: !!Models.localTools
        onActivated: dock.navigate("clipboard")
    }

    Window {
        id: toggle
        objectName: "petQuickToggle"

        title: dock.collapsed ? "展开功能按钮" : "收起功能按钮"
        color: "transparent"
        flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        transientParent: null
        onTransientParentChanged: function(parentWindow) {
            if (parentWindow)
                toggle.transientParent = null
        }
        visible: dock.presentationAllowed
        width: 26
        height: 24
        x: dock.fittedIconLeft(Screen.virtualX, Screen.desktopAvailableWidth) + 15
        y: dock.fittedStackTop(Screen.virtualY, Screen.desktopAvailableHeight) + 176

        Binding on screen {
            when: !!dock.targetScreen
            value: dock.targetScreen
        }
        onClosing: function(close) {
            close.accepted = false
        }

        Rectangle {
            objectName: "dockTogglePlate"
            visible: !dock.blended
            anchors.fill: parent
            radius: height / 2
            color: ProductTheme.dockPill
        }
        Canvas {
            id: toggleDrawing
            anchors.fill: parent
            Accessible.role: Accessible.Button
            Accessible.name: toggle.title
            Accessible.onPressAction: toggleMouse.flip()

            Connections {
                target: dock
                function onCollapsedChanged() {
                    toggleDrawing.requestPaint()
                }
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = ProductTheme.dockToggle
                ctx.fillStyle = ProductTheme.dockToggle
                ctx.lineWidth = 1.5
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                if (dock.collapsed) {
                    ctx.beginPath()
                    ctx.arc(13, 12, 8, 0, Math.PI * 2)
                    ctx.stroke()
                    for (const dotX of [9, 13, 17]) {
                        ctx.beginPath()
                        ctx.arc(dotX, 12, 0.8, 0, Math.PI * 2)
                        ctx.fill()
                    }
                } else {
                    ctx.beginPath()
                    ctx.moveTo(15, 7)
                    ctx.lineTo(11, 12)
                    ctx.lineTo(15, 17)
                    ctx.stroke()
                }
            }
        }
        MouseArea {
            id: toggleMouse
            function flip() {
                dock.collapsed = !dock.collapsed
                dock.collapsedByUser(dock.collapsed)
            }
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: flip()
        }
    }
}
