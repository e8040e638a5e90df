pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The dance tab: joint dances with their invitations, and the dances friends sent.
Column {
    id: card

    required property SocialPageState page

    function performanceText(result, startedAt, receivedAt) {
        const results = { completed: "已完成", stopped: "已停止", failed: "展示失败", cancelled: "已取消", expired: "已过期" }
        const outcome = result ? String(result) : ""
        if (outcome.length > 0)
            return results[outcome] || outcome
        if (startedAt)
            return "已开始展示"
        if (receivedAt)
            return "已接收，等待展示"
        return "等待接收"
    }

    spacing: 12

    Text { text: "共同表演"; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true; color: ProductTheme.ink }
    Repeater {
        model: Models.socialSession ? Models.socialSession.activityModel : 0
        delegate: Column {
            id: activity
            // The activity's id.
            required property string key
            required property var initiator
            required property var recipient
            required property string status
            readonly property var from: initiator || ({})
            readonly property var to: recipient || ({})
            readonly property bool invitesMe: status === "invited" && String(to.id) === card.page.ownId
            objectName: "activity-" + key
            spacing: 4
            ProductText {
                objectName: "activityText"
                textStyle: "body"
                text: String(activity.from.name) + " 与 " + String(activity.to.name) + " · " + activity.status
            }
            Row {
                spacing: 8
                PreviewButton {
                    objectName: "acceptActivity"
                    label: "接受邀请"
                    visible: activity.invitesMe
                    onActivated: Models.socialSession.acceptActivity(activity.key)
                }
                PreviewButton {
                    objectName: "declineActivity"
                    label: "谢绝"
                    visible: activity.invitesMe
                    onActivated: Models.socialSession.declineActivity(activity.key)
                }
                PreviewButton {
                    objectName: "stopActivity"
                    label: "停止同舞"
                    visible: String(Models.socialSession.localActivityId) === activity.key
                    onActivated: Models.socialSession.stopActivity(activity.key)
                }
            }
        }
    }
    Repeater {
        model: Models.socialSession ? Models.socialSession.performanceModel : 0
        delegate: Text {
            id: performance
            // The performance's id.
            required property string key
            required property string senderName
            required property var result
            required property var startedAt
            required property var receivedAt
            objectName: "performance-" + key
            text: senderName + " 的舞蹈 · " + card.performanceText(result, startedAt, receivedAt)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: ProductTheme.ink
        }
    }
    ProductText {
        objectName: "danceHint"
        textStyle: "detail"
        visible: !Models.socialSession || (Models.socialSession.activityModel.count === 0 && Models.socialSession.performanceModel.count === 0)
        text: "到好友页送支舞蹈，或邀请朋友一起跳舞。"
    }
}
