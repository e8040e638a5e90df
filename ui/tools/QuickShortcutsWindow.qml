pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Models

// The small launcher beside the pet: the first six pinned shortcuts, one step away.
Window {
    id: launcher
    objectName: "quickShortcutsWindow"

    property real anchorX: 0
    property real anchorY: 0
    property real petSize: 360
    readonly property var entries: {
        const list = Models.localTools && Models.localTools.shortcuts ? Models.localTools.shortcuts : []
        return list.filter(function(entry) { return entry.pinned === true }).slice(0, 6)
    }

    // The tools' text when the system could not open the shortcut chosen; cleared when the window hides.
    property string openFailure: ""

    signal configureRequested()

    function present() {
        launcher.show()
        launcher.raise()
        launcher.requestActivate()
    }

    title: "快捷入口"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: ProductTheme.clear
    visible: false
    width: 320
    height: body.height + 32
    x: Math.max(Screen.virtualX + 8,
                Math.min(anchorX - width - 76, Screen.virtualX + Screen.desktopAvailableWidth - width - 8))
    y: Math.max(Screen.virtualY + 8,
                Math.min(anchorY + petSize / 2 - height / 2, Screen.virtualY + Screen.desktopAvailableHeight - height - 8))

    onClosing: function(close) {
        close.accepted = false
        launcher.hide()
    }
    onVisibleChanged: {
        if (!visible)
            openFailure = ""
    }

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            launcher.hide()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: ProductTheme.canvas
        border.width: 1
        // Without a compositor only opaque pixels show: the faint rim is laid over the card's colour.
        border.color: DesktopCompositor.active ? ProductTheme.drawerBorder : Qt.tint(ProductTheme.canvas, ProductTheme.drawerBorder)
        focus: true
        Keys.onEscapePressed: launcher.hide()

        Column {
            id: body
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            Item {
                width: parent.width
                height: 32

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "常用的，一步就到"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: ProductTheme.ink
                }
                PreviewButton {
                    objectName: "quickShortcutsClose"
                    anchors.right: parent.right
                    width: 32
                    label: "×"
                    Accessible.name: "关闭快捷入口"
                    onActivated: launcher.hide()
                }
            }
            ProductText {
                objectName: "quickShortcutsEmpty"
                textStyle: "bodyMuted"
                visible: launcher.entries.length === 0
                width: parent.width
                text: "把常用网页、软件或文件放在这里。"
                wrapMode: Text.Wrap
            }
            Repeater {
                model: launcher.entries
                delegate: PreviewButton {
                    required property var modelData
                    required property int index
                    objectName: "quickShortcut-" + index
                    width: body.width
                    alignLeft: true
                    label: String(modelData.name)
                    enabled: !!modelData.target && String(modelData.target).length > 0
                    onActivated: {
                        if (Models.localTools.openShortcut(String(modelData.id)))
                            launcher.hide()
                        else
                            launcher.openFailure = String(Models.localTools.status || "")
                    }
                }
            }
            ProductText {
                objectName: "quickShortcutsFailure"
                visible: launcher.openFailure.length > 0
                width: body.width
                textStyle: "caption"
                color: ProductTheme.warning
                text: launcher.openFailure
                wrapMode: Text.Wrap
            }
            PreviewButton {
                objectName: "quickShortcutsConfigure"
                width: body.width
                textOnly: true
                label: "管理快捷入口"
                onActivated: {
                    launcher.hide()
                    launcher.configureRequested()
                }
            }
        }
    }
}
