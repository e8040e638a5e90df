pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The signed-in account: its name, friend code and do-not-disturb switch, and behind a toggle the
// nickname, sign-out, this account's devices and the account's deletion.
Column {
    id: card

    required property SocialPageState page

    spacing: 24

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            nicknameField.text = ""
        }
    }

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
                    text: card.page.profile.name ? String(card.page.profile.name) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: ProductTheme.ink
                }
                ProductText {
                    objectName: "friendCode"
                    textStyle: "detail"
                    text: "好友码：" + (card.page.profile.friendCode ? String(card.page.profile.friendCode) : "")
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
        label: (card.page.accountDetails ? "⌄ " : "› ") + "账号与设备"
        onActivated: card.page.accountDetails = !card.page.accountDetails
    }

    Column {
        objectName: "accountDetails"
        visible: card.page.accountDetails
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
            model: Models.socialSession ? Models.socialSession.deviceModel : 0
            delegate: Row {
                id: device
                required property string key
                required property string name
                spacing: 12
                ProductText {
                    objectName: "deviceName"
                    textStyle: "body"
                    anchors.verticalCenter: parent.verticalCenter
                    text: (device.name.length > 0 ? device.name : device.key)
                          + (device.key === String(Models.socialSession.deviceId) ? "（本机）" : "")
                }
                PreviewButton {
                    objectName: "revokeDevice"
                    width: 132
                    label: "退出此设备"
                    onActivated: Models.socialSession.revokeDevice(device.key)
                }
            }
        }
        PreviewButton {
            objectName: "deleteAccount"
            width: 144
            label: "删除账号…"
            visible: !card.page.confirmDeleteAccount
            enabled: card.page.accountUsable
            onActivated: card.page.confirmDeleteAccount = true
        }
        Column {
            visible: card.page.confirmDeleteAccount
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
                    enabled: card.page.accountUsable
                    onActivated: card.page.confirmDeleteAccount = false
                }
                PreviewButton {
                    objectName: "confirmDelete"
                    width: 156
                    label: "确认永久删除"
                    enabled: card.page.accountUsable
                    onActivated: {
                        card.page.confirmDeleteAccount = false
                        Models.socialSession.deleteAccount("DELETE")
                    }
                }
            }
        }
    }
}
