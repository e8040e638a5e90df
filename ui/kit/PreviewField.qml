import QtQuick

// A single-line text field with a placeholder.
Rectangle {
    id: field

    property alias text: input.text
    property string placeholder: ""
    property alias maximumLength: input.maximumLength

    signal accepted()

    function focusInput() {
        input.forceActiveFocus()
    }

    implicitWidth: 240
    implicitHeight: 40
    radius: ProductTheme.fieldRadius
    color: enabled ? ProductTheme.surface : ProductTheme.fieldDisabled
    border.width: 1
    border.color: input.activeFocus ? ProductTheme.accent : ProductTheme.fieldBorder

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholder

    TextInput {
        id: input
        objectName: "fieldInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        verticalAlignment: TextInput.AlignVCenter
        maximumLength: 1000
        font.pixelSize: ProductTheme.bodySize
        color: ProductTheme.ink
        selectionColor: ProductTheme.selection
        selectedTextColor: ProductTheme.ink
        clip: true
        selectByMouse: true
        activeFocusOnTab: true
        onAccepted: field.accepted()
    }

    ProductText {
        objectName: "fieldPlaceholder"
        textStyle: "bodyMuted"
        visible: input.text.length === 0
        x: 10
        width: Math.max(0, parent.width - 20)
        anchors.verticalCenter: parent.verticalCenter
        text: field.placeholder
        elide: Text.ElideRight
    }
}
