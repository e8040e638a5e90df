pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit
import Mipo.Models

// Edits the weekly work plan, its weekday and date exceptions, and the off-work reminder times.
Column {
    id: editor

    readonly property var routine: Models.localBusiness && Models.localBusiness.routine ? Models.localBusiness.routine : ({})
    readonly property var plan: routine.workPlan ? routine.workPlan : ({ periods: [], weekdays: [2, 3, 4, 5, 6] })
    readonly property var offWorkTimes: routine.offWorkTimes ? routine.offWorkTimes : []
    readonly property string scope: scopeField.text
    readonly property var scopePeriods: periodsIn(plan, scope)
    readonly property var weekdayNames: ["日", "一", "二", "三", "四", "五", "六"]
    property string error: ""
    property string lastGeneration: ""

    function copy(value) {
        return JSON.parse(JSON.stringify(value === undefined ? null : value))
    }
    function minutesOf(text) {
        const match = /^(\d\d):(\d\d)$/.exec(text)
        if (!match)
            return -1
        const hour = Number(match[1])
        const minute = Number(match[2])
        return hour < 24 && minute < 60 ? hour * 60 + minute : -1
    }
    function textOf(minutes) {
        const hour = Math.floor(minutes / 60)
        const minute = minutes % 60
        return (hour < 10 ? "0" : "") + hour + ":" + (minute < 10 ? "0" : "") + minute
    }
    function newId() {
        const hex = "0123456789abcdef"
        let text = ""
        for (let i = 0; i < 32; ++i) {
            let digit = Math.floor(Math.random() * 16)
            if (i === 12)
                digit = 4
            else if (i === 16)
                digit = 8 + (digit % 4)
            text += hex[digit]
            if (i === 7 || i === 11 || i === 15 || i === 19)
                text += "-"
        }
        return text
    }
    function isWeekdayScope(text) {
        return /^[1-7]$/.test(text)
    }
    function periodsIn(workPlan, scopeText) {
        let list
        if (scopeText.length === 0)
            list = workPlan.periods
        else if (isWeekdayScope(scopeText))
            list = workPlan.weeklyOverrides ? workPlan.weeklyOverrides[scopeText] : undefined
        else
            list = workPlan.dateOverrides ? workPlan.dateOverrides[scopeText] : undefined
        return list ? list : []
    }
    function savePlan(next, failure) {
        if (!Models.localBusiness)
            return false
        error = ""
        if (Models.localBusiness.setWorkPlan(next))
            return true
        error = failure
        return false
    }
    function saveScope(list) {
        const text = scope
        if (text.length > 0 && !isWeekdayScope(text) && !/^\d\d\d\d-\d\d-\d\d$/.test(text)) {
            error = "指定星期数字 1–7，或日期 YYYY-MM-DD"
            return false
        }
        const next = copy(plan)
        if (text.length === 0) {
            next.periods = list
        } else {
            const key = isWeekdayScope(text) ? "weeklyOverrides" : "dateOverrides"
            if (!next[key] || typeof next[key] !== "object")
                next[key] = {}
            next[key][text] = list
        }
        return savePlan(next, "这个作息范围或时间格式不可用")
    }
    function toggleWeekday(day) {
        const next = copy(plan)
        const days = next.weekdays ? next.weekdays : []
        const at = days.indexOf(day)
        if (at >= 0)
            days.splice(at, 1)
        else
            days.push(day)
        next.weekdays = days
        savePlan(next, "未能保存作息")
    }
    function togglePeriod(index) {
        const list = copy(scopePeriods)
        list[index].enabled = !list[index].enabled
        saveScope(list)
    }
    function removePeriod(index) {
        const list = copy(scopePeriods)
        list.splice(index, 1)
        saveScope(list)
    }
    function addPeriod() {
        const start = minutesOf(startField.text)
        const end = minutesOf(endField.text)
        if (start < 0 || end < 0 || start === end) {
            error = "请输入不同的有效起止时间"
            return
        }
        const list = copy(scopePeriods)
        list.push({ id: newId(), start: start, end: end, enabled: true })
        saveScope(list)
    }
    function clearScope() {
        if (scope.length === 0)
            return
        const next = copy(plan)
        if (next.weeklyOverrides && typeof next.weeklyOverrides === "object")
            delete next.weeklyOverrides[scope]
        if (next.dateOverrides && typeof next.dateOverrides === "object")
            delete next.dateOverrides[scope]
        error = ""
        if (Models.localBusiness)
            Models.localBusiness.setWorkPlan(next)
    }
    function saveOffWork(list) {
        if (!Models.localBusiness)
            return
        error = ""
        if (!Models.localBusiness.setOffWorkTimes(list))
            error = "未能保存提醒"
    }
    function toggleOffWork(index) {
        const list = copy(offWorkTimes)
        list[index].enabled = !list[index].enabled
        saveOffWork(list)
    }
    function removeOffWork(index) {
        const list = copy(offWorkTimes)
        list.splice(index, 1)
        saveOffWork(list)
    }
    function addOffWork() {
        const minutes = minutesOf(offWorkField.text)
        if (minutes < 0) {
            error = "请输入有效时间"
            return
        }
        const list = copy(offWorkTimes)
        list.push({ id: newId(), hour: Math.floor(minutes / 60), minute: minutes % 60, enabled: true })
        saveOffWork(list)
    }
    function resetEditor() {
        error = ""
        scopeField.text = ""
        startField.text = "09:00"
        endField.text = "18:00"
        offWorkField.text = "18:00"
    }

    Component.onCompleted: lastGeneration = Models.localBusiness && Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""

    Connections {
        target: Models.localBusiness
        ignoreUnknownSignals: true
        function onChanged() {
            const generation = Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""
            if (generation === editor.lastGeneration)
                return
            editor.lastGeneration = generation
            editor.resetEditor()
        }
    }

    spacing: 8

    Flow {
        width: editor.width
        spacing: 8

        Repeater {
            model: 7
            delegate: PreviewButton {
                required property int index
                readonly property int day: index + 1
                objectName: "scheduleWeekday" + day
                width: 60
                label: "周" + editor.weekdayNames[index]
                selected: !!editor.plan.weekdays && editor.plan.weekdays.indexOf(day) >= 0
                enabled: !!Models.localBusiness
                onActivated: editor.toggleWeekday(day)
            }
        }
    }

    PreviewField {
        id: scopeField
        objectName: "scheduleScope"
        width: Math.min(editor.width, 520)
        placeholder: "默认时段；也可填星期 1–7（日–六）或 YYYY-MM-DD 设置例外"
        maximumLength: 10
    }

    Repeater {
        model: editor.scopePeriods
        delegate: Row {
            id: periodRow
            required property var modelData
            required property int index
            objectName: "schedulePeriod" + index
            spacing: 8

            ProductText {
                textStyle: "body"
                width: 200
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: editor.textOf(Number(periodRow.modelData.start)) + " — " + editor.textOf(Number(periodRow.modelData.end))
                      + (Number(periodRow.modelData.end) < Number(periodRow.modelData.start) ? "（次日）" : "")
            }
            PreviewButton {
                objectName: "schedulePeriodToggle" + periodRow.index
                anchors.verticalCenter: parent.verticalCenter
                label: periodRow.modelData.enabled ? "启用中" : "已停用"
                selected: periodRow.modelData.enabled === true
                onActivated: editor.togglePeriod(periodRow.index)
            }
            PreviewButton {
                objectName: "schedulePeriodRemove" + periodRow.index
                anchors.verticalCenter: parent.verticalCenter
                label: "移除"
                onActivated: editor.removePeriod(periodRow.index)
            }
        }
    }

    Row {
        spacing: 8

        PreviewField {
            id: startField
            objectName: "scheduleStart"
            width: 105
            maximumLength: 5
            text: "09:00"
        }
        PreviewField {
            id: endField
            objectName: "scheduleEnd"
            width: 105
            maximumLength: 5
            text: "18:00"
        }
        PreviewButton {
            objectName: "scheduleAddPeriod"
            anchors.verticalCenter: parent.verticalCenter
            label: "添加时段"
            enabled: !!Models.localBusiness
            onActivated: editor.addPeriod()
        }
        PreviewButton {
            objectName: "scheduleClearScope"
            anchors.verticalCenter: parent.verticalCenter
            label: "清除例外"
            enabled: !!Models.localBusiness && editor.scope.length > 0
            onActivated: editor.clearScope()
        }
    }

    Text {
        topPadding: 12
        text: "下班提醒"
        textFormat: Text.PlainText
        font.pixelSize: ProductTheme.leadSize
        font.weight: Font.DemiBold
        color: ProductTheme.ink
    }

    Repeater {
        model: editor.offWorkTimes
        delegate: Row {
            id: offWorkRow
            required property var modelData
            required property int index
            objectName: "offWork" + index
            spacing: 8

            ProductText {
                textStyle: "body"
                width: 200
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: editor.textOf(Number(offWorkRow.modelData.hour) * 60 + Number(offWorkRow.modelData.minute))
            }
            PreviewButton {
                objectName: "offWorkToggle" + offWorkRow.index
                anchors.verticalCenter: parent.verticalCenter
                label: offWorkRow.modelData.enabled ? "启用中" : "已停用"
                selected: offWorkRow.modelData.enabled === true
                onActivated: editor.toggleOffWork(offWorkRow.index)
            }
            PreviewButton {
                objectName: "offWorkRemove" + offWorkRow.index
                anchors.verticalCenter: parent.verticalCenter
                label: "移除"
                onActivated: editor.removeOffWork(offWorkRow.index)
            }
        }
    }

    Row {
        spacing: 8

        PreviewField {
            id: offWorkField
            objectName: "offWorkTime"
            width: 105
            maximumLength: 5
            text: "18:00"
        }
        PreviewButton {
            objectName: "offWorkAdd"
            anchors.verticalCenter: parent.verticalCenter
            label: "添加提醒"
            enabled: !!Models.localBusiness
            onActivated: editor.addOffWork()
        }
    }

    Text {
        objectName: "scheduleError"
        visible: editor.error.length > 0
        width: editor.width
        text: editor.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.bodySize
        color: ProductTheme.warning
    }
}
