pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Mipo.Kit
import Mipo.Models

// One care reminder on the home page: its switch, countdown and interval, and a way to try its bubble.
Rectangle {
    id: card

    property bool water: true

    signal previewRequested(string kind)

    readonly property string kind: water ? "water" : "movement"
    readonly property bool preferencesUsable: !!Models.previewPreferences && Models.previewPreferences.healthy === true
    readonly property bool isOn: Models.previewPreferences
            ? (water ? Models.previewPreferences.waterEnabled === true : Models.previewPreferences.movementEnabled === true) : false
    readonly property int minutes: {
        if (!Models.previewPreferences)
            return 45
        const value = Number(water ? Models.previewPreferences.waterMinutes : Models.previewPreferences.movementMinutes)
        return isFinite(value) ? value : 45
    }
    readonly property var choices: {
        const list = [1, 15, 30, 45, 60, 90]
        if (list.indexOf(minutes) < 0)
            list.push(minutes)
        list.sort(function(a, b) { return a - b })
        return list
    }
    readonly property bool schedulerReady: !!Models.localReminders
    readonly property bool schedulerPaused: schedulerReady && Models.localReminders.paused === true
    readonly property bool pending: schedulerReady && String(Models.localReminders.pendingKind) === kind
    // Read only while shown, so that a hidden window does no text layout every second.
    readonly property string countdown: schedulerReady && visible && Window.window && Window.window.visible
            ? String(water ? Models.localReminders.waterText : Models.localReminders.movementText) : "--:--"

    radius: ProductTheme.paperRadius
    color: ProductTheme.paper
    border.color: ProductTheme.border
    border.width: 1
    implicitHeight: content.height + 34

    Column {
        id: content
        x: 17
        y: 17
        width: card.width - 34
        spacing: 11

        Row {
            width: parent.width
            spacing: 6

            ProductIcon {
                width: 17
                height: 17
                anchors.verticalCenter: parent.verticalCenter
                name: card.water ? "water" : "walk"
                color: card.water ? ProductTheme.water : ProductTheme.movement
            }
            Text {
                width: Math.max(0, parent.width - 61)
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                verticalAlignment: Text.AlignVCenter
                text: card.water ? "喝水提醒" : "站立提醒"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: ProductTheme.bodySize
                font.weight: Font.DemiBold
                color: ProductTheme.ink
            }
            ProductSwitch {
                objectName: card.kind + "ReminderSwitch"
                width: 32
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                checked: card.isOn
                enabled: card.preferencesUsable
                Accessible.name: card.water ? "开启喝水提醒" : "开启站立提醒"
                onToggleRequested: function(next) {
                    if (!Models.previewPreferences)
                        return
                    if (card.water)
                        Models.previewPreferences.waterEnabled = next
                    else
                        Models.previewPreferences.movementEnabled = next
                }
            }
        }

        Row {
            spacing: 6

            Text {
                id: countdownText
                objectName: card.kind + "ReminderCountdown"
                text: card.countdown
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.clockSize
                font.weight: Font.Medium
                color: ProductTheme.ink
            }
            ProductText {
                objectName: card.kind + "ReminderSuffix"
                textStyle: "small"
                visible: card.isOn && card.schedulerReady && !card.schedulerPaused && !card.pending
                anchors.baseline: countdownText.baseline
                text: "后提醒"
            }
        }

        Row {
            width: parent.width
            spacing: 5

            ProductText {
                textStyle: "caption"
                width: 11
                height: 24
                verticalAlignment: Text.AlignVCenter
                text: "每"
            }
            ComboBox {
                id: interval
                objectName: card.kind + "ReminderInterval"
                width: 89
                height: 24
                font.pixelSize: ProductTheme.captionSize
                enabled: card.preferencesUsable
                model: card.choices
                displayText: card.minutes + " 分钟"
                currentIndex: card.choices.indexOf(card.minutes)
                Accessible.name: "提醒间隔"
                onActivated: function(index) {
                    const chosen = card.choices[index]
                    if (!Models.previewPreferences || chosen === undefined)
                        return
                    if (card.water)
                        Models.previewPreferences.waterMinutes = chosen
                    else
                        Models.previewPreferences.movementMinutes = chosen
                }

                delegate: ItemDelegate {
                    id: choice
                    required property var modelData
                    required property int index
                    width: interval.width
                    height: 26
                    highlighted: interval.highlightedIndex === index
                    contentItem: Text {
                        text: choice.modelData + " 分钟"
                        textFormat: Text.PlainText
                        font.pixelSize: ProductTheme.captionSize
                        color: ProductTheme.ink
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                contentItem: Text {
                    leftPadding: 8
                    rightPadding: 20
                    text: interval.displayText
                    textFormat: Text.PlainText
                    font.pixelSize: ProductTheme.captionSize
                    color: ProductTheme.ink
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                indicator: ProductIcon {
                    x: interval.width - 17
                    y: 6
                    width: 12
                    height: 12
                    name: "chevrons"
                    color: ProductTheme.muted
                }
                background: Rectangle {
                    radius: ProductTheme.smallRadius
                    color: ProductTheme.border
                    border.width: interval.activeFocus ? 1 : 0
                    border.color: ProductTheme.accent
                }
            }
            Item {
                width: Math.max(0, parent.width - 160)
                height: 1
            }
            PreviewButton {
                objectName: card.kind + "ReminderAction"
                width: 40
                height: 24
                textOnly: true
                fontSize: 11
                label: card.pending ? "完成" : "试一下"
                enabled: card.schedulerReady && !card.schedulerPaused
                onActivated: {
                    if (card.pending)
                        Models.localReminders.complete(card.kind)
                    else
                        card.previewRequested(card.kind)
                }
            }
        }
    }
}
