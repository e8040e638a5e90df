pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit

// The room page's atmosphere: how the room follows the day, a fixed look or the weather of a city,
// with a preview of the look it has now.
ProductPaper {
    id: card

    property var tools: null
    // Once 更新天气 was pressed the tools' status tells how the request went (sent, refused, answered).
    property bool weatherAsked: false

    readonly property var room: tools && tools.room ? tools.room : ({})
    readonly property var atmosphere: tools && tools.atmosphere ? tools.atmosphere : ({})
    readonly property string roomMode: room.mode ? String(room.mode) : ""
    // The room's settings with their labels, as the tools model names them.
    readonly property var choices: tools && tools.roomChoices ? tools.roomChoices : ({})
    readonly property var phaseCaptions: choices.phaseCaptions || ({})
    readonly property var weatherCaptions: choices.weatherCaptions || ({})
    readonly property var cityPresets: [
        { name: "北京", latitude: 39.9, longitude: 116.4 }, { name: "上海", latitude: 31.2, longitude: 121.5 },
        { name: "广州", latitude: 23.1, longitude: 113.3 }, { name: "深圳", latitude: 22.5, longitude: 114.1 },
        { name: "杭州", latitude: 30.3, longitude: 120.2 }, { name: "成都", latitude: 30.7, longitude: 104.1 }
    ]

    spacing: 12

    // Sets one key of the room and passes the current values of the others.
    function roomChange(key, value) {
        const next = {
            mode: room.mode ? String(room.mode) : "",
            fixedWeather: room.fixedWeather ? String(room.fixedWeather) : "",
            fixedPhase: room.fixedPhase ? String(room.fixedPhase) : "",
            motion: room.motion ? String(room.motion) : ""
        }
        next[key] = value
        tools.setRoom(next.mode, next.fixedWeather, next.fixedPhase, next.motion)
    }

    function fillCityFields() {
        const location = room.location
        cityField.text = location && location.name !== undefined ? String(location.name) : ""
        latitudeField.text = location && location.latitude !== undefined ? String(location.latitude) : ""
        longitudeField.text = location && location.longitude !== undefined ? String(location.longitude) : ""
    }

    function chooseCity(city) {
        cityField.text = city.name
        latitudeField.text = String(city.latitude)
        longitudeField.text = String(city.longitude)
        tools.setWeatherLocation(city.name, city.latitude, city.longitude)
    }

    function resetSession() {
        weatherAsked = false
        fillCityFields()
    }

    Component.onCompleted: fillCityFields()

    ProductText {
        textStyle: "title"
        text: "房间氛围"
    }
    Flow {
        width: parent.width
        spacing: 6

        Repeater {
            model: card.choices.modes || []
            delegate: PreviewButton {
                required property var modelData
                objectName: "roomMode-" + modelData.value
                label: modelData.label
                selected: card.roomMode === modelData.value
                onActivated: card.roomChange("mode", modelData.value)
            }
        }
    }
    Flow {
        visible: card.roomMode === "fixed"
        width: parent.width
        spacing: 6

        Repeater {
            model: card.choices.phases || []
            delegate: PreviewButton {
                required property var modelData
                objectName: "roomPhase-" + modelData.value
                label: modelData.label
                selected: card.room.fixedPhase === modelData.value
                onActivated: card.roomChange("fixedPhase", modelData.value)
            }
        }
    }
    Flow {
        visible: card.roomMode === "fixed"
        width: parent.width
        spacing: 6

        Repeater {
            model: card.choices.weathers || []
            delegate: PreviewButton {
                required property var modelData
                objectName: "roomWeather-" + modelData.value
                label: modelData.label
                selected: card.room.fixedWeather === modelData.value
                onActivated: card.roomChange("fixedWeather", modelData.value)
            }
        }
    }
    Flow {
        width: parent.width
        spacing: 6

        Repeater {
            model: card.choices.motions || []
            delegate: PreviewButton {
                required property var modelData
                objectName: "roomMotion-" + modelData.value
                label: modelData.label
                selected: card.room.motion === modelData.value
                onActivated: card.roomChange("motion", modelData.value)
            }
        }
    }
    Rectangle {
        objectName: "roomPreview"
        readonly property string phase: card.atmosphere.phase ? String(card.atmosphere.phase) : ""
        width: parent.width
        height: 56
        radius: ProductTheme.tileRadius
        color: phase === "night" ? ProductTheme.roomPreviewNight : phase === "dusk" ? ProductTheme.roomPreviewDusk : ProductTheme.roomPreviewDay

        Text {
            objectName: "roomPreviewText"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            text: (card.phaseCaptions[parent.phase] || "") + " · "
                  + (card.weatherCaptions[card.atmosphere.weather] || "")
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.labelSize
            font.weight: Font.DemiBold
            color: parent.phase === "night" ? ProductTheme.roomPreviewNightText : ProductTheme.ink
        }
    }
    Column {
        objectName: "roomWeatherSettings"
        visible: card.roomMode === "weather"
        width: parent.width
        spacing: 10

        ProductText {
            textStyle: "detail"
            width: parent.width
            text: "填写城市的大致坐标，或使用下面的常用城市。仅保存到 0.1 度；天气不可用时保持本地昼夜。"
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: 6

            Repeater {
                model: card.cityPresets
                delegate: PreviewButton {
                    required property var modelData
                    objectName: "roomCity-" + modelData.name
                    label: modelData.name
                    onActivated: card.chooseCity(modelData)
                }
            }
        }
        Row {
            spacing: 8

            PreviewField {
                id: cityField
                objectName: "roomCityField"
                width: 160
                placeholder: "城市"
                maximumLength: 60
            }
            PreviewField {
                id: latitudeField
                objectName: "roomLatitudeField"
                width: 100
                placeholder: "纬度"
            }
            PreviewField {
                id: longitudeField
                objectName: "roomLongitudeField"
                width: 100
                placeholder: "经度"
            }
        }
        Row {
            spacing: 8

            PreviewButton {
                objectName: "roomSaveCity"
                label: "保存城市"
                enabled: cityField.text.trim().length > 0 && latitudeField.text.trim().length > 0
                         && longitudeField.text.trim().length > 0
                onActivated: card.tools.setWeatherLocation(cityField.text, Number(latitudeField.text),
                                                            Number(longitudeField.text))
            }
            PreviewButton {
                objectName: "roomUpdateWeather"
                primary: true
                label: card.room.busy === true ? "更新中…" : "更新天气"
                enabled: card.room.networkAvailable === true && card.room.busy !== true
                onActivated: {
                    card.weatherAsked = true
                    card.tools.requestWeather()
                }
            }
        }
        ProductText {
            objectName: "roomWeatherStatus"
            textStyle: "detail"
            visible: card.weatherAsked && text.length > 0
            width: parent.width
            text: card.tools && card.tools.status ? String(card.tools.status) : ""
            wrapMode: Text.Wrap
        }
        ProductText {
            objectName: "roomWeatherUnavailable"
            textStyle: "detail"
            visible: card.room.networkAvailable !== true
            width: parent.width
            text: "天气服务暂不可用，本地房间仍可使用。"
            wrapMode: Text.Wrap
        }
    }
}
