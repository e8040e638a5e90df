pragma ComponentBehavior: Bound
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
    required property Shell shell

    Connections {
        target: pages.shell
        function onTopRequested() {
            content.contentY = -content.topMargin
        }
    }

    Rectangle {
        id: sideBar
        objectName: "businessNavigation"
        width: 100
        height: pages.shell.height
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
                    model: pages.shell.navigationEntries
                    delegate: ProductNavItem {
                        required property var modelData
                        objectName: "nav-" + modelData.page
                        visible: modelData.shown
                        width: 100
                        label: modelData.label
                        iconName: modelData.icon
                        selected: pages.shell.page === modelData.page
                                  || (modelData.page === "settings" && (pages.shell.page === "room" || pages.shell.page === "schedule"))
                        onActivated: {
                            if (modelData.page === "breathing")
                                pages.shell.showBreathing()
                            else
                                pages.shell.navigate(modelData.page)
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
            iconName: pages.shell.petSurface.visible ? "eye" : "eye-off"
            accessibleLabel: pages.shell.petSurface.visible ? "隐藏桌宠" : "显示桌宠"
            enabled: !!pages.shell.player
            onActivated: pages.shell.petSurface.visible = !pages.shell.petSurface.visible
        }
    }

    Flickable {
        id: content
        objectName: "settingsContent"
        readonly property bool homePage: pages.shell.page === "home"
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
                visible: pages.shell.page !== "home" && pages.shell.page !== "shortcuts"
                width: parent.width
                text: pages.shell.pageTitles[pages.shell.page] || ""
                wrapMode: Text.Wrap
            }
            Text {
                readonly property string subtitle: pages.shell.pageSubtitles[pages.shell.page] || ""
                visible: subtitle.length > 0 && pages.shell.page !== "home" && pages.shell.page !== "shortcuts"
                width: parent.width
                text: subtitle
                textFormat: Text.PlainText
                font.pixelSize: pages.shell.page === "messages" ? ProductTheme.bodySize : ProductTheme.detailSize
                color: ProductTheme.muted
                wrapMode: Text.Wrap
            }

            SettingsDisplayCard {
                objectName: "displayCard"
                visible: pages.shell.page === "settings"
                width: parent.width
                preferences: pages.shell.preferences
                petScale: pages.shell.petScale
                settingsAvailable: pages.shell.settingsAvailable
                gentleMotion: pages.shell.gentleMotion
                soundOn: pages.shell.soundOn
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
                visible: pages.shell.page === "home"
                width: parent.width
                presented: pages.shell.dashboardPresented
                onNavigate: function(destination) { pages.shell.navigate(destination) }
                onOpenBreathing: pages.shell.showBreathing()
                onOpenRoom: pages.shell.showWindow(pages.shell.roomSurface)
                onPreviewReminder: function(kind) { pages.shell.previewReminder(kind) }
            }

            LazyPage {
                shown: pages.shell.page === "shortcuts" || pages.shell.page === "clipboard" || pages.shell.page === "computer"
                       || pages.shell.page === "settings" || pages.shell.page === "room"
                width: parent.width
                sourceComponent: ToolsPanel {
                    objectName: "toolsPanel"
                    section: pages.shell.page
                    enabled: !!Models.localTools
                }
            }

            LazyPage {
                shown: pages.shell.page === "messages"
                width: parent.width
                sourceComponent: SocialPanel {
                    id: socialPanel
                    objectName: "socialPanel"
                    Connections {
                        target: pages.shell
                        function onReplyRequested(messageId) {
                            socialPanel.selectReply(messageId)
                        }
                    }
                }
            }

            LazyPage {
                id: businessPage
                shown: pages.shell.page === "development"
                width: parent.width
                sourceComponent: BusinessPanel {
                    objectName: "businessPanel"
                    panelActive: businessPage.visible && pages.shell.visible && pages.shell.active
                    invitationViewport: content
                    enabled: !!Models.localBusiness
                    onShowSimulation: pages.shell.showSimulation()
                }
            }

            SettingsReminderCard {
                objectName: "reminderCard"
                visible: pages.shell.page === "settings"
                width: parent.width
                preferences: pages.shell.preferences
                settingsAvailable: pages.shell.settingsAvailable
            }

            SettingsVersionCard {
                objectName: "versionCard"
                visible: pages.shell.page === "settings"
                width: parent.width
                preferences: pages.shell.preferences
                applicationVersion: pages.shell.applicationVersion
            }

            ProductText {
                textStyle: "section"
                visible: pages.shell.page === "schedule"
                text: "工作时间与下班提醒"
            }
            LazyPage {
                shown: pages.shell.page === "schedule"
                width: parent.width
                sourceComponent: WorkSchedule {
                    objectName: "workSchedule"
                }
            }

            SettingsFooter {
                objectName: "settingsFooter"
                visible: pages.shell.page === "settings"
                applicationVersion: pages.shell.applicationVersion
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
