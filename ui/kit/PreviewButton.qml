import QtQuick

// The kit's button: primary, plain, selected or text-only, with an optional icon.
Rectangle {
    id: control

    property string label: ""
    property string iconName: ""
    property bool selected: false
    property bool primary: false
    property bool textOnly: false
    property bool alignLeft: false
    property color textColor: primary ? ProductTheme.surface : (selected || textOnly) ? ProductTheme.accent : ProductTheme.ink
    property int fontSize: primary ? 13 : 12
    readonly property bool hovered: mouse.containsMouse

    signal activated()

    function activate() {
        if (enabled)
            activated()
    }

    readonly property bool hasIcon: iconName.length > 0
    readonly property bool hasLabel: label.length > 0

    implicitWidth: Math.max(32, caption.implicitWidth + (hasIcon ? 22 : 0)
                                + (primary ? 36 : textOnly ? 0 : 26))
    implicitHeight: primary ? 40 : 32
    radius: primary ? ProductTheme.buttonRadius : ProductTheme.fieldRadius
    color: primary ? (mouse.pressed ? ProductTheme.accentPressed : ProductTheme.accent)
         : textOnly ? "transparent"
         : mouse.pressed ? ProductTheme.softButtonPressed
         : selected ? ProductTheme.accentSoft
         : ProductTheme.softButton
    border.width: 1.5
    border.color: activeFocus ? ProductTheme.accent : "transparent"
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activate()

    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    Row {
        id: group
        readonly property real available: control.textOnly ? control.width : control.width - 16
        x: control.alignLeft ? (control.textOnly ? 0 : 13) : (control.width - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        spacing: control.hasIcon && control.hasLabel ? 6 : 0

        ProductIcon {
            visible: control.hasIcon
            width: visible ? 16 : 0
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            color: control.textColor
        }

        Text {
            id: caption
            visible: control.hasLabel
            width: Math.max(0, Math.min(implicitWidth, group.available - (control.hasIcon ? 22 : 0)))
            anchors.verticalCenter: parent.verticalCenter
            text: control.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: control.fontSize
            font.weight: control.primary ? Font.DemiBold : Font.Medium
            color: control.textColor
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
