import QtQuick
import Mipo.Kit

// The read-only desktop icon check: it asks the tools once and shows what they report, including
// that the icon positions cannot be read where no file manager tells them.
ProductPaper {
    id: card

    property var tools: null

    readonly property var desktopStatus: tools && tools.desktopStatus ? tools.desktopStatus : ({})
    readonly property bool checking: desktopStatus.busy === true

    Text {
        text: "桌面图标"
        textFormat: Text.PlainText
        font.pixelSize: ProductTheme.labelSize
        font.weight: Font.DemiBold
        color: ProductTheme.ink
    }
    Text {
        width: parent.width
        text: "这里只检查当前桌面的支持情况，保留你的排序和叠放设置，不移动图标。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.bodySize
        color: ProductTheme.muted
    }
    PreviewButton {
        objectName: "desktopIconsCheckButton"
        label: card.checking ? "正在检测…" : "检测桌面支持"
        enabled: !!card.tools && !card.checking
        onActivated: card.tools.detectDesktopLayout()
    }
    Text {
        objectName: "desktopIconsMessage"
        width: parent.width
        text: card.desktopStatus.message ? String(card.desktopStatus.message) : "尚未检测。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: ProductTheme.detailSize
        color: ProductTheme.muted
    }
}
