import QtQuick
import Mipo.Kit

// The computer page's system volume: the output device, the grant for this session, a level, mute and
// the way back to the level from before the last change.
ProductPaper {
    id: card

    property var tools: null

    readonly property var volume: tools && tools.volume ? tools.volume : ({})
    readonly property bool volumeFieldValid: /^[0-9]{1,3}$/.test(volumeField.text) && Number(volumeField.text) <= 100

    spacing: 12


    ProductText {
        textStyle: "title"
        text: "系统音量"
    }
    ProductText {
        textStyle: "detail"
        width: parent.width
        text: "只在你允许后调节当前输出设备。切换账号或声音设备后，需要重新允许。此设置与桌宠自身的声音开关分开。"
        wrapMode: Text.Wrap
    }
    ProductText {
        objectName: "volumeDevice"
        textStyle: "body"
        width: parent.width
        text: card.volume.name ? String(card.volume.name)
                                  + (card.volume.percent !== undefined ? " · " + card.volume.percent + "%" : "")
                                  + (card.volume.muted === true ? " · 已静音" : "")
                                : "尚未查看输出设备"
        wrapMode: Text.Wrap
    }
    Flow {
        width: parent.width
        spacing: 6

        PreviewButton {
            objectName: "volumeRefresh"
            label: "查看当前输出"
            enabled: card.volume.busy !== true
            onActivated: card.tools.refreshVolume()
        }
        PreviewButton {
            objectName: "volumeGrant"
            label: card.volume.authorized === true ? "已允许当前设备" : "允许控制当前设备"
            enabled: !!card.volume.id && card.volume.authorized !== true && card.volume.busy !== true
            onActivated: card.tools.grantVolume()
        }
        PreviewButton {
            objectName: "volumeRevoke"
            label: "撤销允许"
            enabled: card.volume.authorized === true
            onActivated: card.tools.revokeVolume()
        }
    }
    Flow {
        width: parent.width
        spacing: 6

        PreviewField {
            id: volumeField
            objectName: "volumeField"
            width: 90
            placeholder: "0–100"
            text: "50"
        }
        PreviewButton {
            objectName: "volumeSet"
            height: 40
            label: "设置音量"
            enabled: card.volume.authorized === true && card.volume.volumeWritable === true
                     && card.volume.busy !== true && card.volumeFieldValid
            onActivated: card.tools.setSystemVolume(Number(volumeField.text))
        }
        PreviewButton {
            objectName: "volumeMute"
            height: 40
            label: card.volume.muted === true ? "取消静音" : "静音"
            enabled: card.volume.authorized === true && card.volume.muteWritable === true
                     && card.volume.busy !== true
            onActivated: card.tools.setSystemMuted(card.volume.muted !== true)
        }
        PreviewButton {
            objectName: "volumeRestore"
            height: 40
            label: "恢复上次"
            enabled: card.volume.canRestore === true && card.volume.busy !== true
            onActivated: card.tools.restoreVolume()
        }
    }
    ProductText {
        objectName: "volumeMessage"
        textStyle: "detail"
        visible: text.length > 0
        width: parent.width
        text: card.volume.message ? String(card.volume.message) : ""
        wrapMode: Text.Wrap
    }
}
