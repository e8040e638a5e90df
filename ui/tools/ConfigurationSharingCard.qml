import QtQuick
import Mipo.Kit
import Mipo.Models

// The settings page's configuration sharing: export to a file, preview an import from a file, confirm
// or cancel the preview, and the two ways back to the configuration from before an import. The file
// choosers belong to the desktop actions; the preview and every outcome belong to the tools.
ProductPaper {
    id: card

    property var tools: null

    readonly property bool actionsAvailable: !!Models.desktopActions
    readonly property bool healthy: !!tools && tools.healthy === true
    readonly property var preview: tools && tools.configurationPreview ? tools.configurationPreview : ({})
    readonly property string previewId: preview.id ? String(preview.id) : ""

    ProductText {
        textStyle: "title"
        text: "配置分享与恢复"
    }
    ProductText {
        textStyle: "bodyMuted"
        width: parent.width
        text: "分享陪伴偏好、作息和快捷入口。本机文件需要在新设备重新选择；不会包含剪贴板、账号凭据、城市坐标或电脑授权。"
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 8

        PreviewButton {
            objectName: "configurationExportButton"
            label: "导出配置"
            enabled: card.actionsAvailable && card.healthy
            onActivated: Models.desktopActions.exportConfiguration()
        }
        PreviewButton {
            objectName: "configurationImportButton"
            label: "导入预览"
            enabled: card.actionsAvailable && card.healthy
            onActivated: Models.desktopActions.importConfiguration()
        }
        PreviewButton {
            objectName: "configurationRestoreButton"
            label: "恢复导入前配置"
            enabled: card.healthy
            onActivated: card.tools.restoreBeforeImport()
        }
    }
    Column {
        visible: card.previewId.length > 0
        width: parent.width
        spacing: 8

        ProductText {
            objectName: "configurationPreviewSummary"
            textStyle: "body"
            width: parent.width
            text: card.preview.summary ? String(card.preview.summary) : ""
            wrapMode: Text.Wrap
        }
        Row {
            spacing: 8

            PreviewButton {
                objectName: "configurationApplyButton"
                primary: true
                label: "确认应用配置"
                // A pending cloud restore is confirmed through the desktop actions, which read the
                // cloud copy again before they apply it.
                onActivated: {
                    if (card.actionsAvailable && Models.desktopActions.cloudRestorePending)
                        Models.desktopActions.applyCloudRestore()
                    else
                        card.tools.applyImport(card.previewId)
                }
            }
            PreviewButton {
                objectName: "configurationCancelButton"
                label: "取消"
                onActivated: {
                    if (card.actionsAvailable)
                        Models.desktopActions.cancelCloudRestore()
                    card.tools.cancelImport()
                }
            }
        }
    }
    PreviewButton {
        objectName: "configurationRecoverButton"
        visible: !!card.tools && card.tools.configurationRecoveryRequired === true
        label: "恢复未完成导入前的配置"
        onActivated: card.tools.recoverInterruptedImport()
    }
    Text {
        objectName: "configurationStatus"
        visible: text.length > 0
        width: parent.width
        text: card.tools && card.tools.status ? String(card.tools.status) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.bodySize
        color: card.healthy ? ProductTheme.ink : ProductTheme.danger
    }
}
