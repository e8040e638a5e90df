pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit
import Mipo.Models

// The companion journey at the foot of the pet-life page: progress, temperament, preferences and
// switches, cards, private memories and the current invitation. Every change goes through
// Models.companionJourney; the panel follows its changed signal.
Column {
    id: panel

    property bool panelActive: false
    property Item invitationViewport: null

    readonly property var journeyState: Models.companionJourney && Models.companionJourney.journey ? Models.companionJourney.journey : ({})
    readonly property var invite: Models.companionJourney && Models.companionJourney.invitation ? Models.companionJourney.invitation : ({})
    readonly property string inviteId: invite.id !== undefined ? String(invite.id) : ""
    readonly property string inviteGeneration: invite.generation !== undefined ? String(invite.generation) : ""
    readonly property string presentationKey: inviteId + ":" + inviteGeneration
    property bool presentationReported: false
    property string confirm: ""
    readonly property string journeyGeneration: journeyState.generation !== undefined ? String(journeyState.generation) : ""

    readonly property bool available: journeyState.available === true
    readonly property bool memoryEnabled: journeyState.memoryEnabled === true
    readonly property string company: journeyState.company ? String(journeyState.company) : ""
    readonly property string activity: journeyState.activity ? String(journeyState.activity) : ""
    readonly property bool preferencesEnabled: memoryEnabled && available
    readonly property var cards: journeyState.cards ? journeyState.cards : []
    // The private memories, one row each (newest first).
    readonly property var memoryModel: Models.companionJourney ? Models.companionJourney.memoryModel : null
    readonly property string memoryError: journeyState.memoryError ? String(journeyState.memoryError) : ""
    readonly property string journeyError: journeyState.error ? String(journeyState.error) : ""
    readonly property string feedback: Models.companionJourney && Models.companionJourney.feedback ? String(Models.companionJourney.feedback) : ""

    function countOf(key) {
        const value = journeyState[key]
        return value !== undefined && value !== null ? value : 0
    }

    function setPreferences(newCompany, newActivity) {
        if (Models.companionJourney)
            Models.companionJourney.setPreferences(newCompany, newActivity)
    }

    function confirmChoice() {
        if (Models.companionJourney) {
            if (confirm === "reset")
                Models.companionJourney.resetJourney(true)
            else if (confirm === "memory")
                Models.companionJourney.setMemoryEnabled(false)
            else if (confirm === "forget")
                Models.companionJourney.forgetMemories(true)
        }
        confirm = ""
    }

    // The card counts as seen only when it lies wholly inside the scrolling page.
    function cardWhollyInView() {
        if (!invitationViewport || !invitationCard.visible)
            return false
        const corner = invitationCard.mapToItem(invitationViewport, 0, 0)
        return corner.x >= 0 && corner.y >= 0
            && corner.x + invitationCard.width <= invitationViewport.width + 0.5
            && corner.y + invitationCard.height <= invitationViewport.height + 0.5
    }

    function reportPresentation() {
        if (presentationReported || !panelActive || invite.visible !== true || !visible)
            return
        const shownWindow = panel.Window.window
        if (!shownWindow || !shownWindow.visible || !cardWhollyInView())
            return
        presentationReported = true
        if (Models.companionJourney)
            Models.companionJourney.invitationDisplayed(inviteId, inviteGeneration, "panel")
    }

    onPresentationKeyChanged: presentationReported = false
    onJourneyGenerationChanged: confirm = ""

    Connections {
        target: panel.Window.window
        ignoreUnknownSignals: true
        function onFrameSwapped() { panel.reportPresentation() }
    }

    spacing: 10

    Text {
        objectName: "journeyTitle"
        width: panel.width
        text: "我们的旅程"
        textFormat: Text.PlainText
        font.pixelSize: 21
        font.bold: true
        color: ProductTheme.ink
    }

    Text {
        objectName: "journeyProgress"
        width: panel.width
        text: (panel.journeyState.stage ? String(panel.journeyState.stage) : "初见") + " · "
              + panel.countOf("moments") + " 次共同经历 · " + panel.countOf("sessions") + " 个相处时段"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.ink
    }

    Text {
        objectName: "journeyNext"
        width: panel.width
        text: panel.journeyState.next ? String(panel.journeyState.next) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.muted
    }

    Text {
        width: panel.width
        text: "摸摸、一起玩、完成呼吸都能留下经历；不要求喝水打卡，离开几天也不会掉级。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.muted
    }

    ProductPaper {
        objectName: "journeyTemperament"
        width: panel.width
        color: ProductTheme.journeyTemperament
        radius: 12
        padding: 12
        border.width: 0
        spacing: 6

        Text {
            objectName: "journeyPersonality"
            width: parent.width
            text: "相处中的咪珀 · " + (panel.journeyState.personalityLabel ? String(panel.journeyState.personalityLabel)
                                                                       : "自在相处")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            color: ProductTheme.ink
        }
        Text {
            objectName: "journeyTraits"
            width: parent.width
            text: "亲近 " + panel.countOf("warmth") + " · 活泼 " + panel.countOf("playfulness") + " · 舒缓 "
                  + panel.countOf("calmness") + "。只来自最近留下的相处片段，删除片段也会移除影响；不是对你的性格判断。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ProductTheme.muted
        }
        Text {
            width: parent.width
            text: "至少 3 次同类经历才形成倾向。舒缓时先邀请安静呼吸，活泼时先邀请跳舞；下方由你选择的偏好优先。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ProductTheme.muted
        }
    }

    Flow {
        width: panel.width
        spacing: 8

        PreviewButton {
            objectName: "journeyPreferQuiet"
            label: "安静陪着"
            enabled: panel.preferencesEnabled
            selected: panel.company === "quiet"
            onActivated: panel.setPreferences("quiet", panel.activity)
        }
        PreviewButton {
            objectName: "journeyPreferPlayful"
            label: "热闹一点"
            enabled: panel.preferencesEnabled
            selected: panel.company === "playful"
            onActivated: panel.setPreferences("playful", panel.activity)
        }
        PreviewButton {
            objectName: "journeyPreferFollow"
            label: "跟随相处倾向"
            width: 148
            enabled: panel.preferencesEnabled
            selected: panel.company.length === 0 && panel.activity.length === 0
            onActivated: panel.setPreferences("", "")
        }
        PreviewButton {
            objectName: "journeyPreferStretch"
            label: "喜欢舒展"
            enabled: panel.preferencesEnabled
            selected: panel.activity === "stretch"
            onActivated: panel.setPreferences(panel.company, "stretch")
        }
        PreviewButton {
            objectName: "journeyPreferDance"
            label: "喜欢跳舞"
            enabled: panel.preferencesEnabled
            selected: panel.activity === "dance"
            onActivated: panel.setPreferences(panel.company, "dance")
        }
    }

    Flow {
        width: panel.width
        spacing: 8

        PreviewButton {
            objectName: "journeyMemorySwitch"
            width: 140
            label: panel.memoryEnabled ? "关系记忆：开" : "关系记忆：关"
            enabled: panel.available
            onActivated: {
                if (panel.memoryEnabled)
                    panel.confirm = "memory"
                else if (Models.companionJourney)
                    Models.companionJourney.setMemoryEnabled(true)
            }
        }
        PreviewButton {
            objectName: "journeyInvitationsSwitch"
            width: 140
            label: panel.journeyState.invitationsEnabled === true ? "主动邀请：开" : "主动邀请：关"
            enabled: panel.available
            onActivated: {
                if (Models.companionJourney)
                    Models.companionJourney.setInvitationsEnabled(panel.journeyState.invitationsEnabled !== true)
            }
        }
        PreviewButton {
            objectName: "journeyDesktopSwitch"
            width: 160
            label: panel.journeyState.desktopInvitationsEnabled === true ? "桌面邀请：开" : "桌面邀请：关"
            enabled: panel.available && panel.journeyState.memoryAvailable === true && panel.memoryEnabled
            onActivated: {
                if (Models.companionJourney)
                    Models.companionJourney.setDesktopInvitationsEnabled(panel.journeyState.desktopInvitationsEnabled !== true)
            }
        }
        PreviewButton {
            objectName: "journeyForget"
            width: 140
            label: "删除偏好与纪念"
            enabled: panel.available
            onActivated: panel.confirm = "forget"
        }
        PreviewButton {
            objectName: "journeyReset"
            width: 140
            label: "重新开始旅程…"
            enabled: panel.available
            onActivated: panel.confirm = "reset"
        }
    }

    Column {
        objectName: "journeyConfirmation"
        width: panel.width
        spacing: 8
        visible: panel.confirm.length > 0

        Text {
            objectName: "journeyConfirmText"
            width: parent.width
            text: panel.confirm === "reset" ? "重新开始仅清除此宠物的陪伴旅程与记忆，当前情绪和提醒不变。"
                                            : "清除此宠物的偏好、纪念与相处片段，保留成长阶段。关闭关系记忆还会停止记录新纪念和主动邀请。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ProductTheme.ink
        }
        Row {
            spacing: 8
            PreviewButton {
                objectName: "journeyConfirm"
                label: "确认"
                onActivated: panel.confirmChoice()
            }
            PreviewButton {
                objectName: "journeyCancel"
                label: "取消"
                onActivated: panel.confirm = ""
            }
        }
    }

    Flow {
        objectName: "journeyCards"
        width: panel.width
        spacing: 8

        Repeater {
            model: panel.cards
            Text {
                required property var modelData
                required property int index
                objectName: "journeyCard-" + index
                text: "［" + (modelData && modelData.title ? String(modelData.title) : "") + "］"
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: ProductTheme.journeyCardTitle
            }
        }
    }

    Text {
        width: panel.width
        text: "桌面邀请默认关闭。开启后，仅在设置窗口收起、你短暂空闲时出现，不抢焦点，不自动开始活动；每天最多 2 次，少主动时最多 1 次。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.muted
    }

    Text {
        width: panel.width
        text: "相处片段 · 仅此设备 · 最近 32 条"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 16
        color: ProductTheme.ink
    }

    Text {
        objectName: "journeyMemoriesEmpty"
        width: panel.width
        visible: memoryRows.count === 0
        text: panel.memoryEnabled ? "有了新的共同经历，会在这里留下片段。删除的片段不会从成长进度重新生成。"
                                  : "关系记忆已关闭，新的互动仍可累计成长，但不会留下片段。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.muted
    }

    Repeater {
        id: memoryRows
        model: panel.memoryModel ? panel.memoryModel : 0

        Rectangle {
            id: memoryCard
            required property var modelData
            required property int index
            objectName: "journeyMemory-" + index
            width: panel.width
            radius: 10
            color: ProductTheme.journeyMemory
            implicitHeight: Math.max(memoryText.height, deleteButton.height) + 24
            height: implicitHeight

            Column {
                id: memoryText
                x: 12
                y: 12
                width: memoryCard.width - 24 - deleteButton.width - 12
                spacing: 4

                Text {
                    width: parent.width
                    text: memoryCard.modelData && memoryCard.modelData.text ? String(memoryCard.modelData.text) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ProductTheme.ink
                }
                ProductText {
                    textStyle: "caption"
                    width: parent.width
                    text: memoryCard.modelData && memoryCard.modelData.at !== undefined
                          ? Qt.formatDateTime(new Date(Number(memoryCard.modelData.at) * 1000), "yyyy-MM-dd hh:mm") : ""
                }
            }

            PreviewButton {
                id: deleteButton
                objectName: "journeyDeleteMemory-" + memoryCard.index
                width: 80
                x: memoryCard.width - width - 12
                anchors.verticalCenter: parent.verticalCenter
                label: "删除"
                onActivated: {
                    if (Models.companionJourney)
                        Models.companionJourney.deleteMemory(String(memoryCard.modelData.id), panel.journeyGeneration)
                }
            }
        }
    }

    Text {
        objectName: "journeyMemoryError"
        width: panel.width
        visible: panel.memoryError.length > 0
        text: panel.memoryError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ProductTheme.warning
    }

    Rectangle {
        id: invitationCard
        objectName: "journeyInvitationCard"
        width: panel.width
        visible: panel.invite.visible === true
        radius: 12
        color: ProductTheme.journeyInvitation
        implicitHeight: invitationColumn.height + 24
        height: visible ? implicitHeight : 0

        Column {
            id: invitationColumn
            x: 12
            y: 12
            width: invitationCard.width - 24
            spacing: 8

            Text {
                objectName: "journeyInvitationText"
                width: parent.width
                text: panel.invite.text ? String(panel.invite.text) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ProductTheme.ink
            }
            Flow {
                width: parent.width
                spacing: 8

                Repeater {
                    model: panel.invite.choices ? panel.invite.choices : []
                    PreviewButton {
                        required property var modelData
                        objectName: "journeyInvitationChoice-" + String(modelData.id)
                        width: 160
                        label: modelData.label ? String(modelData.label) : ""
                        onActivated: {
                            if (Models.companionJourney)
                                Models.companionJourney.acceptInvitation(panel.inviteId, String(modelData.id),
                                                                  panel.inviteGeneration)
                        }
                    }
                }
                PreviewButton {
                    objectName: "journeyInvitationLater"
                    label: "稍后"
                    onActivated: {
                        if (Models.companionJourney)
                            Models.companionJourney.dismissInvitation()
                    }
                }
            }
        }
    }

    Text {
        objectName: "journeyFeedback"
        width: panel.width
        visible: text.length > 0
        text: panel.journeyError.length > 0 ? panel.journeyError : panel.feedback
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: panel.journeyError.length > 0 ? ProductTheme.warning : ProductTheme.muted
    }
}
