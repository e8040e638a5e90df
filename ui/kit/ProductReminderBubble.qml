pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window

// A speech bubble above the pet on the desktop; it never takes focus and only asks.
Window {
    id: bubble

    property real anchorX: 0
    property real anchorY: 0
    property real petSize: 360
    property bool presentationAllowed: false
    property string kind: ""
    property bool isPreview: false
    property string presentationId: ""
    property string message: kind === "water" ? "喝口水，再慢慢来。"
                           : kind === "movement" ? "坐了一会儿，起来走走吧。" : ""
    property string detail: ""
    property string completeLabel: kind === "water" ? "喝过啦" : "活动过啦"
    property string snoozeLabel: "5 分钟后"
    property bool showActions: kind.length > 0
    // Whether the desktop blends the bubble's film with what lies behind it (a compositor runs).
    property bool blended: true

    signal completeRequested()
    signal snoozeRequested()
    signal dismissRequested()
    signal presented(string reminderKind, bool preview)

    readonly property real bodyHeight: body.height + 32
    // Text widths are rounded up: the window's width is whole pixels and must not wrap a line that fits.
    readonly property real primaryWidth: Math.max(72, Math.ceil(completeMetrics.advanceWidth) + 24)
    readonly property real secondaryWidth: Math.max(72, Math.ceil(snoozeMetrics.advanceWidth) + 24)
    readonly property real actionWidth: showActions ? primaryWidth + secondaryWidth + 8 : 0
    readonly property real contentWidth: Math.max(100, Math.ceil(messageMetrics.advanceWidth) + 36,
                                                  Math.ceil(detailMetrics.advanceWidth) + 36, actionWidth + 36)

    title: "咪珀提醒"
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    // Declared inside the settings window it would become its transient child and vanish with it.
    transientParent: null
    onTransientParentChanged: function(parentWindow) {
        if (parentWindow)
            bubble.transientParent = null
    }
    visible: presentationAllowed && message.length > 0

    width: Math.min(Screen.desktopAvailableWidth - 16, Math.max(400, 130 + petSize), contentWidth)
    height: bodyHeight + 10
    readonly property real placedX: Math.max(Screen.virtualX + 8,
                                             Math.min(anchorX + petSize / 2 - width / 2,
                                                      Screen.virtualX + Screen.desktopAvailableWidth - width - 8))
    readonly property real placedY: Math.max(Screen.virtualY + 8, anchorY - bodyHeight - 12)

    // Placed explicitly each time it opens and whenever the pet moves: a bound position is not applied
    // again when a hidden window is shown, and the window system may have put it elsewhere meanwhile.
    function place() {
        bubble.x = bubble.placedX
        bubble.y = bubble.placedY
    }
    onPlacedXChanged: place()
    onPlacedYChanged: place()
    Component.onCompleted: place()

    QtObject {
        id: report
        property bool done: false
        function reset() {
            done = false
            // A frame must follow even when nothing visible changed, or the report would wait for one.
            if (bubble.visible)
                bubble.update()
        }
    }
    onVisibleChanged: {
        if (visible)
            place()
        report.reset()
    }
    onKindChanged: report.reset()
    onIsPreviewChanged: report.reset()
    onPresentationIdChanged: report.reset()
    // Reported only once a frame with the bubble has really reached the screen.
    onFrameSwapped: {
        if (report.done || !visible || !presentationAllowed)
            return
        report.done = true
        presented(kind, isPreview)
    }

    onClosing: function(close) {
        close.accepted = false
        dismissRequested()
    }

    TextMetrics {
        id: messageMetrics
        font.pixelSize: ProductTheme.bodySize
        font.weight: Font.Medium
        text: bubble.message
    }
    TextMetrics {
        id: detailMetrics
        font.pixelSize: ProductTheme.captionSize
        text: bubble.detail
    }
    TextMetrics {
        id: completeMetrics
        font.pixelSize: ProductTheme.captionSize
        font.weight: Font.Medium
        text: bubble.completeLabel
    }
    TextMetrics {
        id: snoozeMetrics
        font.pixelSize: ProductTheme.captionSize
        font.weight: Font.Medium
        text: bubble.snoozeLabel
    }

    component BubbleButton: SoapFilmSurface {
        id: button
        blended: bubble.blended

        property string label: ""

        signal activated()

        height: 27
        opacity: buttonMouse.pressed ? 0.8 : 1

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: activated()

        Text {
            anchors.centerIn: parent
            text: button.label
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.captionSize
            font.weight: Font.Medium
            color: ProductTheme.ink
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.activated()
        }
    }

    SoapFilmSurface {
        objectName: "reminderSurface"
        anchors.fill: parent
        tail: true
        blended: bubble.blended
    }

    MouseArea {
        objectName: "reminderDismissArea"
        x: 0
        y: 0
        width: parent.width
        height: bubble.bodyHeight
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: "关闭提醒"
        Accessible.onPressAction: bubble.dismissRequested()
        onClicked: bubble.dismissRequested()
    }

    Column {
        id: body
        x: 18
        y: 16
        width: bubble.width - 36
        spacing: 8

        Text {
            objectName: "reminderMessage"
            width: parent.width
            height: implicitHeight + (lineCount > 1 ? messageFont.height : 2)
            text: bubble.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: ProductTheme.bodySize
            font.weight: Font.Medium
            lineHeightMode: Text.FixedHeight
            lineHeight: messageFont.height + 3
            color: ProductTheme.ink

            FontMetrics {
                id: messageFont
                font.pixelSize: ProductTheme.bodySize
                font.weight: Font.Medium
            }
        }
        Text {
            objectName: "reminderDetail"
            visible: bubble.detail.length > 0
            width: parent.width
            height: implicitHeight + (lineCount > 1 ? detailFont.height : 2)
            text: bubble.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: ProductTheme.captionSize
            lineHeightMode: Text.FixedHeight
            lineHeight: detailFont.height + 3
            color: ProductTheme.inkSoft

            FontMetrics {
                id: detailFont
                font.pixelSize: ProductTheme.captionSize
            }
        }
        Item {
            visible: bubble.showActions
            width: actionRow.width
            height: actionRow.height + 4

            Row {
                id: actionRow
                y: 4
                spacing: 8

                BubbleButton {
                    objectName: "reminderCompleteButton"
                    width: bubble.primaryWidth
                    label: bubble.completeLabel
                    onActivated: bubble.completeRequested()
                }
                BubbleButton {
                    objectName: "reminderSnoozeButton"
                    width: bubble.secondaryWidth
                    label: bubble.snoozeLabel
                    onActivated: bubble.snoozeRequested()
                }
            }
        }
    }
}
