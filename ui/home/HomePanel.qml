pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Playback 1.0
import Mipo.Room 1.0
import Mipo.UiArt 1.0
import Mipo.Kit
import Mipo.Models

// The first page: diary, today's routine, reminders, the room with the pet, its mood and its actions.
Column {
    id: panel

    property bool presented: false

    signal navigate(string destination)
    signal openBreathing()
    signal openRoom()
    signal previewReminder(string kind)

    readonly property PetPlaybackController player: Models.previewApp ? Models.previewApp.player : null
    readonly property var development: Models.localBusiness && Models.localBusiness.development ? Models.localBusiness.development : ({})
    readonly property var routine: Models.localBusiness && Models.localBusiness.routine ? Models.localBusiness.routine : ({})
    readonly property bool breathingQuiet: !!Models.localBusiness && Models.localBusiness.breathingQuiet === true
    readonly property bool reduceMotion: !!Models.previewPreferences && Models.previewPreferences.reduceMotion === true
    readonly property string moodText: Models.localBusiness && Models.localBusiness.moodText ? String(Models.localBusiness.moodText) : "平静"
    readonly property bool resting: routine.status === "resting"
    readonly property string offWorkTitle: titleFor(routine)

    function titleFor(currentRoutine) {
        const moment = currentRoutine.until ? currentRoutine.until
                     : currentRoutine.nextOffWork ? currentRoutine.nextOffWork : ""
        if (!moment)
            return "设置工作时段"
        const when = new Date(moment).getTime()
        if (!isFinite(when))
            return "设置工作时段"
        const m = Math.max(0, Math.ceil((when - Date.now()) / 60000))
        let text = "距离下班还有 "
        if (m >= 60)
            text += Math.floor(m / 60) + " 小时 "
        return text + (m % 60) + " 分钟"
    }

    // Playback goes through the desktop actions, which first end whatever else has the pet.
    function playAction(actionId) {
        if (Models.desktopActions)
            Models.desktopActions.play(actionId)
    }
    function stopAction() {
        if (Models.desktopActions)
            Models.desktopActions.stop()
    }
    function togglePause() {
        if (Models.desktopActions)
            Models.desktopActions.togglePause()
    }

    spacing: 18

    Text {
        text: "人，欢迎回来"
        textFormat: Text.PlainText
        font.pixelSize: ProductTheme.greetingSize
        font.weight: Font.DemiBold
        color: ProductTheme.ink
    }

    Row {
        width: panel.width
        spacing: 24

        Column {
            id: leftColumn
            width: Math.max(0, panel.width - 324)
            spacing: 12

            DiaryCard {
                width: parent.width
            }

            Rectangle {
                id: routineStrip
                objectName: "routineStrip"
                width: parent.width
                height: 90
                radius: ProductTheme.routineRadius
                color: ProductTheme.routineStrip

                ProtectedUiArtwork {
                    visible: panel.resting
                    x: 16
                    width: 100
                    height: 70
                    anchors.verticalCenter: parent.verticalCenter
                    source: Models.previewApp
                    assetId: "rest"
                    frame: panel.routine.restKind === "morning" ? 1 : panel.routine.restKind === "midday" ? 2 : 0
                    active: panel.presented && panel.resting
                }
                ProductIcon {
                    visible: !panel.resting
                    x: 16
                    width: 23
                    height: 23
                    anchors.verticalCenter: parent.verticalCenter
                    name: "sunrise"
                    color: ProductTheme.accent
                }
                Column {
                    x: panel.resting ? 126 : 49
                    width: Math.max(0, routineStrip.width - x - 50)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 5

                    Text {
                        objectName: "routineTitle"
                        width: parent.width
                        text: panel.resting ? (panel.routine.message ? String(panel.routine.message) : "自由安排今天的时间")
                                            : panel.offWorkTitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: panel.resting ? ProductTheme.labelSize : ProductTheme.leadSize
                        font.weight: Font.Medium
                        color: ProductTheme.ink
                    }
                    ProductText {
                        textStyle: "caption"
                        visible: !panel.resting && !!panel.routine.until
                        width: parent.width
                        text: panel.routine.until ? Qt.formatTime(new Date(panel.routine.until), "hh:mm") + " 下班" : ""
                    }
                }
                PreviewButton {
                    objectName: "routineScheduleButton"
                    width: 32
                    height: 32
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    textOnly: true
                    iconName: "settings"
                    Accessible.name: "调整工作时段"
                    onActivated: panel.navigate("schedule")
                }
            }

            Flow {
                id: reminderFlow
                readonly property real cardWidth: width >= 454 ? (width - 14) / 2 : width
                width: parent.width
                spacing: 14

                ReminderCard {
                    width: reminderFlow.cardWidth
                    water: true
                    onPreviewRequested: function(kind) { panel.previewReminder(kind) }
                }
                ReminderCard {
                    width: reminderFlow.cardWidth
                    water: false
                    onPreviewRequested: function(kind) { panel.previewReminder(kind) }
                }
            }

            PreviewButton {
                objectName: "homeReminderPause"
                width: 118
                height: 32
                label: Models.localReminders && Models.localReminders.paused ? "恢复提醒" : "暂停提醒"
                enabled: !!Models.localReminders
                onActivated: Models.localReminders.paused = !Models.localReminders.paused
            }
        }

        Column {
            width: 300
            spacing: 12

            Rectangle {
                id: roomCard
                objectName: "homeRoomCard"
                width: 300
                height: 330
                radius: ProductTheme.roomRadius
                clip: true
                color: ProductTheme.roomCard

                RoomBackdrop {
                    id: backdrop
                    anchors.fill: parent
                    source: Models.previewApp
                    active: panel.presented
                    atmosphere: Models.localTools && Models.localTools.atmosphere ? Models.localTools.atmosphere : ({})
                    reduceMotion: Models.previewPreferences ? Models.previewPreferences.reduceMotion === true : true
                }
                PetSprite {
                    objectName: "homePetSprite"
                    readonly property real side: Math.min((roomCard.width - 16) / 1.5, 260)
                    width: side
                    height: side
                    x: (roomCard.width - side) / 2 - 18
                    y: roomCard.height - side - 60
                    controller: panel.presented ? panel.player : null
                }
                // The card's rounded corners, painted over the room in the page's colour. Four small
                // pieces rather than one over the whole card: the pet's frames repaint the middle of the
                // card twelve times a second, and a piece it does not overlap is not drawn again.
                Repeater {
                    model: 4
                    delegate: Canvas {
                        required property int index
                        readonly property real r: 25
                        readonly property real cardWidth: roomCard.width
                        readonly property real cardHeight: roomCard.height
                        width: r
                        height: r
                        x: index === 1 || index === 2 ? cardWidth - r : 0
                        y: index >= 2 ? cardHeight - r : 0
                        onCardWidthChanged: requestPaint()
                        onCardHeightChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            const w = cardWidth
                            const h = cardHeight
                            ctx.reset()
                            // The whole card's outline, seen through this corner's square.
                            ctx.translate(-x, -y)
                            ctx.fillStyle = ProductTheme.canvas
                            ctx.fillRule = Qt.OddEvenFill
                            ctx.beginPath()
                            ctx.rect(0, 0, w, h)
                            ctx.moveTo(r, 0)
                            ctx.arc(r, r, r, -Math.PI / 2, Math.PI, true)
                            ctx.lineTo(0, h - r)
                            ctx.arc(r, h - r, r, Math.PI, Math.PI / 2, true)
                            ctx.lineTo(w - r, h)
                            ctx.arc(w - r, h - r, r, Math.PI / 2, 0, true)
                            ctx.lineTo(w, r)
                            ctx.arc(w - r, r, r, 0, -Math.PI / 2, true)
                            ctx.closePath()
                            ctx.fill()
                        }
                    }
                }
                MouseArea {
                    objectName: "homeRoomTouch"
                    anchors.fill: parent
                    enabled: !!panel.player
                    onClicked: {
                        if (Models.localBusiness)
                            Models.localBusiness.touch()
                    }
                }
                ProductText {
                    objectName: "homeRoomHint"
                    readonly property string hint: !panel.player ? "见到咪珀，从这里开始。"
                                                 : !backdrop.ready ? "窗边小屋暂未就绪" : ""
                    textStyle: "bodyMuted"
                    visible: hint.length > 0
                    y: 80
                    width: roomCard.width - 36
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: hint
                    wrapMode: Text.Wrap
                }
                // The buttons stand on a frosted bar, as in the room window: the room behind them is
                // dark at dusk and at night.
                Rectangle {
                    objectName: "homeRoomBar"
                    x: 8
                    y: 8
                    width: roomButtons.width + 8
                    height: roomButtons.height + 8
                    radius: ProductTheme.pillRadius
                    color: ProductTheme.roomCardFill
                }
                Row {
                    id: roomButtons
                    x: 12
                    y: 12
                    spacing: 8

                    PreviewButton {
                        objectName: "homeRoomSettings"
                        // The room's own settings page belongs to the local tools.
                        visible: !!Models.localTools
                        width: 156
                        height: 32
                        label: "窗边小屋 · 氛围"
                        onActivated: panel.navigate("room")
                    }
                    PreviewButton {
                        objectName: "homeOpenRoom"
                        width: 100
                        height: 32
                        label: "打开小屋"
                        onActivated: panel.openRoom()
                    }
                }
            }

            Rectangle {
                id: moodStrip
                objectName: "homeMoodStrip"
                function activate() {
                    panel.navigate("development")
                }
                width: 300
                height: 55
                radius: ProductTheme.stripRadius
                color: ProductTheme.moodStrip
                border.width: activeFocus ? 1.5 : 0
                border.color: ProductTheme.accent
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "打开咪珀养成，当前" + panel.moodText
                Accessible.onPressAction: activate()
                Keys.onReturnPressed: activate()
                Keys.onEnterPressed: activate()
                Keys.onSpacePressed: activate()

                ProductIcon {
                    x: 12
                    width: 18
                    height: 18
                    anchors.verticalCenter: parent.verticalCenter
                    name: "mood"
                    color: ProductTheme.ink
                }
                Column {
                    x: 40
                    width: 300 - 68
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3

                    Text {
                        width: parent.width
                        text: (panel.development.temperament ? String(panel.development.temperament) : "随和")
                              + "的咪珀 · " + panel.moodText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: ProductTheme.detailSize
                        font.weight: Font.DemiBold
                        color: ProductTheme.ink
                    }
                    ProductText {
                        textStyle: "small"
                        width: parent.width
                        text: panel.development.growthPaused === true ? "互动记录已暂停" : "一点点，养成自己的节奏"
                        elide: Text.ElideRight
                    }
                }
                ProductIcon {
                    width: 10
                    height: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "right"
                    color: ProductTheme.muted
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: moodStrip.activate()
                }
            }

            ProductActionDrawer {
                objectName: "homeActionDrawer"
                width: 300
                actions: panel.player ? panel.player.actions : []
                currentAction: panel.player ? String(panel.player.action) : ""
                busy: !!panel.player && panel.player.status === "loading"
                status: panel.player && panel.player.error ? "这次动作没能加载，请重新选择试试。" : ""
                interactionBlocked: !panel.player || !Models.desktopActions || panel.breathingQuiet || panel.reduceMotion
                groupTitles: Models.previewApp ? Models.previewApp.actionGroupTitles : ({})
                onPlayRequested: function(actionId) { panel.playAction(actionId) }
                onStopRequested: panel.stopAction()
            }

            Row {
                objectName: "homePlaybackRow"
                visible: !!panel.player && (panel.player.action !== "idle" || panel.player.paused === true)
                spacing: 8

                PreviewButton {
                    objectName: "homePauseButton"
                    width: 146
                    height: 32
                    label: panel.player && panel.player.paused ? "继续播放" : "暂停播放"
                    enabled: !!Models.desktopActions
                    onActivated: panel.togglePause()
                }
                PreviewButton {
                    objectName: "homeStopButton"
                    width: 146
                    height: 32
                    label: "停止表演"
                    enabled: !!Models.desktopActions
                    onActivated: panel.stopAction()
                }
            }

            PreviewButton {
                objectName: "homeBreathingButton"
                width: 227
                height: 46
                anchors.horizontalCenter: parent.horizontalCenter
                primary: true
                iconName: "breathing"
                label: panel.breathingQuiet ? "回到呼吸练习" : "和咪珀呼吸一会儿"
                onActivated: panel.openBreathing()
            }
        }
    }
}
