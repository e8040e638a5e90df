pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit
import Mipo.Models

// The "development" page: the pet's mood and temperament, the care verbs and how it behaves.
Column {
    id: panel

    property bool panelActive: false
    property Item invitationViewport: null

    signal showSimulation()

    readonly property var dev: Models.localBusiness && Models.localBusiness.development ? Models.localBusiness.development : ({})
    readonly property var breath: Models.localBusiness && Models.localBusiness.breathing ? Models.localBusiness.breathing : ({})
    property bool resetConfirm: false
    property string lastGeneration: ""

    readonly property string moodText: Models.localBusiness && Models.localBusiness.moodText ? String(Models.localBusiness.moodText) : "平静"
    readonly property string temperament: dev.temperament ? String(dev.temperament) : "随和"
    readonly property bool writable: !!Models.localBusiness && Models.localBusiness.writable === true
    readonly property string reply: {
        if (!Models.localBusiness)
            return ""
        const error = Models.localBusiness.error ? String(Models.localBusiness.error) : ""
        if (error.length > 0)
            return error
        return Models.localBusiness.feedback ? String(Models.localBusiness.feedback) : ""
    }
    readonly property var moodLines: ({
        "calm": "安静待着，也是一种陪伴。",
        "happy": "刚刚的相处，留下一点开心。",
        "tired": "玩过一阵，慢慢歇会儿就好。",
        "angry": "咪珀有一点小脾气，摸摸就能和好；也会慢慢消气。"
    })

    function reportActive() {
        if (Models.companionJourney)
            Models.companionJourney.setPanelActive(panelActive)
    }

    onPanelActiveChanged: reportActive()
    Component.onCompleted: {
        lastGeneration = Models.localBusiness && Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""
        reportActive()
    }

    Connections {
        target: Models.localBusiness
        ignoreUnknownSignals: true
        function onChanged() {
            const generation = Models.localBusiness.generation ? String(Models.localBusiness.generation) : ""
            if (generation !== panel.lastGeneration) {
                panel.lastGeneration = generation
                panel.resetConfirm = false
            }
        }
    }

    spacing: 20

    ProductPaper {
        objectName: "moodCard"
        width: panel.width
        padding: 18
        color: ProductTheme.frost
        radius: ProductTheme.buttonRadius

        Row {
            width: parent.width
            spacing: 18

            Rectangle {
                width: 74
                height: 74
                radius: ProductTheme.portraitRadius
                color: ProductTheme.accentTint

                ProductIcon {
                    width: 35
                    height: 35
                    anchors.centerIn: parent
                    name: "mood"
                    color: ProductTheme.accent
                }
            }
            Column {
                width: Math.max(0, parent.width - 92)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                Text {
                    objectName: "moodTitle"
                    width: parent.width
                    text: "现在有点" + panel.moodText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: ProductTheme.figureSize
                    font.weight: Font.DemiBold
                    color: ProductTheme.ink
                }
                ProductText {
                    textStyle: "bodyMuted"
                    width: parent.width
                    text: panel.moodLines[Models.localBusiness ? String(Models.localBusiness.mood) : "calm"] || panel.moodLines.calm
                    wrapMode: Text.Wrap
                }
                ProductText {
                    objectName: "moodRecord"
                    textStyle: "caption"
                    width: parent.width
                    text: panel.temperament + " · 留下 " + (panel.dev.interactionCount !== undefined
                                                             ? panel.dev.interactionCount : 0) + " 次相处记录"
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Flow {
        width: panel.width
        spacing: 12

        PreviewButton {
            objectName: "carePlay"
            primary: true
            label: "陪咪珀玩一会儿"
            onActivated: Models.localBusiness.play()
        }
        PreviewButton {
            objectName: "careTouch"
            label: "摸摸咪珀"
            onActivated: Models.localBusiness.touch()
        }
        PreviewButton {
            objectName: "careCalm"
            label: "安静呼吸 1 分钟"
            onActivated: {
                if (Models.companionJourney)
                    Models.companionJourney.startCalm()
            }
        }
    }

    ProductText {
        objectName: "careReply"
        textStyle: "bodyMuted"
        visible: panel.reply.length > 0
        width: panel.width
        text: panel.reply
        wrapMode: Text.WordWrap
    }

    ProductPaper {
        width: panel.width
        padding: 18

        ProductText {
            textStyle: "title"
            width: parent.width
            text: "小脾气与和好 · 情绪试验"
        }
        ProductText {
            textStyle: "bodyMuted"
            width: parent.width
            text: "喝水或起身提醒还没收到确认时，咪珀可能会有一点小脾气。确认完成、摸摸或安抚，都能慢慢和好。"
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: 12

            PreviewButton {
                objectName: "careTease"
                label: "逗逗咪珀"
                enabled: panel.dev.canTease === true
                onActivated: Models.localBusiness.tease()
            }
            PreviewButton {
                objectName: "careSoothe"
                label: "安抚咪珀"
                onActivated: Models.localBusiness.soothe()
            }
        }
    }

    ProductPaper {
        width: panel.width
        padding: 18

        ProductText {
            textStyle: "title"
            width: parent.width
            text: "活泼程度"
        }
        ProductText {
            textStyle: "body"
            width: parent.width
            text: "当前倾向：" + panel.temperament
        }
        ProductSlider {
            objectName: "vitalitySlider"
            width: parent.width
            label: "活泼程度"
            minimum: 0
            maximum: 100
            step: 1
            sourceValue: Math.round(Number(panel.dev.vitality) || 0)
            enabled: panel.writable
            onValueRequested: function(next) { Models.localBusiness.setVitality(next) }
        }
        Row {
            id: presets
            width: parent.width

            Repeater {
                model: [{ label: "慢悠悠", value: 20 }, { label: "随和", value: 50 }, { label: "活泼", value: 80 }]
                delegate: PreviewButton {
                    required property var modelData
                    objectName: "vitalityPreset" + modelData.value
                    width: presets.width / 3
                    textOnly: true
                    fontSize: 11
                    textColor: ProductTheme.muted
                    label: modelData.label
                    onActivated: {
                        if (Models.localBusiness)
                            Models.localBusiness.setVitality(modelData.value)
                    }
                }
            }
        }
        ProductText {
            textStyle: "detail"
            width: parent.width
            text: "可直接调整；有效互动也会让它缓慢变化。减少动态效果时，只用文字陪伴。"
            wrapMode: Text.Wrap
        }
    }

    ProductPaper {
        width: panel.width
        padding: 18

        ProductText {
            textStyle: "title"
            width: parent.width
            text: "按你的节奏来"
        }
        ProductSwitch {
            objectName: "expressionsSwitch"
            width: parent.width
            label: "情绪表达"
            checked: panel.dev.expressionsEnabled === true
            onToggleRequested: function(next) {
                if (Models.localBusiness)
                    Models.localBusiness.setExpressionsEnabled(next)
            }
        }
        ProductText {
            textStyle: "caption"
            width: parent.width
            text: "关闭后恢复普通点击反馈，不主动招呼；相处记录可单独暂停。"
            wrapMode: Text.Wrap
        }
        ProductSwitch {
            objectName: "lessInitiativeSwitch"
            width: parent.width
            label: "减少主动招呼"
            checked: panel.dev.lessInitiative === true
            onToggleRequested: function(next) {
                if (Models.localBusiness)
                    Models.localBusiness.setLessInitiative(next)
            }
        }
        ProductSwitch {
            objectName: "growthPausedSwitch"
            width: parent.width
            label: "暂停互动记录"
            checked: panel.dev.growthPaused === true
            onToggleRequested: function(next) {
                if (Models.localBusiness)
                    Models.localBusiness.setGrowthPaused(next)
            }
        }
        ProductText {
            textStyle: "caption"
            width: parent.width
            text: "暂停后不积累相处次数或改变性格；已有情绪仍会自然恢复。"
            wrapMode: Text.Wrap
        }
    }

    ProductText {
        textStyle: "caption"
        width: panel.width
        text: "当前宠物的模拟状态仅保存在本机，不会改变电脑操作权限。"
        wrapMode: Text.Wrap
    }

    PreviewButton {
        objectName: "resetDevelopment"
        textOnly: true
        label: "重置情绪状态…"
        onActivated: panel.resetConfirm = true
    }

    Row {
        visible: panel.resetConfirm
        spacing: 8

        PreviewButton {
            objectName: "confirmReset"
            label: "确认重置"
            onActivated: {
                if (Models.localBusiness)
                    Models.localBusiness.resetDevelopment(true)
                panel.resetConfirm = false
            }
        }
        PreviewButton {
            objectName: "cancelReset"
            label: "取消"
            onActivated: panel.resetConfirm = false
        }
    }

    JourneyPanel {
        objectName: "journeyPanel"
        width: panel.width
        panelActive: panel.panelActive
        invitationViewport: panel.invitationViewport
    }

    PreviewButton {
        objectName: "openPracticeDesk"
        label: "打开图标互动练习桌面"
        onActivated: panel.showSimulation()
    }
}
