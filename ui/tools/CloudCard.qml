import QtQuick
import Mipo.Kit
import Mipo.Models

// The settings page's account cloud configuration: which categories travel, reading the account's
// cloud copy, and the backup preview with its confirm. A restore's preview is the tools' shared
// configuration preview, confirmed on the configuration sharing card. Every rule and outcome text
// belongs to the desktop actions and the social client.
ProductPaper {
    id: card

    property bool cloudPreferences: true
    property bool cloudSchedule: false
    property bool cloudShortcuts: false

    readonly property bool actionsAvailable: !!Models.desktopActions
    readonly property var cloud: Models.socialSession && Models.socialSession.cloudConfiguration
                                 ? Models.socialSession.cloudConfiguration : ({})
    readonly property bool cloudBusy: cloud.busy === true
    readonly property string ownerId: Models.socialSession && Models.socialSession.ownerId ? String(Models.socialSession.ownerId) : ""
    readonly property bool signedIn: !!Models.socialSession && !!Models.socialSession.profile && !!Models.socialSession.profile.id
    readonly property var backupPreview: actionsAvailable && Models.desktopActions.cloudBackupPreview
                                         ? Models.desktopActions.cloudBackupPreview : ({})
    readonly property string backupPreviewId: backupPreview.id ? String(backupPreview.id) : ""
    readonly property string revision: cloud.revision !== undefined && cloud.revision !== null
                                       ? String(cloud.revision) : ""

    // A changed category makes any preview built from the old choice stale.
    function categoryChanged() {
        if (!actionsAvailable)
            return
        Models.desktopActions.cancelCloudBackup()
        if (Models.desktopActions.cloudRestorePending)
            Models.desktopActions.cancelCloudRestore()
    }

    onOwnerIdChanged: {
        cloudPreferences = true
        cloudSchedule = false
        cloudShortcuts = false
    }

    ProductText {
        text: "账号云配置"
        textStyle: "title"
    }
    ProductText {
        width: parent.width
        text: "显式保存或恢复所选分类，不会自动合并所有设备。快捷方式保留账号内标识；本机文件绑定、剪贴板、关系记忆和电脑授权不上传。"
        wrapMode: Text.Wrap
        textStyle: "bodyMuted"
    }
    ProductText {
        objectName: "cloudStatus"
        visible: !!Models.socialSession
        width: parent.width
        text: card.cloud.status ? String(card.cloud.status) : "先登录账号，再读取云端版本。"
        wrapMode: Text.Wrap
        textStyle: "body"
    }
    Row {
        spacing: 16

        ProductSwitch {
            objectName: "cloudPreferencesSwitch"
            label: "陪伴偏好"
            checked: card.cloudPreferences
            onToggleRequested: function(next) {
                card.cloudPreferences = next
                card.categoryChanged()
            }
        }
        ProductSwitch {
            objectName: "cloudScheduleSwitch"
            label: "作息"
            checked: card.cloudSchedule
            onToggleRequested: function(next) {
                card.cloudSchedule = next
                card.categoryChanged()
            }
        }
        ProductSwitch {
            objectName: "cloudShortcutsSwitch"
            label: "快捷方式"
            checked: card.cloudShortcuts
            onToggleRequested: function(next) {
                card.cloudShortcuts = next
                card.categoryChanged()
            }
        }
    }
    Row {
        objectName: "cloudActions"
        spacing: 8
        enabled: card.signedIn

        PreviewButton {
            objectName: "cloudReadButton"
            label: "读取云端版本"
            enabled: !card.cloudBusy
            onActivated: Models.socialSession.getCloudConfiguration()
        }
        PreviewButton {
            objectName: "cloudBackupButton"
            label: "预览云端保存"
            enabled: card.actionsAvailable && Models.desktopActions.cloudBackupAvailable === true
            onActivated: Models.desktopActions.prepareCloudBackup(card.cloudPreferences, card.cloudSchedule,
                                                           card.cloudShortcuts)
        }
        PreviewButton {
            objectName: "cloudRestoreButton"
            label: "预览云端恢复"
            enabled: card.actionsAvailable && card.cloud.loaded === true && !card.cloudBusy
            onActivated: Models.desktopActions.prepareCloudRestore(card.cloudPreferences, card.cloudSchedule,
                                                            card.cloudShortcuts)
        }
    }
    Column {
        visible: card.backupPreviewId.length > 0
        width: parent.width
        spacing: 8

        ProductText {
            objectName: "cloudBackupSummary"
            width: parent.width
            text: card.backupPreview.summary ? String(card.backupPreview.summary) : ""
            wrapMode: Text.Wrap
            textStyle: "body"
        }
        Row {
            spacing: 8

            PreviewButton {
                objectName: "cloudBackupConfirmButton"
                primary: true
                label: "确认保存云端"
                onActivated: Models.desktopActions.confirmCloudBackup(card.backupPreviewId)
            }
            PreviewButton {
                objectName: "cloudBackupCancelButton"
                label: "取消"
                onActivated: Models.desktopActions.cancelCloudBackup()
            }
        }
    }
    ProductText {
        objectName: "cloudRevision"
        visible: card.revision.length > 0
        width: parent.width
        text: "云端版本：" + card.revision
        wrapMode: Text.Wrap
        textStyle: "detail"
    }
}
