import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Models

// The desktop face of a visit: the visiting pet beside the user's pet and its speech bubble. Every
// text in the bubble comes from outside and is shown as plain text.
Item {
    id: visitors

    property real anchorX: 500
    property real anchorY: 400
    property real petSize: 360
    property real mainSize: 360
    readonly property var event: Models.petScene ? Models.petScene.visit : ({})
    // Both windows show exactly while a visitor is on the desktop.
    readonly property bool shown: !Models.uiCheckMode && !!Models.petScene && Models.petScene.hasVisitor
    property alias surface: visitorWindow
    property alias sprite: guestSprite

    signal respond(string messageId)

    Window {
        id: visitorWindow
        objectName: "visitorWindow"
        width: visitors.petSize
        height: width
        color: ProductTheme.transparent
        x: Math.max(Screen.virtualX, Math.min(visitors.anchorX - width + 45, Screen.virtualX + Screen.width - width))
        y: visitors.anchorY
        visible: visitors.shown
        flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        title: "好友的咪珀"

        PetSprite {
            id: guestSprite
            anchors.fill: parent
            controller: Models.petScene ? Models.petScene.visitor : null
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: function(mouse) {
                mouse.accepted = !!Models.visitorWindowController
                        && Models.visitorWindowController.acceptsPress(mouse.x, mouse.y)
            }
            onClicked: {
                if (Models.petScene)
                    Models.petScene.close()
            }
        }
    }

    Window {
        id: bubbleWindow
        objectName: "visitorBubble"
        readonly property string kind: visitors.event && visitors.event.kind !== undefined
                                       ? String(visitors.event.kind) : ""
        readonly property bool local: !!visitors.event && visitors.event.localSimulation === true
        readonly property string messageId: visitors.event && visitors.event.messageId !== undefined
                                            ? String(visitors.event.messageId) : ""
        readonly property string sessionId: visitors.event && visitors.event.sessionId !== undefined
                                            ? String(visitors.event.sessionId) : ""

        width: 370
        height: bubbleColumn.height + 32
        color: ProductTheme.canvas
        x: Math.max(Screen.virtualX, Math.min(visitorWindow.x, Screen.virtualX + Screen.width - 370))
        y: Math.max(Screen.virtualY, visitorWindow.y - height + 50)
        visible: visitors.shown
        flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        title: "咪珀捎话"

        Column {
            id: bubbleColumn
            x: 16
            y: 16
            width: bubbleWindow.width - 32
            spacing: 12

            Text {
                objectName: "visitorBubbleTitle"
                width: parent.width
                text: (bubbleWindow.local ? "本机演示 · " : "")
                      + (visitors.event && visitors.event.senderName ? String(visitors.event.senderName) : "好友")
                      + " 的咪珀"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                font.pixelSize: 14
                color: ProductTheme.ink
            }

            ProductText {
                objectName: "visitorBubbleText"
                textStyle: "body"
                width: parent.width
                text: visitors.event && visitors.event.text ? String(visitors.event.text)
                      : bubbleWindow.kind === "invitation" ? "想邀请你一起跳舞"
                      : bubbleWindow.kind === "activity" ? (Models.petScene ? Models.petScene.status : "")
                      : "送你一支舞蹈"
                wrapMode: Text.Wrap
                maximumLineCount: 8
                elide: Text.ElideRight
            }

            Flow {
                width: parent.width
                spacing: 8

                PreviewButton {
                    objectName: "visitorRead"
                    label: "已读"
                    visible: bubbleWindow.kind === "message"
                    enabled: bubbleWindow.local ? !!Models.offlineMailbox : !!Models.socialSession
                    onActivated: {
                        if (bubbleWindow.local)
                            Models.offlineMailbox.markRead(bubbleWindow.messageId)
                        else
                            Models.socialSession.markRead(bubbleWindow.messageId)
                    }
                }
                PreviewButton {
                    objectName: "visitorRespond"
                    label: "回应"
                    visible: bubbleWindow.kind === "message" && !bubbleWindow.local
                    onActivated: visitors.respond(bubbleWindow.messageId)
                }
                PreviewButton {
                    objectName: "visitorAccept"
                    label: "接受邀请"
                    primary: true
                    visible: bubbleWindow.kind === "invitation"
                    enabled: !!Models.socialSession
                    onActivated: Models.socialSession.acceptActivity(bubbleWindow.sessionId)
                }
                PreviewButton {
                    objectName: "visitorDecline"
                    label: "谢绝"
                    visible: bubbleWindow.kind === "invitation"
                    enabled: !!Models.socialSession
                    onActivated: Models.socialSession.declineActivity(bubbleWindow.sessionId)
                }
                PreviewButton {
                    objectName: "visitorClose"
                    label: "关闭"
                    enabled: !!Models.petScene
                    onActivated: Models.petScene.close()
                }
            }
        }
    }
}
