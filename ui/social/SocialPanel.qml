import QtQuick
import Mipo.Kit
import Mipo.Models

// The social page: sign-in by e-mail code, the account and its devices, friends and their
// permissions, messages, dances and joint dances, the outbox's failed entries, and the local demo
// of a visit. Every text that comes from the service is shown as plain text.
Column {
    id: panel

    readonly property var profile: Models.socialSession && Models.socialSession.profile ? Models.socialSession.profile : ({})
    readonly property bool loggedIn: !!profile.id
    readonly property string ownId: profile.id ? String(profile.id) : ""
    readonly property bool accountUsable: !!Models.socialSession && !Models.socialSession.busy
                                          && !Models.socialSession.restoringCredentials
                                          && String(Models.socialSession.credentialError || "").length === 0
    property string recipientId: ""
    property string recipientName: ""
    property string replyId: ""
    property string confirmRemove: ""
    property bool confirmDeleteAccount: false
    property string socialTab: "messages"
    property bool accountDetails: false


    function selectReply(id) {
        socialTab = "messages"
        replyId = String(id)
        replyField.text = ""
        replyField.focusInput()
    }

    function performanceText(record) {
        const results = { completed: "已完成", stopped: "已停止", failed: "展示失败", cancelled: "已取消", expired: "已过期" }
        const result = record.result ? String(record.result) : ""
        if (result.length > 0)
            return results[result] || result
        if (record.startedAt)
            return "已开始展示"
        if (record.receivedAt)
            return "已接收，等待展示"
        return "等待接收"
    }

    spacing: 24

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            panel.socialTab = "messages"
            panel.accountDetails = false
            panel.recipientId = ""
            panel.recipientName = ""
            panel.replyId = ""
            panel.confirmRemove = ""
            panel.confirmDeleteAccount = false
            signInOutcome.asked = false
            for (const field of [messageField, replyField, codeField, emailField, inviteField, nicknameField, friendCodeField])
                field.text = ""
        }
    }

    ProductText {
        objectName: "socialStatus"
        textStyle: "caption"
        width: parent.width
        text: Models.socialSession ? String(Models.socialSession.status) : "离线也能陪伴咪珀"
        wrapMode: Text.Wrap
    }

    PreviewButton {
        objectName: "retryCredentials"
        label: "重试读取账号"
        visible: !!Models.socialSession && String(Models.socialSession.credentialError || "").length > 0
        enabled: !!Models.socialSession && !Models.socialSession.restoringCredentials
        onActivated: Models.socialSession.retryCredentialRestore()
    }

    ProductPaper {
        objectName: "signInCard"
        visible: !panel.loggedIn
        width: parent.width
        spacing: 16

        Row {
            spacing: 8
            ProductIcon { name: "envelope"; width: 18; height: 18; color: ProductTheme.accent }
            Text {
                text: "和朋友的咪珀见个面"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.Medium
                color: ProductTheme.ink
            }
        }
        ProductText {
            textStyle: "bodyMuted"
            width: parent.width
            text: "登录后，给好友捎句话、送支舞，或邀请彼此的咪珀一起表演。"
            wrapMode: Text.Wrap
        }
        Column {
            width: Math.min(parent.width, 480)
            spacing: 12
            ProductText { textStyle: "detailInk"; text: "邮箱" }
            PreviewField {
                id: emailField
                objectName: "emailField"
                width: parent.width
                placeholder: "邮箱"
                maximumLength: 254
                enabled: !!Models.socialSession && !Models.socialSession.busy
                onTextChanged: {
                    inviteField.text = ""
                    codeField.text = ""
                    if (Models.socialSession)
                        Models.socialSession.resetEmailChallenge()
                }
            }
            PreviewField {
                id: inviteField
                objectName: "inviteField"
                width: 240
                placeholder: "内测邀请码"
                maximumLength: 128
                visible: !!Models.socialSession && Models.socialSession.registrationInviteRequired === true
                onVisibleChanged: if (!visible) text = ""
            }
            PreviewButton {
                objectName: "requestCode"
                label: "获取验证码"
                primary: true
                width: 136
                enabled: panel.accountUsable
                onActivated: {
                    signInOutcome.asked = true
                    Models.socialSession.requestCode(emailField.text, inviteField.visible ? inviteField.text : "")
                }
            }
            Row {
                spacing: 12
                PreviewField {
                    id: codeField
                    objectName: "codeField"
                    width: 240
                    placeholder: "邮箱验证码"
                    maximumLength: 8
                }
                PreviewButton {
                    objectName: "verifyCode"
                    label: "登录"
                    primary: true
                    enabled: panel.accountUsable
                    onActivated: {
                        signInOutcome.asked = true
                        Models.socialSession.verifyCode(codeField.text)
                    }
                }
            }
            // Beside the buttons, how the last request went (sent, refused, no service reached): the
            // status line above the panel is easily missed.
            ProductText {
                id: signInOutcome
                property bool asked: false
                objectName: "signInOutcome"
                visible: asked && text.length > 0
                width: parent.width
                textStyle: "detailInk"
                text: Models.socialSession ? String(Models.socialSession.status) : ""
                wrapMode: Text.Wrap
            }
        }
    }

    Column {
        objectName: "accountPart"
        visible: panel.loggedIn
        width: parent.width
        spacing: 24

        ProductPaper {
            width: parent.width
            spacing: 14
            Text {
                text: "我的陪伴账号"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: ProductTheme.ink
            }
            Item {
                width: parent.width
                height: Math.max(nameColumn.height, dndSwitch.height)
                Column {
                    id: nameColumn
                    width: parent.width - dndSwitch.width - 12
                    spacing: 4
                    Text {
                        objectName: "profileName"
                        width: parent.width
                        text: panel.profile.name ? String(panel.profile.name) : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: ProductTheme.ink
                    }
                    ProductText {
                        objectName: "friendCode"
                        textStyle: "detail"
                        text: "好友码：" + (panel.profile.friendCode ? String(panel.profile.friendCode) : "")
                    }
                }
                ProductSwitch {
                    id: dndSwitch
                    objectName: "doNotDisturb"
                    anchors.right: parent.right
                    width: 112
                    label: "来访勿扰"
                    checked: !!Models.socialSession && Models.socialSession.doNotDisturb === true
                    onToggleRequested: function(nextChecked) { Models.socialSession.doNotDisturb = nextChecked }
                }
            }
        }

        PreviewButton {
            objectName: "accountDetailsToggle"
            textOnly: true
            height: 20
            label: (panel.accountDetails ? "⌄ " : "› ") + "账号与设备"
            onActivated: panel.accountDetails = !panel.accountDetails
        }

        Column {
            objectName: "accountDetails"
            visible: panel.accountDetails
            width: parent.width
            spacing: 12

            Row {
                spacing: 12
                PreviewField {
                    id: nicknameField
                    objectName: "nicknameField"
                    width: 240
                    placeholder: "新的昵称"
                    maximumLength: 40
                }
                PreviewButton {
                    objectName: "saveNickname"
                    label: "保存昵称"
                    onActivated: Models.socialSession.updateProfile(nicknameField.text)
                }
                PreviewButton {
                    objectName: "logout"
                    label: "退出账号"
                    onActivated: Models.socialSession.logout()
                }
                PreviewButton {
                    objectName: "refresh"
                    label: "刷新"
                    onActivated: Models.socialSession.refresh()
                }
            }
            Repeater {
                model: Models.socialSession ? Models.socialSession.devices : []
                delegate: Row {
                    required property var modelData
                    spacing: 12
                    ProductText {
                        objectName: "deviceName"
                        textStyle: "body"
                        anchors.verticalCenter: parent.verticalCenter
                        text: (modelData.name ? String(modelData.name) : String(modelData.id))
                              + (String(modelData.id) === String(Models.socialSession.deviceId) ? "（本机）" : "")
                    }
                    PreviewButton {
                        objectName: "revokeDevice"
                        width: 132
                        label: "退出此设备"
                        onActivated: Models.socialSession.revokeDevice(String(modelData.id))
                    }
                }
            }
            PreviewButton {
                objectName: "deleteAccount"
                width: 144
                label: "删除账号…"
                visible: !panel.confirmDeleteAccount
                enabled: panel.accountUsable
                onActivated: panel.confirmDeleteAccount = true
            }
            Column {
                visible: panel.confirmDeleteAccount
                width: parent.width
                spacing: 12
                Text {
                    width: parent.width
                    text: "删除后，账号、好友关系、捎话记录和云端配置将被永久删除；需在最近5分钟内重新验证过邮箱；此操作无法撤销，本机的本地设置会保留。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ProductTheme.danger
                }
                Row {
                    spacing: 12
                    PreviewButton {
                        objectName: "cancelDelete"
                        label: "取消"
                        enabled: panel.accountUsable
                        onActivated: panel.confirmDeleteAccount = false
                    }
                    PreviewButton {
                        objectName: "confirmDelete"
                        width: 156
                        label: "确认永久删除"
                        enabled: panel.accountUsable
                        onActivated: {
                            panel.confirmDeleteAccount = false
                            Models.socialSession.deleteAccount("DELETE")
                        }
                    }
                }
            }
        }

        Rectangle {
            id: tabBar
            width: parent.width
            height: 52
            radius: 16
            color: ProductTheme.tabBar
            Row {
                anchors.centerIn: parent
                spacing: 6
                Repeater {
                    model: [{ tab: "messages", label: "捎话" }, { tab: "friends", label: "好友" }, { tab: "dance", label: "一起跳舞" }]
                    delegate: PreviewButton {
                        required property var modelData
                        objectName: "tab-" + modelData.tab
                        width: tabBar.width / 3 - 12
                        height: 42
                        radius: 12
                        fontSize: 13
                        label: modelData.label
                        selected: panel.socialTab === modelData.tab
                        color: selected ? "white" : "transparent"
                        onActivated: panel.socialTab = modelData.tab
                    }
                }
            }
        }

        Column {
            objectName: "friendsTab"
            visible: panel.socialTab === "friends"
            width: parent.width
            spacing: 12

            ProductText { textStyle: "heading"; text: "我的好友" }
            Row {
                spacing: 12
                PreviewField {
                    id: friendCodeField
                    objectName: "friendCodeField"
                    width: 240
                    placeholder: "对方的好友码"
                    maximumLength: 16
                }
                PreviewButton {
                    objectName: "requestFriend"
                    label: "申请好友"
                    onActivated: Models.socialSession.requestFriend(friendCodeField.text)
                }
            }
            Repeater {
                model: Models.socialSession ? Models.socialSession.friends : []
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    readonly property var peer: modelData.profile || ({})
                    readonly property string peerId: peer.id ? String(peer.id) : ""
                    readonly property bool accepted: modelData.status === "accepted"
                    objectName: "friend-" + peerId
                    width: parent.width
                    height: cardColumn.height + 24
                    radius: 12
                    color: ProductTheme.friendCard
                    Column {
                        id: cardColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        ProductText {
                            objectName: "friendTitle"
                            textStyle: "label"
                            width: parent.width
                            text: (card.peer.name ? String(card.peer.name) : "") + " · " + (card.accepted ? "好友" : "等待接受")
                            elide: Text.ElideRight
                        }
                        Flow {
                            width: parent.width
                            spacing: 8
                            PreviewButton {
                                objectName: "acceptFriend"
                                label: "接受好友"
                                visible: card.modelData.status === "pending" && String(card.modelData.requestedBy) !== panel.ownId
                                onActivated: Models.socialSession.acceptFriend(card.peerId)
                            }
                            PreviewButton {
                                objectName: "messageFriend"
                                width: 116
                                label: "给 TA 捎话"
                                enabled: card.modelData.canSend === true
                                onActivated: {
                                    panel.recipientId = card.peerId
                                    panel.recipientName = card.peer.name ? String(card.peer.name) : ""
                                    panel.replyId = ""
                                    panel.socialTab = "messages"
                                }
                            }
                            PreviewButton {
                                objectName: "sendDance"
                                label: "送支舞蹈"
                                enabled: card.modelData.canSendActions === true
                                onActivated: Models.socialSession.sendPerformance(card.peerId)
                            }
                            PreviewButton {
                                objectName: "inviteDance"
                                label: "邀请同舞"
                                enabled: card.modelData.canInvite === true
                                onActivated: Models.socialSession.inviteActivity(card.peerId)
                            }
                        }
                        Flow {
                            visible: card.accepted
                            width: parent.width
                            spacing: 8
                            ProductSwitch {
                                objectName: "receiveTextSwitch"
                                width: 145
                                label: "接收捎话：" + (checked ? "开" : "关")
                                checked: card.modelData.receiveText === true
                                onToggleRequested: Models.socialSession.setFriendPermissions(card.peerId, !card.modelData.receiveText, false,
                                                                                      card.modelData.receiveActions === true)
                            }
                            ProductSwitch {
                                objectName: "desktopSwitch"
                                width: 145
                                label: "桌面来访：" + (checked ? "开" : "关")
                                checked: card.modelData.desktop === true
                                enabled: card.modelData.receiveText === true
                                onToggleRequested: Models.socialSession.setFriendPermissions(card.peerId, true, !card.modelData.desktop,
                                                                                      card.modelData.receiveActions === true)
                            }
                            ProductSwitch {
                                objectName: "receiveActionsSwitch"
                                width: 145
                                label: "展示动作：" + (checked ? "开" : "关")
                                checked: card.modelData.receiveActions === true
                                onToggleRequested: Models.socialSession.setFriendPermissions(card.peerId, card.modelData.receiveText === true,
                                                                                      card.modelData.desktop === true,
                                                                                      !card.modelData.receiveActions)
                            }
                            ProductSwitch {
                                objectName: "receiveInvitesSwitch"
                                width: 145
                                label: "同舞邀请：" + (checked ? "开" : "关")
                                checked: card.modelData.receiveInvites === true
                                onToggleRequested: Models.socialSession.setActivityPermission(card.peerId, !card.modelData.receiveInvites)
                            }
                        }
                        Row {
                            spacing: 8
                            PreviewButton {
                                objectName: "blockFriend"
                                label: "屏蔽"
                                onActivated: Models.socialSession.blockFriend(card.peerId)
                            }
                            PreviewButton {
                                objectName: "removeFriend"
                                width: 136
                                label: panel.confirmRemove === card.peerId ? "确认删除好友" : "删除好友…"
                                onActivated: {
                                    if (panel.confirmRemove === card.peerId) {
                                        panel.confirmRemove = ""
                                        Models.socialSession.removeFriend(card.peerId)
                                    } else {
                                        panel.confirmRemove = card.peerId
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Repeater {
                model: Models.socialSession ? Models.socialSession.blocked : []
                delegate: Row {
                    required property var modelData
                    spacing: 12
                    ProductText {
                        textStyle: "detail"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "已屏蔽：" + String(modelData)
                    }
                    PreviewButton {
                        objectName: "unblockFriend"
                        label: "解除屏蔽"
                        onActivated: Models.socialSession.unblockFriend(String(modelData))
                    }
                }
            }
            ProductText {
                objectName: "friendsHint"
                textStyle: "detail"
                visible: !Models.socialSession || Models.socialSession.friends.length === 0
                text: "输入好友码，和朋友的咪珀打个招呼。"
            }
        }

        Column {
            objectName: "messagesTab"
            visible: panel.socialTab === "messages"
            width: parent.width
            spacing: 12

            Column {
                visible: panel.recipientId.length > 0
                width: parent.width
                spacing: 8
                ProductText {
                    objectName: "recipientLine"
                    textStyle: "body"
                    text: "捎给 " + panel.recipientName
                }
                Row {
                    spacing: 12
                    PreviewField {
                        id: messageField
                        objectName: "messageField"
                        width: Math.min(360, panel.width - 140)
                        placeholder: "让咪珀帮你说的话"
                        maximumLength: 1000
                    }
                    PreviewButton {
                        objectName: "sendMessage"
                        label: "发送捎话"
                        primary: true
                        onActivated: {
                            if (Models.socialSession.sendMessage(panel.recipientId, messageField.text))
                                messageField.text = ""
                        }
                    }
                }
            }
            Text { text: "收件与发件"; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true; color: ProductTheme.ink }
            Repeater {
                model: Models.socialSession ? Models.socialSession.messages : []
                delegate: Column {
                    id: entry
                    required property var modelData
                    readonly property bool received: String(modelData.recipientID) === panel.ownId
                    objectName: "message-" + String(modelData.id)
                    width: parent.width
                    spacing: 4
                    ProductText {
                        objectName: "messageText"
                        textStyle: "body"
                        width: parent.width
                        text: String(entry.modelData.senderName) + "：" + String(entry.modelData.body)
                        wrapMode: Text.Wrap
                        maximumLineCount: 12
                        elide: Text.ElideRight
                    }
                    ProductText {
                        objectName: "messageState"
                        textStyle: "detail"
                        text: entry.modelData.readAt ? "已读" : entry.modelData.deliveredAt ? "已送达" : "等待送达"
                    }
                    Row {
                        visible: entry.received
                        spacing: 8
                        PreviewButton {
                            objectName: "markRead"
                            label: "我已读"
                            enabled: !entry.modelData.readAt
                            onActivated: Models.socialSession.markRead(String(entry.modelData.id))
                        }
                        PreviewButton {
                            objectName: "replyMessage"
                            label: "回应"
                            onActivated: panel.selectReply(String(entry.modelData.id))
                        }
                        PreviewButton {
                            objectName: "showMessage"
                            label: "桌面查看"
                            onActivated: Models.socialSession.showMessage(String(entry.modelData.id))
                        }
                    }
                }
            }
            Column {
                visible: panel.replyId.length > 0
                width: parent.width
                spacing: 8
                PreviewField {
                    id: replyField
                    objectName: "replyField"
                    width: Math.min(360, panel.width)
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
                            if (Models.socialSession.reply(panel.replyId, replyField.text)) {
                                panel.replyId = ""
                                replyField.text = ""
                            }
                        }
                    }
                    PreviewButton {
                        objectName: "cancelReply"
                        label: "取消"
                        onActivated: panel.replyId = ""
                    }
                }
            }
            ProductText {
                objectName: "messagesHint"
                textStyle: "detail"
                visible: !Models.socialSession || Models.socialSession.messages.length === 0
                text: "还没有捎话。去好友页选择一位朋友吧。"
            }
        }

        Column {
            objectName: "danceTab"
            visible: panel.socialTab === "dance"
            width: parent.width
            spacing: 12

            Text { text: "共同表演"; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true; color: ProductTheme.ink }
            Repeater {
                model: Models.socialSession ? Models.socialSession.activities : []
                delegate: Column {
                    id: activity
                    required property var modelData
                    readonly property var initiator: modelData.initiator || ({})
                    readonly property var recipient: modelData.recipient || ({})
                    objectName: "activity-" + String(modelData.id)
                    spacing: 4
                    ProductText {
                        objectName: "activityText"
                        textStyle: "body"
                        text: String(activity.initiator.name) + " 与 " + String(activity.recipient.name) + " · "
                              + String(activity.modelData.status)
                    }
                    Row {
                        spacing: 8
                        PreviewButton {
                            objectName: "acceptActivity"
                            label: "接受邀请"
                            visible: activity.modelData.status === "invited" && String(activity.recipient.id) === panel.ownId
                            onActivated: Models.socialSession.acceptActivity(String(activity.modelData.id))
                        }
                        PreviewButton {
                            objectName: "declineActivity"
                            label: "谢绝"
                            visible: activity.modelData.status === "invited" && String(activity.recipient.id) === panel.ownId
                            onActivated: Models.socialSession.declineActivity(String(activity.modelData.id))
                        }
                        PreviewButton {
                            objectName: "stopActivity"
                            label: "停止同舞"
                            visible: String(Models.socialSession.localActivityId) === String(activity.modelData.id)
                            onActivated: Models.socialSession.stopActivity(String(activity.modelData.id))
                        }
                    }
                }
            }
            Repeater {
                model: Models.socialSession ? Models.socialSession.performances : []
                delegate: Text {
                    required property var modelData
                    objectName: "performance-" + String(modelData.id)
                    text: String(modelData.senderName) + " 的舞蹈 · " + panel.performanceText(modelData)
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: ProductTheme.ink
                }
            }
            ProductText {
                objectName: "danceHint"
                textStyle: "detail"
                visible: !Models.socialSession || (Models.socialSession.activities.length === 0 && Models.socialSession.performances.length === 0)
                text: "到好友页送支舞蹈，或邀请朋友一起跳舞。"
            }
        }

        Repeater {
            model: Models.socialSession ? Models.socialSession.operations : []
            delegate: Row {
                required property var modelData
                readonly property string failure: modelData.failure ? String(modelData.failure) : ""
                objectName: "operation-" + String(modelData.id)
                spacing: 12
                ProductText {
                    objectName: "operationText"
                    textStyle: "detail"
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(modelData.kind) + " · " + (parent.failure.length > 0 ? parent.failure : "等待送达")
                }
                PreviewButton {
                    objectName: "cancelOperation"
                    width: 132
                    label: "取消失败项"
                    visible: parent.failure.length > 0
                    onActivated: Models.socialSession.cancelOperation(String(modelData.id))
                }
            }
        }
    }

    ProductPaper {
        objectName: "demoCard"
        width: parent.width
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
            visible: !panel.loggedIn && !!Models.offlineMailbox
            width: parent.width
            text: Models.offlineMailbox ? String(Models.offlineMailbox.status) : ""
            wrapMode: Text.Wrap
        }
        Repeater {
            model: Models.offlineMailbox ? Models.offlineMailbox.messages : []
            delegate: Column {
                id: demo
                required property var modelData
                readonly property string savedReply: modelData.reply ? String(modelData.reply) : ""
                objectName: "demoMessage-" + String(modelData.id)
                width: parent.width
                spacing: 6
                ProductText {
                    textStyle: "body"
                    width: parent.width
                    text: "本机演示：" + String(demo.modelData.body)
                    wrapMode: Text.Wrap
                }
                ProductText {
                    objectName: "demoState"
                    textStyle: "detail"
                    text: demo.modelData.readAt > 0 ? "本机已读"
                          : demo.modelData.displayedAt > 0 ? "已显示，尚未确认已读" : "未显示"
                }
                PreviewField {
                    id: demoReply
                    objectName: "demoReplyField"
                    visible: demo.savedReply.length === 0
                    width: Math.min(360, panel.width)
                    placeholder: "保存本机回应，不会发送"
                    maximumLength: 1000
                }
                ProductText {
                    textStyle: "detail"
                    visible: demo.savedReply.length > 0
                    width: parent.width
                    text: demo.savedReply
                    wrapMode: Text.Wrap
                }
                Row {
                    spacing: 8
                    PreviewButton {
                        objectName: "demoMarkRead"
                        label: "本机已读"
                        enabled: !(demo.modelData.readAt > 0)
                        onActivated: Models.offlineMailbox.markRead(String(demo.modelData.id))
                    }
                    PreviewButton {
                        objectName: "demoSaveReply"
                        label: "保存回应"
                        visible: demo.savedReply.length === 0
                        onActivated: Models.offlineMailbox.reply(String(demo.modelData.id), demoReply.text)
                    }
                }
            }
        }
        PreviewButton {
            objectName: "demoClear"
            width: 190
            label: "清空本机演示记录"
            visible: !panel.loggedIn
            enabled: !!Models.offlineMailbox && Models.offlineMailbox.available
            onActivated: Models.offlineMailbox.clear()
        }
    }
}
