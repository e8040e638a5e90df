pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// Settings page: the rhythm of the water and movement reminders.
ProductPaper {
    id: card
    property PreviewPreferences preferences: null
    property bool settingsAvailable: false

    ProductText {
        textStyle: "title"
        text: "提醒节奏"
    }
    Repeater {
        model: [{ kind: "water", label: "喝水提醒" }, { kind: "movement", label: "起身活动" }]
        delegate: Row {
            id: reminderRow
            required property var modelData
            readonly property bool water: modelData.kind === "water"
            readonly property int minutes: {
                if (!card.preferences)
                    return 45
                const value = Number(water ? card.preferences.waterMinutes : card.preferences.movementMinutes)
                return isFinite(value) ? value : 45
            }
            readonly property bool isOn: card.preferences
                    ? (water ? card.preferences.waterEnabled !== false : card.preferences.movementEnabled !== false)
                    : true

            function setMinutes(value) {
                if (!card.preferences)
                    return
                if (water)
                    card.preferences.waterMinutes = value
                else
                    card.preferences.movementMinutes = value
            }

            objectName: "reminderRow-" + modelData.kind
            spacing: 8

            ProductText {
                textStyle: "body"
                width: 96
                anchors.verticalCenter: parent.verticalCenter
                text: reminderRow.modelData.label
            }
            PreviewButton {
                objectName: "reminderLess-" + reminderRow.modelData.kind
                width: 32
                label: "−"
                enabled: card.settingsAvailable && !!card.preferences
                         && reminderRow.minutes > card.preferences.shortestMinutes
                onActivated: reminderRow.setMinutes(Math.max(card.preferences.shortestMinutes, reminderRow.minutes - 5))
            }
            ProductText {
                textStyle: "body"
                width: 56
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: reminderRow.minutes + " 分"
            }
            PreviewButton {
                objectName: "reminderMore-" + reminderRow.modelData.kind
                width: 32
                label: "+"
                enabled: !!card.preferences && reminderRow.minutes < card.preferences.longestMinutes
                onActivated: reminderRow.setMinutes(Math.min(card.preferences.longestMinutes, reminderRow.minutes + 5))
            }
            PreviewButton {
                objectName: "reminderEnabled-" + reminderRow.modelData.kind
                width: 72
                label: reminderRow.isOn ? "已开启" : "已关闭"
                selected: reminderRow.isOn
                onActivated: {
                    if (!card.preferences)
                        return
                    if (reminderRow.water)
                        card.preferences.waterEnabled = !reminderRow.isOn
                    else
                        card.preferences.movementEnabled = !reminderRow.isOn
                }
            }
        }
    }
    PreviewButton {
        objectName: "settingsReminderPause"
        label: Models.localReminders && Models.localReminders.paused ? "恢复提醒" : "暂停提醒"
        enabled: !!Models.localReminders
        onActivated: Models.localReminders.paused = !Models.localReminders.paused
    }
    ProductText {
        textStyle: "detail"
        // The countdown is read only while the window shows it, so a hidden window does no text layout.
        readonly property bool shown: Models.localReminders !== null && Window.window !== null && Window.window.visible
        width: parent.width
        text: "喝水 " + (shown ? Models.localReminders.waterText : "--:--")
              + " · 活动 " + (shown ? Models.localReminders.movementText : "--:--")
        wrapMode: Text.Wrap
    }
}
