import QtQuick
import Mipo.Kit
import Mipo.Models

// The social page: sign-in by e-mail code, the account and its devices, friends and their
// permissions, messages, dances and joint dances, the outbox's failed entries, and the local demo
// of a visit. Every text that comes from the service is shown as plain text. A tab's card is built
// the first time the tab is shown and kept from then on.
Column {
    id: panel

    property alias recipientId: socialPage.recipientId
    property alias replyId: socialPage.replyId
    property alias socialTab: socialPage.socialTab
    property alias accountDetails: socialPage.accountDetails

    // The visitor bubble's answer: the reply to that message, on the messages tab.
    function selectReply(id) {
        socialPage.selectReply(id)
    }

    spacing: 24

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            socialPage.reset()
        }
    }

    SocialPageState {
        id: socialPage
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

    SignInCard {
        objectName: "signInCard"
        page: socialPage
        visible: !socialPage.loggedIn
        width: parent.width
    }

    // One slot per tab: its card (FriendsCard for "friends", objectName "friendsTab"), built from its
    // file with its page given the first time the tab is shown.
    component TabSlot: LazyPage {
        required property SocialPageState page
        required property string tab
        required property string card

        shown: page.socialTab === tab
        source: Qt.resolvedUrl(card + ".qml")
        sourceProperties: ({ objectName: tab + "Tab", page: page })
    }

    Column {
        objectName: "accountPart"
        visible: socialPage.loggedIn
        width: parent.width
        spacing: 24

        AccountCard {
            page: socialPage
            width: parent.width
        }

        SocialTabBar {
            page: socialPage
            width: parent.width
        }

        TabSlot {
            page: socialPage
            tab: "friends"
            card: "FriendsCard"
            width: parent.width
        }
        TabSlot {
            page: socialPage
            tab: "messages"
            card: "MessagesCard"
            width: parent.width
        }
        TabSlot {
            page: socialPage
            tab: "dance"
            card: "DanceCard"
            width: parent.width
        }

        OutboxCard {
            width: parent.width
        }
    }

    DemoCard {
        objectName: "demoCard"
        page: socialPage
        width: parent.width
    }
}
