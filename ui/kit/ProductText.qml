import QtQuick

// Text in one of the kit's type styles: `textStyle` sets size, weight and colour together, so a page
// names the style and the kit keeps the values. Plain text unless a block asks for another format.
Text {
    property string textStyle: "body"

    textFormat: Text.PlainText
    font.pixelSize: {
        switch (textStyle) {
        case "pageTitle": return ProductTheme.pageTitleSize
        case "section": return ProductTheme.sectionSize
        case "heading": return ProductTheme.headingSize
        case "title":
        case "label": return ProductTheme.labelSize
        case "detail":
        case "detailInk":
        case "warning": return ProductTheme.detailSize
        case "caption": return ProductTheme.captionSize
        case "small": return ProductTheme.smallSize
        }
        return ProductTheme.bodySize
    }
    font.weight: textStyle === "pageTitle" || textStyle === "section" || textStyle === "heading"
                 || textStyle === "title" ? Font.DemiBold : Font.Normal
    color: {
        switch (textStyle) {
        case "bodyMuted":
        case "detail":
        case "caption":
        case "small": return ProductTheme.muted
        case "warning": return ProductTheme.warning
        }
        return ProductTheme.ink
    }
}
