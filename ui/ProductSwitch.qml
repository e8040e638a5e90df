import QtQuick

// Shows `checked` as the owner sets it and only asks for the opposite state.
Item {
    id: control

    property bool checked: false
    property string label: ""

    signal toggleRequested(bool nextChecked)

    function requestToggle() {
        if (enabled)
            toggleRequested(!checked)
    }

    ProductTheme { id: theme }

    implicitWidth: label.length > 0 ? caption.implicitWidth + 44 : 32
    implicitHeight: 24
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: requestToggle()
    Accessible.onPressAction: requestToggle()

    Keys.onSpacePressed: requestToggle()
    Keys.onReturnPressed: requestToggle()
    Keys.onEnterPressed: requestToggle()

    Text {
        id: caption
        visible: control.label.length > 0
        width: Math.max(0, control.width - 44)
        anchors.verticalCenter: parent.verticalCenter
        text: control.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: theme.detailSize
        color: theme.ink
    }

    Rectangle {
        id: track
        objectName: "switchTrack"
        width: 30
        height: 17
        radius: theme.switchRadius
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        color: control.checked ? theme.accent : theme.switchOff
        border.width: control.activeFocus ? 2 : 0
        border.color: theme.accent

        Rectangle {
            objectName: "switchKnob"
            width: 13
            height: 13
            radius: theme.switchKnobRadius
            x: control.checked ? 14 : 2
            y: 2
            color: theme.surface
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            control.forceActiveFocus(Qt.MouseFocusReason)
            control.requestToggle()
        }
    }
}
