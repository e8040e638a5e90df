import QtQuick
import Mipo.Kit
import Mipo.Home
import Mipo.PetLife
import Mipo.Tools
import Mipo.Social
import Mipo.Updates
import Mipo.Models

// The settings window's side bar and pages. Loaded by URL once the window is to show, so that their
// types and imports are not loaded before the pet is on the desktop.
Item {
    id: pages

    // The settings window (Main.qml): the page shown, navigation and the windows the pages open.
    required property var shell

    Connections {
        target: shell
        function onTopRequested() {
            content.contentY = -content.topMargin
        }
    }

    Rectangle {
        id: sideBar
        objectName: "businessNavigation"
        width: 100
        height: shell.height
        color: ProductTheme.canvas
        z: 1

        Flickable {
            anchors.fill: parent
            anchors.topMargin: 20
            anchors.bottomMargin: 12 + 44 + 6
            contentHeight: navColumn.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: navColumn
                width: parent.width
                spacing: 6

                Repeater {
                    model: shell.navigationEntries
                    delegate: ProductNavItem {
                        required property var modelData
                        objectName: "nav-" + modelData.page
                        visible: modelData.shown
                        width: 100
                        label: modelData.label
                        iconName: modelData.icon
                        selected: shell.page === modelData.page
                                  || (modelData.page === "settings" && (shell.page === "room" || shell.page === "schedule"))
                        onActivated: {
                            if (modelData.page === "breathing")
                                shell.showBreathing()
                            else
                                shell.navigate(modelData.page)
                        }
                    }
                }
            }
        }

        ProductNavItem {
            objectName: "petVisibilityToggle"
            width: 100
            height: 44
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            label: ""
            iconName: shell.petSurface.visible ? "eye" : "eye-off"
            accessibleLabel: shell.petSurface.visible ? "隐藏桌宠" : "显示桌宠"
            enabled: !!shell.player
            onActivated: shell.petSurface.visible = !shell.petSurface.visible
        }
    }

    Flickable {
        id: content
        objectName: "settingsContent"
        readonly property bool homePage: shell.page === "home"
        anchors.fill: parent
        anchors.leftMargin: homePage ? 130 : 136
        anchors.rightMargin: homePage ? 30 : 36
        topMargin: homePage ? 22 : 36
        bottomMargin: homePage ? 22 : 36
        contentWidth: width
        contentHeight: contentColumn.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: contentColumn
            width: content.width
            spacing: 22

            ProductText {
                objectName: "pageTitle"
                textStyle: "pageTitle"
                visible: shell.page !== "home" && shell.page !== "shortcuts"
                width: parent.width
                text: shell.pageTitles[shell.page] || ""
                wrapMode: Text.Wrap
            }
            Text {
                readonly property string subtitle: shell.pageSubtitles[shell.page] || ""
                visible: subtitle.length > 0 && shell.page !== "home" && shell.page !== "shortcuts"
                width: parent.width
                text: subtitle
                textFormat: Text.PlainText
                font.pixelSize: shell.page === "messages" ? ProductTheme.bodySize : ProductTheme.detailSize
                color: ProductTheme.muted
                wrapMode: Text.Wrap
            }

            SettingsDisplayCard {
                objectName: "displayCard"
                visible: shell.page === "settings"
                width: parent.width
                preferences: shell.preferences
                petScale: shell.petScale
                settingsAvailable: shell.settingsAvailable
                gentleMotion: shell.gentleMotion
                soundOn: shell.soundOn
            }

            Text {
                objectName: "resourceErrorMessage"
                readonly property string message: Models.previewApp && Models.previewApp.resourceMessage
                                                  ? String(Models.previewApp.resourceMessage) : ""
                visible: message.length > 0
                width: parent.width
                text: message
                textFormat: Text.PlainText
                font.pixelSize: ProductTheme.bodySize
                color: ProductTheme.warning
                wrapMode: Text.Wrap
            }

            HomePanel {
                objectName: "homePanel"
                visible: shell.page === "home"
                width: parent.width
                presented: shell.dashboardPresented
                onNavigate: function(destination) { shell.navigate(destination) }
                onOpenBreathing: shell.showBreathing()
                onOpenRoom: shell.showWindow(shell.roomSurface)
                onPreviewReminder: function(kind) { shell.previewReminder(kind) }
            }

            LazyPage {
                shown: shell.page === "shortcuts" || shell.page === "clipboard" || shell.page === "computer"
                       || shell.page === "settings" || shell.page === "room"
                width: parent.width
                sourceComponent: ToolsPanel {
                    objectName: "toolsPanel"
                    section: shell.page
                    enabled: !!Models.localTools
                }
            }

            LazyPage {
                shown: shell.page === "messages"
                width: parent.width
                sourceComponent: SocialPanel {
                    id: socialPanel
                    objectName: "socialPanel"
                    Connections {
                        target: shell
                        function onReplyRequested(messageId) {
                            socialPanel.selectReply(messageId)
                        }
                    }
                }
            }

            LazyPage {
                id: businessPage
                shown: shell.page === "development"
                width: parent.width
                sourceComponent: BusinessPanel {
                    objectName: "businessPanel"
                    panelActive: businessPage.visible && shell.visible && shell.active
                    invitationViewport: content
                    enabled: !!Models.localBusiness
                    onShowSimulation: shell.showSimulation()
                }
            }

            SettingsReminderCard {
                objectName: "reminderCard"
                visible: shell.page === "settings"
                width: parent.width
                preferences: shell.preferences
                settingsAvailable: shell.settingsAvailable
            }

            SettingsVersionCard {
                objectName: "versionCard"
                visible: shell.page === "settings"
                width: parent.width
                preferences: shell.preferences
                applicationVersion: shell.applicationVersion
            }

            ProductText {
                textStyle: "section"
                visible: shell.page === "schedule"
                text: "工作时间与下班提醒"
            }
            LazyPage {
                shown: shell.page === "schedule"
                width: parent.width
                sourceComponent: WorkSchedule {
                    objectName: "workSchedule"
                }
            }

            SettingsFooter {
                objectName: "settingsFooter"
                visible: shell.page === "settings"
                applicationVersion: shell.applicationVersion
            }

            Text {
                objectName: "desktopActionsStatus"
                readonly property string message: Models.desktopActions && Models.desktopActions.status ? String(Models.desktopActions.status) : ""
                visible: message.length > 0
                width: parent.width
                text: message
                textFormat: Text.PlainText
                color: ProductTheme.warning
                wrapMode: Text.Wrap
            }
        }
    }
}
