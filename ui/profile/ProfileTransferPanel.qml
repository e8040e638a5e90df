import QtQuick
import Mipo.Kit
import Mipo.Models

// The pet's local data between profiles: a private core backup saved and restored, an earlier
// edition's data taken over by the signed-in account, the way back to the previous copy or profile,
// and the restart that opens a new selection. Every outcome is the controller's own status.
Column {
    id: panel

    readonly property ProfileTransferController transfer: Models.profileTransfer
    readonly property bool signedIn: typeof Models.socialSession !== "undefined" && !!Models.socialSession
                                     && !!Models.socialSession.profile && !!Models.socialSession.profile.id
    readonly property bool canChange: !!transfer && transfer.canChangeSelection === true
    readonly property bool notBusy: !!transfer && transfer.busy !== true

    spacing: 10

    Text {
        text: "本机资料与备份"
        textFormat: Text.PlainText
        font.pixelSize: 18
        font.bold: true
        color: "#33363b"
    }
    Text {
        width: parent.width
        text: "备份当前宠物的身份、偏好、养成、快捷入口和旅程。登录凭据、电脑权限与文件绑定不在备份内。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.bodySize
        color: "#857d6e"
    }
    Flow {
        width: parent.width
        spacing: 8

        PreviewButton {
            objectName: "transferExportButton"
            width: 160
            label: "保存核心档案备份"
            enabled: panel.notBusy
            onActivated: panel.transfer.exportLocalBackup()
        }
        PreviewButton {
            objectName: "transferRestoreButton"
            width: 160
            label: "恢复核心档案备份"
            enabled: panel.canChange
            onActivated: panel.transfer.chooseCoreBackup()
        }
        PreviewButton {
            objectName: "transferLegacyButton"
            width: 160
            label: "接续旧账号资料"
            enabled: panel.signedIn && panel.canChange
            onActivated: panel.transfer.chooseLegacyDirectory()
        }
        PreviewButton {
            objectName: "transferPreviousLocalButton"
            width: 160
            visible: !!panel.transfer && panel.transfer.canReturnAccount === true
            label: "切回原本机副本"
            enabled: panel.canChange
            onActivated: panel.transfer.usePreviousLocal()
        }
    }
    Flow {
        width: parent.width
        spacing: 8

        PreviewButton {
            objectName: "transferReturnProfileButton"
            width: 160
            visible: !!panel.transfer && panel.transfer.canReturnProfile === true
            label: "切回上一份本机档案"
            enabled: panel.canChange
            onActivated: panel.transfer.returnPreviousProfile()
        }
        PreviewButton {
            objectName: "transferRetryButton"
            width: 160
            visible: panel.signedIn
            label: "重新验证恢复档案"
            enabled: panel.canChange
            onActivated: panel.transfer.retrySelectedBackup()
        }
        PreviewButton {
            objectName: "transferRestartButton"
            width: 160
            visible: !!panel.transfer && panel.transfer.restartRequired === true
            label: "退出并切换档案"
            enabled: panel.notBusy
            onActivated: panel.transfer.restartForSelection()
        }
    }
    Text {
        objectName: "transferSignInHint"
        visible: !panel.signedIn
        width: parent.width
        text: "接续旧账号资料前，请先到“好友与捎话”登录原邮箱。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.detailSize
        color: "#857d6e"
    }
    Rectangle {
        objectName: "transferPreviewBox"
        visible: !!panel.transfer && panel.transfer.previewPending === true
        width: parent.width
        height: previewColumn.height + 24
        radius: 12
        color: "#f4eee4"

        Column {
            id: previewColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10

            Text {
                objectName: "transferSummary"
                width: parent.width
                text: panel.transfer && panel.transfer.summary ? String(panel.transfer.summary) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: ProductTheme.bodySize
                color: "#33363b"
            }
            Row {
                spacing: 8

                PreviewButton {
                    readonly property bool core: !!panel.transfer && panel.transfer.previewKind === "core"
                    objectName: "transferConfirmButton"
                    width: 132
                    label: core ? "确认恢复" : "确认采用旧资料"
                    enabled: panel.canChange
                    onActivated: {
                        if (core)
                            panel.transfer.confirmCoreBackup()
                        else
                            panel.transfer.confirmLegacy()
                    }
                }
                PreviewButton {
                    objectName: "transferCancelButton"
                    label: "取消"
                    enabled: panel.notBusy
                    onActivated: panel.transfer.cancelPreview()
                }
            }
        }
    }
    Text {
        objectName: "transferStatus"
        visible: text.length > 0
        width: parent.width
        text: panel.transfer && panel.transfer.status ? String(panel.transfer.status) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.detailSize
        color: "#857d6e"
    }
}
