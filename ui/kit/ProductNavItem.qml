import QtQuick

// A side-bar entry: icon over label, or a lone icon when it has no label.
Item {
    id: control

    property string label: ""
    property string accessibleLabel: label
    property string iconName: "home"
    property bool selected: false

    signal activated()

    function activate() {
        if (enabled)
            activated()
    }

    readonly property color foreground: selected ? ProductTheme.accent : ProductTheme.muted

    implicitWidth: 100
    implicitHeight: 70
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.onPressAction: activate()

    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    Rectangle {
        id: plate
        objectName: "navPlate"
        width: 68
        height: Math.min(60, control.height)
        anchors.centerIn: parent
        radius: ProductTheme.navRadius
        color: control.selected ? ProductTheme.accentSoft
             : mouse.pressed ? ProductTheme.softButtonPressed
             : mouse.containsMouse ? ProductTheme.softButton
             : "transparent"
        border.width: control.activeFocus ? 1.5 : 0
        border.color: ProductTheme.accent

        ProductIcon {
            readonly property bool withLabel: control.label.length > 0
            name: control.iconName
            color: control.foreground
            width: withLabel ? 21 : 18
            height: width
            x: (plate.width - width) / 2
            y: withLabel ? 7 : (plate.height - height) / 2
        }

        Text {
            visible: control.label.length > 0
            y: 39
            width: plate.width
            horizontalAlignment: Text.AlignHCenter
            text: control.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: ProductTheme.captionSize
            font.weight: Font.Medium
            color: control.foreground
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            control.forceActiveFocus(Qt.MouseFocusReason)
            control.activate()
        }
    }
}
