import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Room 1.0
import Mipo.Kit
import Mipo.Models

// The pet in its room by the window; the bar picks how the room follows the day and the weather.
Window {
    id: roomWindow

    objectName: "roomWindow"

    signal configureRoom()

    readonly property var room: Models.localTools ? Models.localTools.room : ({})
    readonly property string roomMode: room && room.mode ? String(room.mode) : ""
    readonly property string roomWeather: room && room.fixedWeather ? String(room.fixedWeather) : ""
    readonly property string roomPhase: room && room.fixedPhase ? String(room.fixedPhase) : ""
    readonly property string roomMotion: room && room.motion ? String(room.motion) : ""
    readonly property bool shown: visible && visibility !== Window.Minimized

    function chooseRoom(mode, weather, phase) {
        if (!Models.localTools)
            return
        Models.localTools.setRoom(mode, weather, phase, roomMotion)
    }

    title: "咪珀 · 窗边小屋"
    width: 480
    height: 760
    minimumWidth: 360
    minimumHeight: 600
    maximumWidth: 720
    maximumHeight: 1100
    color: ProductTheme.roomSky
    visible: false

    RoomBackdrop {
        id: backdrop
        objectName: "roomBackdrop"
        anchors.fill: parent
        source: Models.previewApp
        active: roomWindow.shown && !Models.uiCheckMode
        atmosphere: Models.localTools && Models.localTools.atmosphere ? Models.localTools.atmosphere : ({})
        reduceMotion: Models.previewPreferences ? Models.previewPreferences.reduceMotion : true
    }

    PetSprite {
        id: pet
        objectName: "roomPetSprite"
        readonly property real side: Math.min(roomWindow.width * 0.58, 300)
        width: side
        height: side
        x: roomWindow.width * 0.15
        y: roomWindow.height * 0.69 - side * 0.58
        visible: roomWindow.visible && backdrop.ready
        // A closed room takes no frames: each new frame would still cost its alpha mask.
        controller: roomWindow.shown && Models.previewApp ? Models.previewApp.player : null
    }

    Rectangle {
        id: bar
        objectName: "roomBar"
        width: parent.width
        height: barContent.height + 24
        color: ProductTheme.roomCardFill

        Column {
            id: barContent
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8

            Text {
                text: "窗边小屋"
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.windowTitleSize
                font.bold: true
                color: ProductTheme.ink
            }

            Flow {
                width: parent.width
                spacing: 6

                PreviewButton {
                    objectName: "roomFollowDaylight"
                    enabled: !!Models.localTools
                    label: "跟随昼夜"
                    selected: roomWindow.roomMode === "daylight"
                    onActivated: roomWindow.chooseRoom("daylight", roomWindow.roomWeather, roomWindow.roomPhase)
                }
                PreviewButton {
                    objectName: "roomFixedClear"
                    enabled: !!Models.localTools
                    label: "固定晴天"
                    selected: roomWindow.roomMode === "fixed" && roomWindow.roomWeather === "clear"
                    onActivated: roomWindow.chooseRoom("fixed", "clear", "day")
                }
                PreviewButton {
                    objectName: "roomFixedRainNight"
                    enabled: !!Models.localTools
                    label: "固定雨夜"
                    selected: roomWindow.roomMode === "fixed" && roomWindow.roomWeather === "rain"
                    onActivated: roomWindow.chooseRoom("fixed", "rain", "night")
                }
                PreviewButton {
                    objectName: "roomMoreAtmosphere"
                    enabled: !!Models.localTools
                    label: "更多氛围"
                    onActivated: roomWindow.configureRoom()
                }
            }
        }
    }

    Rectangle {
        objectName: "roomStatusCard"
        visible: !backdrop.ready
        anchors.centerIn: parent
        width: parent.width - 50
        height: statusText.height + 32
        radius: ProductTheme.stripRadius
        color: ProductTheme.roomCardFill

        ProductText {
            id: statusText
            objectName: "roomStatusText"
            textStyle: "label"
            x: 16
            y: 16
            width: parent.width - 32
            text: backdrop.status.length > 0 ? backdrop.status : "小屋还在收拾，稍等一下。"
            wrapMode: Text.Wrap
        }
    }
}
