pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The messages tab: a message to the friend chosen on the friends tab, the messages received and
// sent, and the reply to one of them.
Column {
    id: card

    required property SocialPageState page

    spacing: 12

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            messageField.text = ""
            replyField.text = ""
        }
    }

    Connections {
        target: card.page
        function onReplyStarted() {
            replyField.text = ""
            replyField.focusInput()
        }
    }

    Column {
        visible: card.page.recipientId.length > 0
        width: parent.width
        spacing: 8
        ProductText {
            objectName: "recipientLine"
            textStyle: "body"
            text: "捎给 " + card.page.recipientName
        }
        Row {
            spacing: 12
            PreviewField {
                id: messageField
                objectName: "messageField"
                width: Math.min(360, card.width - 140)
                placeholder: "让咪珀帮你说的话"
                maximumLength: 1000
            }
            PreviewButton {
                objectName: "sendMessage"
                label: "发送捎话"
                primary: true
                onActivated: {
                    if (Models.socialSession.sendMessage(card.page.recipientId, messageField.text))
                        messageField.text = ""
                }
            }
        }
    }
    Text { text: "收件与发件"; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true; color: ProductTheme.ink }
    Repeater {
        model: Models.socialSession ? Models.socialSession.messageModel : 0
        delegate: Column {
            id: entry
            // The message's id.
            required property string key
            required property string senderName
            required property string recipientID
            required property string body
            required property var deliveredAt
            required property var readAt
            readonly property bool received: recipientID === card.page.ownId
            objectName: "message-" + key
            width: parent.width
            spacing: 4
            ProductText {
                objectName: "messageText"
                textStyle: "body"
                width: parent.width
                text: entry.senderName + "：" + entry.body
                wrapMode: Text.Wrap
                maximumLineCount: 12
                elide: Text.ElideRight
            }
            ProductText {
                objectName: "messageState"
                textStyle: "detail"
                text: entry.readAt ? "已读" : entry.deliveredAt ? "已送达" : "等待送达"
            }
            Row {
                visible: entry.received
                spacing: 8
                PreviewButton {
                    objectName: "markRead"
                    label: "我已读"
                    enabled: !entry.readAt
                    onActivated: Models.socialSession.markRead(entry.key)
                }
                PreviewButton {
                    objectName: "replyMessage"
                    label: "回应"
                    onActivated: card.page.selectReply(entry.key)
                }
                PreviewButton {
                    objectName: "showMessage"
                    label: "桌面查看"
                    onActivated: Models.socialSession.showMessage(entry.key)
                }
            }
        }
    }
    Column {
        visible: card.page.replyId.length > 0
        width: parent.width
        spacing: 8
        PreviewField {
            id: replyField
            objectName: "replyField"
            width: Math.min(360, card.width)
            placeholder: "输入回应，点击发送后才会捎给对方"
            maximumLength: 1000
        }
        Row {
            spacing: 8
            PreviewButton {
                objectName: "sendReply"
                label: "发送回应"
                primary: true
                onActivated: {
                    if (Models.socialSession.reply(card.page.replyId, replyField.text)) {
                        card.page.replyId = ""
                        replyField.text = ""
                    }
                }
            }
            PreviewButton {
                objectName: "cancelReply"
                label: "取消"
                onActivated: card.page.replyId = ""
            }
        }
    }
    ProductText {
        objectName: "messagesHint"
        textStyle: "detail"
        visible: !Models.socialSession || Models.socialSession.messageModel.count === 0
        text: "还没有捎话。去好友页选择一位朋友吧。"
    }
}
