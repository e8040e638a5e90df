pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// Sign-in by e-mail code, with an invite where the service asks for one.
ProductPaper {
    id: card

    required property SocialPageState page

    spacing: 16

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            signInOutcome.asked = false
            for (const field of [codeField, emailField, inviteField])
                field.text = ""
        }
    }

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
            enabled: card.page.accountUsable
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
                enabled: card.page.accountUsable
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
