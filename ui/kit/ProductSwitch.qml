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

    ProductText {
        id: caption
        textStyle: "detailInk"
        visible: control.label.length > 0
        width: Math.max(0, control.width - 44)
        anchors.verticalCenter: parent.verticalCenter
        text: control.label
        elide: Text.ElideRight
    }

    Rectangle {
        id: track
        objectName: "switchTrack"
        width: 30
        height: 17
        radius: ProductTheme.switchRadius
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        color: control.checked ? ProductTheme.accent : ProductTheme.switchOff
        border.width: control.activeFocus ? 2 : 0
        border.color: ProductTheme.accent

        Rectangle {
            objectName: "switchKnob"
            width: 13
            height: 13
            radius: ProductTheme.switchKnobRadius
            x: control.checked ? 14 : 2
            y: 2
            color: ProductTheme.surface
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
