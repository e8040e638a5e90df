pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit

// The clipboard page: the switches, a search and the history, newest first. The entries follow the
// tools' clipboard model, so a new copy adds one entry and leaves the others as they are.
Column {
    id: card

    property var tools: null
    property int clipboardCount: 10
    property string clipboardSearch: ""

    readonly property var allClipboard: tools && tools.clipboardItems ? tools.clipboardItems : []
    readonly property var filteredClipboard: {
        const search = clipboardSearch.toLowerCase()
        return allClipboard.filter(function(entry) {
            return String(entry.text).toLowerCase().indexOf(search) >= 0
        })
    }
    readonly property var shownIds: filteredClipboard.slice(0, clipboardCount).map(function(entry) { return String(entry.id) })

    spacing: 14

    function resetSession() {
        clipboardCount = 10
        clipboardSearchField.text = ""
        clipboardSearch = ""
    }

    Row {
        spacing: 12

        ProductSwitch {
            objectName: "clipboardSwitch"
            anchors.verticalCenter: parent.verticalCenter
            width: 130
            label: "记录剪贴板"
            checked: card.tools.clipboardEnabled === true
            onToggleRequested: function(next) { card.tools.setClipboardEnabled(next) }
        }
        PreviewButton {
            objectName: "clipboardPauseButton"
            visible: card.tools.clipboardEnabled === true
            label: card.tools.clipboardPaused === true ? "继续记录" : "暂停记录"
            onActivated: card.tools.setClipboardPaused(card.tools.clipboardPaused !== true)
        }
        PreviewButton {
            objectName: "clipboardClearButton"
            label: "清空历史"
            enabled: card.allClipboard.length > 0
            onActivated: card.tools.clearClipboardHistory()
        }
    }
    PreviewField {
        id: clipboardSearchField
        objectName: "clipboardSearchField"
        width: Math.min(parent.width, 420)
        placeholder: "搜索复制过的文字"
        onTextChanged: card.clipboardSearch = text
    }

    ProductPaper {
        objectName: "clipboardEmptyCard"
        visible: card.filteredClipboard.length === 0
        width: parent.width

        ProductIcon {
            width: 28
            height: 28
            name: "clipboard"
            color: ProductTheme.muted
        }
        ProductText {
            textStyle: "title"
            width: parent.width
            text: card.allClipboard.length === 0 ? "给那些一闪而过的文字，留个位置。" : "没有找到这段文字"
            wrapMode: Text.Wrap
        }
        ProductText {
            textStyle: "detail"
            width: parent.width
            text: card.tools.clipboardEnabled === true ? "去任意应用复制一段文字，这里就会出现。"
                                                        : "开启后开始记录；不会读取之前的剪贴板内容。"
            wrapMode: Text.Wrap
        }
        PreviewButton {
            objectName: "clipboardEnableButton"
            visible: card.tools.clipboardEnabled !== true
            primary: true
            label: "开启文字历史"
            onActivated: card.tools.setClipboardEnabled(true)
        }
    }

    Repeater {
        model: card.tools && card.tools.clipboardModel ? card.tools.clipboardModel : 0
        // Every entry has a slot; the entries shown are built.
        delegate: LazyPage {
            id: slot
            required property var modelData
            readonly property int shownIndex: card.shownIds.indexOf(String(modelData.id))
            shown: shownIndex >= 0
            keep: false
            width: card.width
            sourceComponent: ProductPaper {
                id: entry
                readonly property var modelData: slot.modelData
                readonly property int index: slot.shownIndex
                objectName: "clipboardEntry-" + index
                padding: 14
                spacing: 8

                Item {
                    width: parent.width
                    height: Math.max(entryText.height, 32)

                    ProductText {
                        id: entryText
                        textStyle: "body"
                        anchors.left: parent.left
                        anchors.right: entryActions.left
                        anchors.rightMargin: 10
                        text: String(entry.modelData.text)
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                    }
                    Row {
                        id: entryActions
                        anchors.right: parent.right
                        spacing: 6

                        ProductText {
                            textStyle: "detail"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Qt.formatTime(new Date(String(entry.modelData.capturedAt)), "hh:mm")
                        }
                        PreviewButton {
                            objectName: "clipboardCopy-" + entry.index
                            label: "复制"
                            onActivated: card.tools.copyClipboardEntry(String(entry.modelData.id))
                        }
                        PreviewButton {
                            objectName: "clipboardRemove-" + entry.index
                            width: 32
                            iconName: "close"
                            Accessible.name: "移除这条历史"
                            onActivated: card.tools.deleteClipboardEntry(String(entry.modelData.id))
                        }
                    }
                }
            }
        }
    }

    PreviewButton {
        objectName: "clipboardShowAll"
        visible: card.filteredClipboard.length > card.clipboardCount
        label: "显示全部"
        onActivated: card.clipboardCount = 50
    }
    ProductText {
        objectName: "clipboardFooter"
        textStyle: "detail"
        width: parent.width
        text: "跳过带有密码／临时内容标记的剪贴板。可随时暂停或清空；切换账号会清空记录。"
        wrapMode: Text.Wrap
    }
}
