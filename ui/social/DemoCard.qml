pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The local demo of a friend's visit: nothing here is sent anywhere.
ProductPaper {
    id: card

    required property SocialPageState page

    spacing: 12

    ProductText { textStyle: "heading"; text: "先体验一下" }
    PreviewButton {
        objectName: "demoVisit"
        width: 160
        label: "看看来访效果"
        enabled: !!Models.offlineMailbox && Models.offlineMailbox.available
        onActivated: Models.offlineMailbox.receive("今天也要记得喝水呀！这是本机演示。")
    }
    ProductText {
        objectName: "demoStatus"
        textStyle: "detail"
        visible: !card.page.loggedIn && !!Models.offlineMailbox
        width: parent.width
        text: Models.offlineMailbox ? String(Models.offlineMailbox.status) : ""
        wrapMode: Text.Wrap
    }
    Repeater {
        model: Models.offlineMailbox ? Models.offlineMailbox.messageModel : 0
        delegate: Column {
            id: demo
            // The message's id.
            required property string key
            required property string body
            required property double displayedAt
            required property double readAt
            required property string reply
            objectName: "demoMessage-" + key
            width: parent.width
            spacing: 6
            ProductText {
                textStyle: "body"
                width: parent.width
                text: "本机演示：" + demo.body
                wrapMode: Text.Wrap
            }
            ProductText {
                objectName: "demoState"
                textStyle: "detail"
                text: demo.readAt > 0 ? "本机已读" : demo.displayedAt > 0 ? "已显示，尚未确认已读" : "未显示"
            }
            PreviewField {
                id: demoReply
                objectName: "demoReplyField"
                visible: demo.reply.length === 0
                width: Math.min(360, card.width)
                placeholder: "保存本机回应，不会发送"
                maximumLength: 1000
            }
            ProductText {
                textStyle: "detail"
                visible: demo.reply.length > 0
                width: parent.width
                text: demo.reply
                wrapMode: Text.Wrap
            }
            Row {
                spacing: 8
                PreviewButton {
                    objectName: "demoMarkRead"
                    label: "本机已读"
                    enabled: !(demo.readAt > 0)
                    onActivated: Models.offlineMailbox.markRead(demo.key)
                }
                PreviewButton {
                    objectName: "demoSaveReply"
                    label: "保存回应"
                    visible: demo.reply.length === 0
                    onActivated: Models.offlineMailbox.reply(demo.key, demoReply.text)
                }
            }
        }
    }
    PreviewButton {
        objectName: "demoClear"
        width: 190
        label: "清空本机演示记录"
        visible: !card.page.loggedIn
        enabled: !!Models.offlineMailbox && Models.offlineMailbox.available
        onActivated: Models.offlineMailbox.clear()
    }
}
