pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The friends tab: a friend request by code, each friend with its actions and permissions, and the
// blocked peers.
Column {
    id: card

    required property SocialPageState page

    spacing: 12

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            friendCodeField.text = ""
        }
    }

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
        model: Models.socialSession ? Models.socialSession.friendModel : 0
        delegate: Rectangle {
            id: friend
            // The peer's id.
            required property string key
            required property var profile
            required property string status
            required property string requestedBy
            required property bool canSend
            required property var canSendActions
            required property var canInvite
            required property bool receiveText
            required property bool desktop
            required property var receiveActions
            required property var receiveInvites
            readonly property string peerName: profile && profile.name ? String(profile.name) : ""
            readonly property bool accepted: status === "accepted"
            objectName: "friend-" + key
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
                    text: friend.peerName + " · " + (friend.accepted ? "好友" : "等待接受")
                    elide: Text.ElideRight
                }
                Flow {
                    width: parent.width
                    spacing: 8
                    PreviewButton {
                        objectName: "acceptFriend"
                        label: "接受好友"
                        visible: friend.status === "pending" && friend.requestedBy !== card.page.ownId
                        onActivated: Models.socialSession.acceptFriend(friend.key)
                    }
                    PreviewButton {
                        objectName: "messageFriend"
                        width: 116
                        label: "给 TA 捎话"
                        enabled: friend.canSend
                        onActivated: {
                            card.page.recipientId = friend.key
                            card.page.recipientName = friend.peerName
                            card.page.replyId = ""
                            card.page.socialTab = "messages"
                        }
                    }
                    PreviewButton {
                        objectName: "sendDance"
                        label: "送支舞蹈"
                        enabled: friend.canSendActions === true
                        onActivated: Models.socialSession.sendPerformance(friend.key)
                    }
                    PreviewButton {
                        objectName: "inviteDance"
                        label: "邀请同舞"
                        enabled: friend.canInvite === true
                        onActivated: Models.socialSession.inviteActivity(friend.key)
                    }
                }
                Flow {
                    visible: friend.accepted
                    width: parent.width
                    spacing: 8
                    ProductSwitch {
                        objectName: "receiveTextSwitch"
                        width: 145
                        label: "接收捎话：" + (checked ? "开" : "关")
                        checked: friend.receiveText
                        onToggleRequested: Models.socialSession.setFriendPermissions(friend.key, !friend.receiveText, false,
                                                                                  friend.receiveActions === true)
                    }
                    ProductSwitch {
                        objectName: "desktopSwitch"
                        width: 145
                        label: "桌面来访：" + (checked ? "开" : "关")
                        checked: friend.desktop
                        enabled: friend.receiveText
                        onToggleRequested: Models.socialSession.setFriendPermissions(friend.key, true, !friend.desktop,
                                                                                  friend.receiveActions === true)
                    }
                    ProductSwitch {
                        objectName: "receiveActionsSwitch"
                        width: 145
                        label: "展示动作：" + (checked ? "开" : "关")
                        checked: friend.receiveActions === true
                        onToggleRequested: Models.socialSession.setFriendPermissions(friend.key, friend.receiveText,
                                                                                  friend.desktop,
                                                                                  friend.receiveActions !== true)
                    }
                    ProductSwitch {
                        objectName: "receiveInvitesSwitch"
                        width: 145
                        label: "同舞邀请：" + (checked ? "开" : "关")
                        checked: friend.receiveInvites === true
                        onToggleRequested: Models.socialSession.setActivityPermission(friend.key, friend.receiveInvites !== true)
                    }
                }
                Row {
                    spacing: 8
                    PreviewButton {
                        objectName: "blockFriend"
                        label: "屏蔽"
                        onActivated: Models.socialSession.blockFriend(friend.key)
                    }
                    PreviewButton {
                        objectName: "removeFriend"
                        width: 136
                        label: card.page.confirmRemove === friend.key ? "确认删除好友" : "删除好友…"
                        onActivated: {
                            if (card.page.confirmRemove === friend.key) {
                                card.page.confirmRemove = ""
                                Models.socialSession.removeFriend(friend.key)
                            } else {
                                card.page.confirmRemove = friend.key
                            }
                        }
                    }
                }
            }
        }
    }
    Repeater {
        model: Models.socialSession ? Models.socialSession.blockedModel : 0
        delegate: Row {
            id: blockedPeer
            required property string peerId
            spacing: 12
            ProductText {
                textStyle: "detail"
                anchors.verticalCenter: parent.verticalCenter
                text: "已屏蔽：" + blockedPeer.peerId
            }
            PreviewButton {
                objectName: "unblockFriend"
                label: "解除屏蔽"
                onActivated: Models.socialSession.unblockFriend(blockedPeer.peerId)
            }
        }
    }
    ProductText {
        objectName: "friendsHint"
        textStyle: "detail"
        visible: !Models.socialSession || Models.socialSession.friendModel.count === 0
        text: "输入好友码，和朋友的咪珀打个招呼。"
    }
}
