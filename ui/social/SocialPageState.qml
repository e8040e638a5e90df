import QtQuick
import Mipo.Models

// What the social page's cards share: the account shown, the tab, the friend a message goes to, the
// message a reply answers, and the questions asked before a removal or a deletion.
QtObject {
    id: state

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

    // The messages card starts a new reply on this (its field empty and focused).
    signal replyStarted()

    function selectReply(id) {
        state.socialTab = "messages"
        state.replyId = String(id)
        state.replyStarted()
    }

    // A new account, or none, starts from the first tab with nothing chosen.
    function reset() {
        state.socialTab = "messages"
        state.accountDetails = false
        state.recipientId = ""
        state.recipientName = ""
        state.replyId = ""
        state.confirmRemove = ""
        state.confirmDeleteAccount = false
    }
}
