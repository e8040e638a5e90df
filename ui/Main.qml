import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0

Window {
    id: root
    objectName: "settingsWindow"

    property alias petSurface: petWindow
    property alias petSpriteItem: petSprite
    property alias visitorSurface: visitorWindows.surface
    property alias visitorSpriteItem: visitorWindows.sprite
    property alias roomSurface: roomWindow

    property string page: "home"
    readonly property bool dashboardPresented: visible && visibility !== Window.Minimized && page === "home"
    property string reminderPreview: ""
    property string petFeedback: ""
    property string lastPetFeedback: ""

    property var preferences: previewPreferences
    property var player: previewApp ? previewApp.player : null
    readonly property bool settingsAvailable: preferences ? preferences.healthy : false
    readonly property int petScale: preferences ? preferences.scalePercent : 100
    readonly property bool soundOn: preferences ? preferences.soundEnabled : true
    readonly property bool gentleMotion: preferences ? preferences.reduceMotion : false

    readonly property var pageTitles: ({
        "home": "陪伴", "shortcuts": "快捷方式", "clipboard": "刚才复制的，还在这里。",
        "messages": "好友互动", "development": "咪珀的节奏", "computer": "让咪珀帮一点小忙。",
        "settings": "舒服一点，刚刚好。", "schedule": "安排今天的节奏。", "room": "窗边小屋的天气。"
    })
    readonly property var pageSubtitles: ({
        "clipboard": "只记录开启后的纯文本，最多 50 条；保存在内存，退出即清空。",
        "messages": "让咪珀，把惦记送到朋友身边。",
        "development": "摸摸、一起玩、歇一会儿，慢慢养成相处的习惯。离开多久都没关系。"
    })
    readonly property var navigationEntries: [
        { page: "home", label: "陪伴", icon: "home" },
        { page: "breathing", label: "呼吸", icon: "breathing" },
        { page: "shortcuts", label: "快捷方式", icon: "shortcuts" },
        { page: "clipboard", label: "剪贴板", icon: "clipboard" },
        { page: "messages", label: "好友互动", icon: "messages" },
        { page: "development", label: "养成", icon: "development" },
        { page: "computer", label: "电脑能力", icon: "computer" },
        { page: "settings", label: "设置", icon: "settings" }
    ]

    width: Math.max(900, Math.min(1020, Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(700, Screen.desktopAvailableHeight - 80))
    minimumWidth: 900
    minimumHeight: 640
    visible: !uiCheckMode
    title: Qt.application.displayName
    color: "#fbf9f4"

    function navigate(destination) {
        page = destination
        content.contentY = 0
        root.show()
        root.raise()
        root.requestActivate()
    }

    function showBreathing() {
        // The breathing window arrives with the pet life.
    }

    function previewReminder(kind) {
        reminderPreview = kind
        reminderPreviewTimer.restart()
    }

    onDashboardPresentedChanged: {
        if (previewApp)
            previewApp.setDashboardActive(dashboardPresented)
    }
    Component.onCompleted: {
        if (previewApp)
            previewApp.setDashboardActive(dashboardPresented)
    }

    onClosing: function(close) {
        if (trayAvailable) {
            close.accepted = false
            root.hide()
        }
    }

    Timer {
        id: reminderPreviewTimer
        interval: 15000
        onTriggered: root.reminderPreview = ""
    }

    Rectangle {
        id: sideBar
        objectName: "businessNavigation"
        width: 100
        height: root.height
        color: "#fbf9f4"

        Flickable {
            anchors.fill: parent
            anchors.topMargin: 20
            anchors.bottomMargin: 68
            contentHeight: navColumn.height
            clip: true

            Column {
                id: navColumn
                width: parent.width
                spacing: 6

                Repeater {
                    model: root.navigationEntries
                    delegate: Rectangle {
                        required property var modelData
                        readonly property bool selected: root.page === modelData.page
                                || (modelData.page === "settings" && (root.page === "room" || root.page === "schedule"))
                        width: 84
                        height: 52
                        x: 8
                        radius: 14
                        color: selected ? "#efe8da" : (navMouse.containsMouse ? "#f4efe4" : "transparent")
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label

                        Text {
                            anchors.centerIn: parent
                            text: modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: selected ? Font.DemiBold : Font.Normal
                            color: selected ? "#33363b" : "#6f685c"
                        }
                        MouseArea {
                            id: navMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                if (modelData.page === "breathing")
                                    root.showBreathing()
                                else
                                    root.navigate(modelData.page)
                            }
                        }
                    }
                }
            }
        }
    }

    Flickable {
        id: content
        objectName: "settingsContent"
        anchors.fill: parent
        readonly property bool homePage: root.page === "home"
        anchors.leftMargin: homePage ? 130 : 136
        anchors.rightMargin: homePage ? 30 : 36
        anchors.topMargin: homePage ? 22 : 36
        anchors.bottomMargin: homePage ? 22 : 36
        contentWidth: width
        contentHeight: contentColumn.height
        clip: true

        Column {
            id: contentColumn
            width: content.width
            spacing: 22

            Text {
                visible: root.page !== "home" && root.page !== "shortcuts"
                width: parent.width
                text: root.pageTitles[root.page] || ""
                textFormat: Text.PlainText
                font.pixelSize: 27
                font.weight: Font.DemiBold
                color: "#33363b"
                wrapMode: Text.Wrap
            }
            Text {
                readonly property string subtitle: root.pageSubtitles[root.page] || ""
                visible: subtitle.length > 0 && root.page !== "home" && root.page !== "shortcuts"
                width: parent.width
                text: subtitle
                textFormat: Text.PlainText
                font.pixelSize: root.page === "messages" ? 13 : 12
                color: "#857d6e"
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "resourceErrorMessage"
                readonly property string message: previewApp ? previewApp.resourceMessage : ""
                visible: message.length > 0
                width: parent.width
                text: message
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#a44638"
                wrapMode: Text.Wrap
            }
            Text {
                readonly property string message: desktopActions ? desktopActions.status : ""
                visible: message.length > 0
                width: parent.width
                text: message
                textFormat: Text.PlainText
                color: "#a44638"
                wrapMode: Text.Wrap
            }
        }
    }

    Window {
        id: petWindow
        objectName: "petWindow"

        property int previousHeight: height
        property bool completed: false

        width: Math.floor(254 * root.petScale / 100 + 0.5)
        height: width
        color: "transparent"
        flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        visible: false
        title: applicationPetWindowTitle

        onWidthChanged: {
            if (!completed)
                return
            x = Math.max(Screen.virtualX + 8, Math.min(x, Screen.virtualX + Screen.desktopAvailableWidth - width - 8))
        }
        onHeightChanged: {
            if (completed)
                y = Math.max(Screen.virtualY + 8,
                             Math.min(y + previousHeight - height,
                                      Screen.virtualY + Screen.desktopAvailableHeight - height - 8))
            previousHeight = height
        }
        Component.onCompleted: completed = true

        PetSprite {
            id: petSprite
            objectName: "petSprite"
            anchors.fill: parent
            controller: root.player
        }

        MouseArea {
            id: petMouse
            property point pressPoint: Qt.point(0, 0)
            property string pressGeneration: ""
            property bool touchCandidate: false

            function movedTooFar(mouse) {
                const global = petMouse.mapToGlobal(mouse.x, mouse.y)
                return Math.abs(global.x - pressPoint.x) + Math.abs(global.y - pressPoint.y) > 6
            }

            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: function(mouse) {
                if (!petWindowController || !petWindowController.acceptsPress(mouse.x, mouse.y)) {
                    mouse.accepted = false
                    return
                }
                if (mouse.button === Qt.RightButton) {
                    root.show()
                    root.raise()
                    root.requestActivate()
                    return
                }
                pressPoint = petMouse.mapToGlobal(mouse.x, mouse.y)
                pressGeneration = localBusiness ? String(localBusiness.generation) : ""
                touchCandidate = true
                if (!petWindowController.beginDrag())
                    touchCandidate = false
            }
            onPositionChanged: function(mouse) {
                if (movedTooFar(mouse))
                    touchCandidate = false
                if (petWindowController)
                    petWindowController.updateDrag()
            }
            onReleased: function(mouse) {
                if (movedTooFar(mouse))
                    touchCandidate = false
                if (petWindowController)
                    petWindowController.endDrag()
                if (mouse.button === Qt.LeftButton && touchCandidate && localBusiness
                        && String(localBusiness.generation) === pressGeneration)
                    localBusiness.touch()
                touchCandidate = false
            }
            onCanceled: {
                touchCandidate = false
                if (petWindowController)
                    petWindowController.endDrag()
            }
        }
    }

    VisitorWindows {
        id: visitorWindows
        anchorX: petWindow.x
        anchorY: petWindow.y
        petSize: petWindow.width
    }

    Window {
        id: roomWindow
        objectName: "roomWindow"
        title: "窗边小屋"
        width: 720
        height: 480
        visible: false
        color: "#fbf9f4"
    }
}
