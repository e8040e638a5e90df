pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit
import Mipo.Models

// The computer page's device tasks: organizing files with their receipts, and a scheduled shutdown.
// Shows the tools' device-task snapshot; every step goes through the desktop actions, which preview
// and ask before anything on the computer changes.
ProductPaper {
    id: card

    property var tasks: ({})
    // The receipts of organized files, one row each (the tools' device receipt model).
    property var receiptModel: null

    readonly property bool actionsAvailable: !!Models.desktopActions
    readonly property bool supportedFiles: tasks.supportedFiles === true
    readonly property var shutdown: tasks.shutdown ? tasks.shutdown : ({})

    ProductText {
        textStyle: "title"
        text: "文件整理"
    }
    ProductText {
        objectName: "deviceFilesHint"
        textStyle: "bodyMuted"
        width: parent.width
        text: card.supportedFiles
              ? "把同一文件夹的普通文件移入它已有的直接子文件夹，子文件夹可以是空的。限本机用户目录中的 ext4、XFS 或 Btrfs 卷（.local、.config、.cache 与回收站除外），每批最多 20 个、合计 64 MB。确认前逐项预览，目标同名文件不会覆盖。"
              : "此平台暂未开放文件整理，请使用系统文件管理器。"
        wrapMode: Text.Wrap
    }
    PreviewButton {
        objectName: "deviceOrganizeButton"
        label: "选择文件与目标"
        enabled: card.actionsAvailable && card.supportedFiles && card.tasks.available === true
        onActivated: Models.desktopActions.organizeFiles()
    }

    Repeater {
        model: card.receiptModel ? card.receiptModel : 0

        Column {
            id: receiptEntry

            required property var modelData
            required property int index
            required property var created
            required property var items

            width: parent.width
            spacing: 6

            Text {
                text: "整理记录 · " + receiptEntry.created
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.bodySize
                font.weight: Font.DemiBold
                color: ProductTheme.ink
            }
            Repeater {
                model: receiptEntry.items ? receiptEntry.items : []

                ProductText {
                    required property var modelData

                    textStyle: "detail"
                    width: receiptEntry.width
                    text: modelData.source + " → " + modelData.target + "\n" + (modelData.stateText || "")
                          + (modelData.message ? " · " + modelData.message : "")
                    wrapMode: Text.WrapAnywhere
                }
            }
            PreviewButton {
                objectName: "deviceRestore-" + receiptEntry.index
                label: "预览撤回"
                enabled: card.actionsAvailable && card.tasks.available === true
                onActivated: Models.desktopActions.restoreOrganizedFiles(String(receiptEntry.modelData.id))
            }
        }
    }

    ProductText {
        textStyle: "title"
        topPadding: 8
        text: "本机关机"
    }
    ProductText {
        objectName: "deviceShutdownTarget"
        textStyle: "body"
        width: parent.width
        text: (card.tasks.device ? card.tasks.device : "本机") + " · " + (card.tasks.action ? card.tasks.action : "系统关机请求")
        wrapMode: Text.Wrap
    }
    ProductText {
        textStyle: "bodyMuted"
        width: parent.width
        text: "先确认目标与时间，再开始倒计时。请先保存工作；系统可能拒绝或取消请求。退出、切换账号或长时间挂起将取消倒计时。"
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 8

        Repeater {
            model: [{ "seconds": 30, "label": "30 秒后" }, { "seconds": 60, "label": "1 分钟后" },
                    { "seconds": 300, "label": "5 分钟后" }]

            PreviewButton {
                required property var modelData

                objectName: "deviceShutdown-" + modelData.seconds
                label: modelData.label
                enabled: card.actionsAvailable && card.tasks.shutdownAvailable === true
                onActivated: Models.desktopActions.scheduleShutdown(modelData.seconds)
            }
        }
        PreviewButton {
            objectName: "deviceShutdownCancel"
            label: "取消倒计时"
            enabled: card.actionsAvailable && card.shutdown.canCancel === true
            onActivated: Models.desktopActions.cancelDeviceTask()
        }
    }
    ProductText {
        objectName: "deviceShutdownState"
        textStyle: "body"
        width: parent.width
        text: card.shutdown.text || ""
        wrapMode: Text.Wrap
    }
    ProductText {
        objectName: "deviceTasksMessage"
        textStyle: "bodyMuted"
        visible: text.length > 0
        width: parent.width
        text: card.tasks.message ? String(card.tasks.message) : ""
        wrapMode: Text.Wrap
    }
}
