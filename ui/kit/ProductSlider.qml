import QtQuick

// Shows the owner's value, snaps to `step` and only asks for new values.
Item {
    id: control

    property int sourceValue: 100
    property int value: sourceValue
    property int minimum: 0
    property int maximum: 100
    property int step: 5
    property string label: "桌宠大小"

    readonly property real fraction: maximum > minimum
            ? Math.max(0, Math.min(1, (value - minimum) / (maximum - minimum))) : 0

    signal valueRequested(int nextValue)

    function clamp(v) {
        return Math.max(minimum, Math.min(maximum, v))
    }
    function snapped(v) {
        const stride = Math.max(1, step)
        return clamp(minimum + Math.round((v - minimum) / stride) * stride)
    }
    function request(v) {
        if (enabled)
            valueRequested(clamp(v))
    }
    function valueAt(px) {
        const span = Math.max(1, width - 20)
        const stride = Math.max(1, step)
        return clamp(minimum + Math.round((px - 10) / span * (maximum - minimum) / stride) * stride)
    }

    onSourceValueChanged: value = sourceValue
    onValueChanged: {
        if (internal.snapping || !enabled || value === sourceValue)
            return
        const next = snapped(value)
        internal.snapping = true
        value = next
        internal.snapping = false
        valueRequested(next)
    }
    QtObject {
        id: internal
        property bool snapping: false
        // Last value asked for during the current press, so a drag asks once per step.
        property int dragRequested: 0
    }

    implicitWidth: 320
    implicitHeight: 34
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.Slider
    Accessible.name: label
    Accessible.description: value + "%"
    Accessible.onDecreaseAction: request(value - step)
    Accessible.onIncreaseAction: request(value + step)

    Keys.onLeftPressed: request(value - step)
    Keys.onRightPressed: request(value + step)
    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Home) {
            request(minimum)
            event.accepted = true
        } else if (event.key === Qt.Key_End) {
            request(maximum)
            event.accepted = true
        }
    }

    Rectangle {
        id: track
        x: 10
        width: Math.max(0, control.width - 20)
        height: 5
        radius: ProductTheme.trackRadius
        anchors.verticalCenter: parent.verticalCenter
        color: ProductTheme.sliderTrack

        Rectangle {
            width: parent.width * control.fraction
            height: parent.height
            radius: parent.radius
            color: ProductTheme.accent
        }
    }

    Rectangle {
        objectName: "sliderKnob"
        width: 16
        height: 16
        radius: ProductTheme.sliderKnobRadius
        x: 2 + (control.width - 20) * control.fraction
        anchors.verticalCenter: parent.verticalCenter
        color: ProductTheme.surface
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? ProductTheme.accent : ProductTheme.sliderKnobBorder
    }

    MouseArea {
        anchors.fill: parent
        preventStealing: true
        cursorShape: Qt.PointingHandCursor
        onPressed: function(mouse) {
            control.forceActiveFocus(Qt.MouseFocusReason)
            internal.dragRequested = control.valueAt(mouse.x)
            control.request(internal.dragRequested)
        }
        onPositionChanged: function(mouse) {
            const next = control.valueAt(mouse.x)
            if (pressed && next !== internal.dragRequested) {
                internal.dragRequested = next
                control.request(next)
            }
        }
    }
}
