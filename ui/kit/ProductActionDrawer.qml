pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The launcher of the pet's actions and the popup that lists them by group.
Item {
    id: drawer

    property var actions: []
    property string currentAction: ""
    property bool busy: false
    property string status: ""
    property bool interactionBlocked: false
    property var groupTitles: ({ "dance": "跳舞" })
    readonly property int actionCount: actions ? actions.length : 0
    readonly property bool opened: popup.visible

    signal playRequested(string actionId)
    signal stopRequested()

    readonly property bool usable: enabled && !interactionBlocked && actionCount > 0
    readonly property var sections: buildSections(actions, groupTitles)
    readonly property string statusLine: status.length > 0 ? status : busy ? "正在准备动作…" : ""

    function buildSections(list, titles) {
        const loose = []
        const order = []
        const grouped = ({})
        for (let i = 0; list && i < list.length; ++i) {
            const action = list[i]
            const group = action && action.group ? String(action.group) : ""
            if (group.length === 0) {
                loose.push(action)
                continue
            }
            if (!grouped.hasOwnProperty(group)) {
                grouped[group] = []
                order.push(group)
            }
            grouped[group].push(action)
        }
        const result = []
        if (loose.length > 0)
            result.push({ title: "", actions: loose })
        for (const group of order) {
            const title = titles && titles[group] !== undefined ? String(titles[group]) : group
            result.push({ title: title, actions: grouped[group] })
        }
        return result
    }

    function columnsFor(sectionWidth) {
        return Math.max(1, Math.floor((sectionWidth + 8) / 96))
    }

    function open() {
        const win = drawer.Window.window
        if (!usable || !win)
            return
        const w = Math.min(360, Math.max(240, win.width - 24))
        const h = Math.min(340, Math.max(240, win.height - 24))
        const corner = drawer.mapToItem(null, 0, 0)
        popup.parent = win.contentItem
        popup.width = w
        popup.height = h
        popup.x = Math.max(8, corner.x - w - 12)
        popup.y = Math.max(8, Math.min(corner.y + drawer.height / 2 - h / 2, win.height - h - 8))
        popup.open()
    }
    function close() {
        popup.close()
    }
    function toggle() {
        if (popup.visible)
            close()
        else
            open()
    }

    function closeIfUnusable() {
        if (popup.visible && !(usable && visible))
            close()
    }
    onUsableChanged: closeIfUnusable()
    onVisibleChanged: closeIfUnusable()

    Connections {
        target: drawer.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (!drawer.Window.window.visible)
                drawer.close()
        }
    }

    implicitWidth: 300
    implicitHeight: 42
    opacity: usable ? 1 : 0.45
    activeFocusOnTab: usable

    Accessible.role: Accessible.Button
    Accessible.name: "打开动作抽屉，共 " + actionCount + " 个动作"
    Accessible.onPressAction: if (usable) toggle()

    Keys.onSpacePressed: if (usable) toggle()
    Keys.onReturnPressed: if (usable) toggle()
    Keys.onEnterPressed: if (usable) toggle()

    Rectangle {
        objectName: "drawerLauncher"
        anchors.fill: parent
        radius: ProductTheme.launcherRadius
        color: launcherMouse.pressed ? ProductTheme.accentSoft : ProductTheme.accentFaint
        border.width: drawer.activeFocus ? 1.5 : 0
        border.color: ProductTheme.accent

        ProductIcon {
            x: 14
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            name: "sparkles"
            color: ProductTheme.accent
        }
        Text {
            x: 41
            anchors.verticalCenter: parent.verticalCenter
            text: "动作抽屉"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.detailSize
            font.weight: Font.DemiBold
            color: ProductTheme.accent
        }
        ProductText {
            textStyle: "small"
            anchors.right: chevrons.left
            anchors.rightMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            text: drawer.actionCount
        }
        ProductIcon {
            id: chevrons
            width: 13
            height: 16
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "chevrons"
            color: ProductTheme.accent
        }
    }

    MouseArea {
        id: launcherMouse
        anchors.fill: parent
        enabled: drawer.usable
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            drawer.forceActiveFocus(Qt.MouseFocusReason)
            drawer.toggle()
        }
    }

    component DrawerButton: Rectangle {
        id: button

        property string label: ""
        property string iconName: ""
        property bool tile: false
        property bool plain: false

        signal activated()

        function activate() {
            if (enabled)
                activated()
        }

        radius: tile ? ProductTheme.tileRadius : ProductTheme.fieldRadius
        color: plain ? (buttonMouse.pressed ? ProductTheme.softButtonPressed : "transparent")
             : tile ? (buttonMouse.pressed ? ProductTheme.accentSoft : ProductTheme.tile)
             : (buttonMouse.pressed ? ProductTheme.softButtonPressed : ProductTheme.softButton)
        border.width: activeFocus ? 1.5 : 1
        border.color: activeFocus ? ProductTheme.accent : tile ? ProductTheme.accentFaint : "transparent"
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: activate()
        Keys.onSpacePressed: activate()
        Keys.onReturnPressed: activate()
        Keys.onEnterPressed: activate()

        Text {
            visible: button.iconName.length === 0
            width: Math.max(0, button.width - 16)
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            text: button.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: ProductTheme.detailSize
            font.weight: Font.Medium
            color: button.tile ? ProductTheme.accent : ProductTheme.ink
        }
        ProductIcon {
            visible: button.iconName.length > 0
            width: 15
            height: 15
            anchors.centerIn: parent
            name: button.iconName
            color: ProductTheme.ink
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                button.forceActiveFocus(Qt.MouseFocusReason)
                button.activate()
            }
        }
    }

    Popup {
        id: popup
        objectName: "productActionDrawerPopup"
        modal: true
        dim: false
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            radius: ProductTheme.popupRadius
            color: ProductTheme.canvas
            border.width: 1
            border.color: ProductTheme.drawerBorder
        }

        // Plain children of the popup: an id inside a deferred contentItem would defeat the deferral.
        Item {
            id: sheet
            anchors.fill: parent

            ProductText {
                textStyle: "heading"
                x: 18
                y: 24
                text: "和咪珀玩一会儿"
            }
            DrawerButton {
                objectName: "drawerCloseButton"
                x: sheet.width - 44
                y: 12
                width: 32
                height: 32
                plain: true
                iconName: "close"
                label: "关闭动作抽屉"
                onActivated: popup.close()
            }
            ProductText {
                textStyle: "detail"
                x: 18
                y: 68
                text: "选择一个动作"
            }
            DrawerButton {
                objectName: "drawerStopButton"
                x: sheet.width - 102
                y: 57
                width: 84
                height: 34
                label: "停止表演"
                onActivated: {
                    popup.close()
                    drawer.stopRequested()
                }
            }
            ProductText {
                id: statusText
                objectName: "drawerStatus"
                textStyle: "caption"
                visible: drawer.statusLine.length > 0
                x: 18
                y: 103
                width: sheet.width - 36
                text: drawer.statusLine
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Flickable {
                id: list
                objectName: "drawerList"
                x: 18
                y: statusText.visible ? statusText.y + statusText.height + 12 : 103
                width: sheet.width - 36
                height: Math.max(0, sheet.height - 18 - y)
                contentWidth: width
                contentHeight: sectionColumn.height
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Column {
                    id: sectionColumn
                    width: list.width
                    spacing: 16

                    Repeater {
                        model: drawer.sections
                        delegate: Column {
                            id: section
                            required property var modelData
                            readonly property int columns: drawer.columnsFor(width)
                            readonly property real tileWidth: (width - (columns - 1) * 8) / columns
                            width: sectionColumn.width
                            spacing: 8

                            Text {
                                visible: section.modelData.title.length > 0
                                text: section.modelData.title
                                textFormat: Text.PlainText
                                font.pixelSize: ProductTheme.captionSize
                                font.weight: Font.DemiBold
                                color: ProductTheme.muted
                            }
                            Flow {
                                width: section.width
                                spacing: 8

                                Repeater {
                                    model: section.modelData.actions
                                    delegate: DrawerButton {
                                        required property var modelData
                                        objectName: "drawerTile_" + modelData.id
                                        tile: true
                                        width: section.tileWidth
                                        height: 44
                                        label: modelData.title !== undefined ? String(modelData.title) : String(modelData.id)
                                        onActivated: {
                                            popup.close()
                                            drawer.playRequested(String(modelData.id))
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
