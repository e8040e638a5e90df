pragma ComponentBehavior: Bound

import QtQuick
import Mipo.Kit
import Mipo.Models

// Feeding files to the pet: moving them to the trash with a receipt to put them back. This platform's
// trash keeps no receipt that could prove an item back, so the feature is not offered here and the
// card says so; the receipt rows stay for a backend that can keep them.
ProductPaper {
    id: card

    property var tools: null


    Text {
        text: "文件投喂"
        textFormat: Text.PlainText
        font.pixelSize: ProductTheme.labelSize
        font.weight: Font.DemiBold
        color: ProductTheme.ink
    }
    Text {
        objectName: "fileFeedingHint"
        width: parent.width
        text: "此平台暂未开放文件投喂：系统废纸篓不保留可以核实放回原处的记录。你可以继续使用系统废纸篓。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.bodySize
        color: ProductTheme.muted
    }
    PreviewButton {
        objectName: "fileFeedingChooseButton"
        label: "选择投喂文件"
        enabled: false
        onActivated: Models.desktopActions.chooseFeedFiles()
    }
    Repeater {
        model: card.tools && card.tools.trashReceiptModel ? card.tools.trashReceiptModel : 0

        delegate: Row {
            id: receipt
            required property var modelData
            required property var name
            required property var canRestore
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: String(receipt.name) + (receipt.canRestore === false ? " · 结果待核实" : "")
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.detailSize
                color: ProductTheme.ink
            }
            PreviewButton {
                objectName: "fileFeedingRestore-" + receipt.modelData.id
                label: "恢复原位"
                enabled: receipt.canRestore !== false
                onActivated: card.tools.restoreTrash(String(receipt.modelData.id))
            }
        }
    }
}
