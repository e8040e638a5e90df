pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Mipo.Kit

// Mipo's week at the cloud post office, one page a day, with a small calendar to pick a day.
Rectangle {
    id: card

    readonly property string firstDayKey: "2026-09-13"
    readonly property string firstMonthKey: "2026-09"
    readonly property var entries: ({
        "2026-09-13": {
            title: "第一天值班",
            text: "今天是咪在云朵邮局值班的第一天。\n新领的邮包有点大，走起来一直拍咪的尾巴。\n局长说，长大一点就合适了。\n咪决定先把它背得稳稳的。"
        },
        "2026-09-14": {
            title: "面包店的早班",
            text: "天还没亮，咪就去面包店送早班的信。\n老板塞给咪第一炉面包，还烫烫的。\n咪抱着它，一步一步走得很小心。\n人，闻到香味了吗？"
        },
        "2026-09-15": {
            title: "一封慢慢的信",
            text: "有只蜗牛寄了一封信，收信的是下周的它自己。\n咪问它为什么，它说慢一点也能到。\n今天的午休咪多歇了一会儿。\n躺在台阶上看云，云也慢慢的。"
        },
        "2026-09-16": {
            title: "午休的位置",
            text: "咪找到了一个午休的好地方。\n就在邮局后面的草地上，软软的。\n躺下以后，邮包挡住了半边天。\n另外半边刚好够咪看云。"
        },
        "2026-09-17": {
            title: "修好了一点晚霞",
            text: "傍晚的晚霞破了一个小口子。\n咪拿毛线去补，橘色的线用完了。\n只好换成粉色的，补得歪歪的。\n人要是看见粉色的晚霞，那是咪补的。"
        },
        "2026-09-18": {
            title: "雨天的同事",
            text: "今天下雨，咪和一只小鸟一起送信。\n小鸟飞在前面，咪在后面踩水。\n信都包得好好的，一封也没湿。\n咪的爪子湿了，不过没关系。"
        },
        "2026-09-19": {
            title: "给你留了一颗",
            text: "今天有一封信，是寄给最高的那棵树的。\n咪爬了好久才送到树顶。\n树送给咪一颗栗子，咪没舍得吃。\n人，这颗留给你。"
        }
    })

    property date selectedDate: new Date()
    property date currentDate: new Date()
    readonly property string currentDayKey: Qt.formatDate(currentDate, "yyyy-MM-dd")
    readonly property string dayKey: Qt.formatDate(selectedDate, "yyyy-MM-dd")
    readonly property bool today: dayKey === currentDayKey
    readonly property var entry: entries[dayKey] !== undefined ? entries[dayKey] : null
    property bool calendarOpen: false
    property date calendarMonth: firstOfMonth(selectedDate)
    readonly property string monthKey: Qt.formatDate(calendarMonth, "yyyy-MM")
    readonly property string currentMonthKey: Qt.formatDate(currentDate, "yyyy-MM")

    function firstOfMonth(day) {
        return new Date(day.getFullYear(), day.getMonth(), 1)
    }
    function shiftDay(days) {
        selectedDate = new Date(selectedDate.getFullYear(), selectedDate.getMonth(), selectedDate.getDate() + days)
    }
    function shiftMonth(months) {
        calendarMonth = new Date(calendarMonth.getFullYear(), calendarMonth.getMonth() + months, 1)
    }
    function select(day) {
        selectedDate = day
        calendarOpen = false
    }

    function openCalendar() {
        currentDate = new Date()
        calendarMonth = firstOfMonth(selectedDate)
        const win = card.Window.window
        if (!win) {
            calendarOpen = false
            return
        }
        const corner = dateButton.mapToItem(null, 0, dateButton.height)
        calendar.parent = win.contentItem
        calendar.x = Math.max(8, Math.min(corner.x, win.width - 284 - 8))
        calendar.y = Math.max(8, Math.min(corner.y + 8, win.height - 316 - 8))
        calendar.open()
    }

    onCalendarOpenChanged: {
        if (calendarOpen && !calendar.visible)
            openCalendar()
        else if (!calendarOpen && calendar.visible)
            calendar.close()
    }
    onVisibleChanged: {
        if (!visible)
            calendarOpen = false
    }

    Connections {
        target: card.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (!card.Window.window.visible)
                card.calendarOpen = false
        }
    }

    Timer {
        interval: 60000
        repeat: true
        running: card.visible
        onTriggered: card.currentDate = new Date()
    }

    radius: ProductTheme.diaryRadius
    color: ProductTheme.diaryPaper
    implicitHeight: column.height + 48

    Column {
        id: column
        x: 24
        y: 24
        width: card.width - 48
        spacing: 18

        Text {
            text: "咪珀的日记"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.cardTitleSize
            font.weight: Font.DemiBold
            color: ProductTheme.ink
        }

        Row {
            spacing: 15

            PreviewButton {
                objectName: "diaryPreviousDay"
                width: 32
                height: 32
                textOnly: true
                iconName: "left"
                textColor: ProductTheme.muted
                enabled: card.dayKey > card.firstDayKey
                Accessible.name: "前一天"
                onActivated: card.shiftDay(-1)
            }
            PreviewButton {
                id: dateButton
                objectName: "diaryDateButton"
                width: 72
                height: 32
                textOnly: true
                iconName: "calendar"
                textColor: ProductTheme.ink
                fontSize: 13
                label: Qt.formatDate(card.selectedDate, "MM/dd")
                Accessible.name: "选择日记日期"
                onActivated: card.calendarOpen = !card.calendarOpen
            }
            PreviewButton {
                objectName: "diaryNextDay"
                width: 32
                height: 32
                textOnly: true
                iconName: "right"
                textColor: ProductTheme.muted
                enabled: card.dayKey < card.currentDayKey
                Accessible.name: "后一天"
                onActivated: card.shiftDay(1)
            }
        }

        ProductText {
            objectName: "diaryBody"
            textStyle: "label"
            width: parent.width
            height: implicitHeight - (lineCount > 1 ? 8 : 0)
            text: card.entry ? card.entry.text : "咪珀的笔停在这里。\n先翻翻前几天的小事吧。"
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 25
        }

        PreviewButton {
            objectName: "diaryJump"
            visible: !card.today || !card.entry
            width: 66
            height: 14
            textOnly: true
            fontSize: 11
            label: card.today ? "看看最近一篇" : "回到今天"
            onActivated: card.select(card.today ? new Date(2026, 8, 19) : new Date())
        }
    }

    Popup {
        id: calendar
        objectName: "diaryCalendarPopup"
        width: 284
        height: 316
        padding: 0
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: card.calendarOpen = false

        background: Rectangle {
            radius: ProductTheme.popupRadius
            color: ProductTheme.canvas
            border.width: 1
            border.color: ProductTheme.popupBorder
        }

        // Plain children of the popup: an id inside a deferred contentItem would defeat the deferral.
        Item {
            anchors.fill: parent
            Row {
                x: 14
                y: 12
                spacing: 8

                PreviewButton {
                    objectName: "diaryPreviousMonth"
                    width: 32
                    height: 32
                    label: "‹"
                    enabled: card.monthKey > card.firstMonthKey
                    Accessible.name: "上个月"
                    onActivated: card.shiftMonth(-1)
                }
                ProductText {
                    textStyle: "title"
                    width: 176
                    height: 32
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: Qt.formatDate(card.calendarMonth, "yyyy年M月")
                }
                PreviewButton {
                    objectName: "diaryNextMonth"
                    width: 32
                    height: 32
                    label: "›"
                    enabled: card.monthKey < card.currentMonthKey
                    Accessible.name: "下个月"
                    onActivated: card.shiftMonth(1)
                }
            }

            Row {
                x: 14
                y: 52
                Repeater {
                    model: ["日", "一", "二", "三", "四", "五", "六"]
                    delegate: Text {
                        required property string modelData
                        width: 36
                        height: 24
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        textFormat: Text.PlainText
                        font.pixelSize: ProductTheme.captionSize
                        color: ProductTheme.muted
                    }
                }
            }

            Grid {
                id: grid
                objectName: "diaryCalendarGrid"
                readonly property int leading: card.calendarMonth.getDay()
                readonly property int daysInMonth: new Date(card.calendarMonth.getFullYear(),
                                                            card.calendarMonth.getMonth() + 1, 0).getDate()
                x: 16
                y: 78
                columns: 7
                spacing: 4

                Repeater {
                    model: 42
                    delegate: Rectangle {
                        id: cell
                        required property int index
                        readonly property int dayNumber: index - grid.leading + 1
                        readonly property bool inMonth: dayNumber >= 1 && dayNumber <= grid.daysInMonth
                        readonly property date day: new Date(card.calendarMonth.getFullYear(),
                                                             card.calendarMonth.getMonth(), dayNumber)
                        readonly property string key: Qt.formatDate(day, "yyyy-MM-dd")
                        readonly property bool chosen: inMonth && key === card.dayKey
                        readonly property bool marked: inMonth && card.entries[key] !== undefined

                        function choose() {
                            if (enabled)
                                card.select(day)
                        }

                        objectName: inMonth ? "diaryDay-" + key : ""
                        width: 32
                        height: 32
                        radius: ProductTheme.cellRadius
                        enabled: inMonth && key >= card.firstDayKey && key <= card.currentDayKey
                        opacity: enabled ? 1 : 0.32
                        color: chosen ? ProductTheme.accent : cellMouse.pressed ? ProductTheme.accentBlush : "transparent"
                        border.width: activeFocus ? 1.5 : 0
                        border.color: ProductTheme.accent
                        activeFocusOnTab: enabled

                        Accessible.role: Accessible.Button
                        Accessible.name: Qt.formatDate(day, "yyyy年M月d日") + (marked ? "，有日记" : "")
                        Accessible.onPressAction: choose()
                        Keys.onReturnPressed: choose()
                        Keys.onEnterPressed: choose()
                        Keys.onSpacePressed: choose()

                        Text {
                            anchors.centerIn: parent
                            text: cell.inMonth ? String(cell.dayNumber) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: ProductTheme.detailSize
                            color: cell.chosen ? ProductTheme.surface : ProductTheme.ink
                        }
                        Rectangle {
                            visible: cell.marked
                            width: 3
                            height: 3
                            radius: ProductTheme.dotRadius
                            x: (parent.width - width) / 2
                            y: 26
                            color: cell.chosen ? ProductTheme.surface : ProductTheme.accent
                        }
                        MouseArea {
                            id: cellMouse
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                cell.forceActiveFocus(Qt.MouseFocusReason)
                                cell.choose()
                            }
                        }
                    }
                }
            }

            ProductText {
                textStyle: "small"
                x: 16
                y: 296
                text: "有橙点的日期，藏着咪珀的小事。"
            }
        }
    }
}
