import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Home
import Mipo.PetLife
import Mipo.Tools
import Mipo.Social
import Mipo.Models

Window {
    id: root
    objectName: "settingsWindow"

    // The pet window; start-up shows it before it loads the shell and hands it in here.
    required property PetWindow petSurface
    readonly property PetSprite petSpriteItem: petSurface.spriteItem
    property alias visitorSurface: visitorWindows.surface
    property alias visitorSpriteItem: visitorWindows.sprite
    property alias roomSurface: roomWindow

    // Start-up holds the pages and the dock back until the pet is on the desktop; the window shows once
    // the pages exist.
    property bool pagesDeferred: false
    property string page: "home"
    // What the window comes back as from the tray, the task bar or a page link.
    property int restoredVisibility: Window.Windowed
    readonly property bool dashboardPresented: visible && visibility !== Window.Minimized && page === "home"
    property string reminderPreview: ""
    property string petFeedback: ""
    property string lastPetFeedback: ""

    property PreviewPreferences preferences: Models.previewPreferences
    property PetPlaybackController player: Models.previewApp ? Models.previewApp.player : null
    readonly property bool settingsAvailable: preferences ? preferences.healthy === true : false
    readonly property int petScale: preferences && isFinite(Number(preferences.scalePercent))
                                    ? Number(preferences.scalePercent) : 100
    readonly property bool soundOn: preferences ? preferences.soundEnabled !== false : true
    readonly property bool gentleMotion: preferences ? preferences.reduceMotion === true : false
    readonly property bool breathingQuiet: !!Models.localBusiness && Models.localBusiness.breathingQuiet === true
    property bool breathingShown: false // the breathing window is on screen
    readonly property string applicationVersion: Qt.application.version

    readonly property var pageTitles: ({
        "home": "陪伴", "shortcuts": "快捷方式", "clipboard": "刚才复制的，还在这里。",
        "messages": "好友互动", "development": "咪珀的节奏", "computer": "让咪珀帮一点小忙。",
        "settings": "舒服一点，刚刚好。", "schedule": "安排今天的节奏。", "room": "窗边小屋的天气。"
    })
    readonly property var pageSubtitles: ({
        "clipboard": "只记录开启后的纯文本，最多 50 条；保存在内存，退出即清空。",
        "messages": "让咪珀，把惦记送到朋友身边。",
        "development": "摸摸、一起玩、歇一会儿，慢慢养成相处的习惯。离开多久都没关系。"
    })
    // Pages of the local tools and the social client join the side bar once their models exist.
    readonly property var navigationEntries: [
        { page: "home", label: "陪伴", icon: "home", shown: true },
        { page: "breathing", label: "呼吸", icon: "breathing", shown: true },
        { page: "shortcuts", label: "快捷方式", icon: "shortcuts", shown: !!Models.localTools },
        { page: "clipboard", label: "剪贴板", icon: "clipboard", shown: !!Models.localTools },
        { page: "messages", label: "好友互动", icon: "messages", shown: !!Models.socialSession },
        { page: "development", label: "养成", icon: "development", shown: true },
        { page: "computer", label: "电脑能力", icon: "computer", shown: !!Models.localTools },
        { page: "settings", label: "设置", icon: "settings", shown: true }
    ]

    width: Math.max(900, Math.min(1020, Screen.desktopAvailableWidth - 100))
    height: Math.max(minimumHeight, Math.min(700, Screen.desktopAvailableHeight - 80))
    minimumWidth: 900
    minimumHeight: 640
    visible: !Models.uiCheckMode && !pagesDeferred
    title: Application.displayName
    color: ProductTheme.canvas

    signal topRequested()
    signal replyRequested(string messageId)

    function scrollToTop() {
        topRequested()
    }

    function navigate(destination) {
        page = destination
        scrollToTop()
        present()
    }

    // Brings the window to the front as it was left, maximised or not: show() is showNormal(), which
    // would also take a maximised window back to its normal size.
    function present() {
        if (!root.visible || root.visibility === Window.Minimized)
            root.visibility = root.restoredVisibility
        root.raise()
        root.requestActivate()
    }

    function showBreathing() {
        if (!root.breathingShown && Models.localBusiness && !root.breathingQuiet) {
            if (Models.desktopActions)
                Models.desktopActions.stop()
        }
        breathingLoader.active = true
        root.showWindow(breathingLoader.item)
    }

    function showSimulation() {
        simulationLoader.active = true
        root.showWindow(simulationLoader.item)
    }

    function previewReminder(kind) {
        reminderPreview = kind
        reminderPreviewTimer.restart()
    }

    function showWindow(target) {
        target.show()
        target.raise()
        target.requestActivate()
    }

    onVisibilityChanged: {
        if (visibility === Window.Windowed || visibility === Window.Maximized)
            restoredVisibility = visibility
    }
    onDashboardPresentedChanged: {
        if (Models.previewApp)
            Models.previewApp.setDashboardActive(dashboardPresented)
    }
    Component.onCompleted: {
        if (Models.previewApp)
            Models.previewApp.setDashboardActive(dashboardPresented)
    }

    // Without a tray, closing the settings window ends the program: the pet's tool windows would
    // otherwise keep Qt's last-window rule from firing.
    onClosing: function(close) {
        if (Models.trayAvailable) {
            close.accepted = false
            root.hide()
        } else {
            Qt.quit()
        }
    }

    Connections {
        target: Models.localBusiness
        ignoreUnknownSignals: true
        function onChanged() {
            const feedback = Models.localBusiness.feedback ? String(Models.localBusiness.feedback) : ""
            if (feedback === root.lastPetFeedback)
                return
            root.lastPetFeedback = feedback
            const error = Models.localBusiness.error ? String(Models.localBusiness.error) : ""
            if (error.length === 0 && feedback.length > 0) {
                root.petFeedback = feedback
                feedbackTimer.restart()
            }
        }
        function onBreathingStarted() {
            root.showBreathing()
        }
    }

    Connections {
        target: Models.socialSession
        ignoreUnknownSignals: true
        function onOwnerChanged() {
            root.reminderPreview = ""
            root.petFeedback = ""
            root.lastPetFeedback = ""
            root.page = "home"
            root.scrollToTop()
        }
    }

    Binding {
        target: Models.companionJourney
        property: "desktopSurfaceAvailable"
        when: !!Models.companionJourney
        value: !Models.uiCheckMode && root.petSurface.visible && !root.visible && !quickShortcuts.visible && !reminderBubble.visible
               && root.petFeedback.length === 0 && !root.breathingShown
    }

    Timer {
        id: reminderPreviewTimer
        interval: 15000
        onTriggered: root.reminderPreview = ""
    }

    Timer {
        id: feedbackTimer
        interval: 5000
        onTriggered: root.petFeedback = ""
    }

    // The side bar and the pages: built as soon as the window is to show, or when start-up lets them.
    Loader {
        id: pages
        anchors.fill: parent
        active: !root.pagesDeferred || root.visible
        // By URL: the pages' types and imports load when the window is first to show, not before the pet.
        Component.onCompleted: setSource(Qt.resolvedUrl("SettingsPages.qml"), { "shell": root })
    }

    VisitorWindows {
        id: visitorWindows
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        // The answer is written in the settings window, on the friends page.
        onRespond: function(messageId) {
            root.navigate("messages")
            root.replyRequested(messageId)
        }
    }

    RoomWindow {
        id: roomWindow
        onConfigureRoom: {
            roomWindow.hide()
            root.navigate("room")
        }
    }

    // The breathing and practice-desk windows are built the first time they are opened: most sessions
    // never open them, and built they hold memory and their start-up time.
    Loader {
        id: breathingLoader
        active: false
        sourceComponent: BreathingWindow {}
    }
    // Followed from here: the window's component reaches nothing of this file.
    Connections {
        target: breathingLoader.item
        function onVisibleChanged() {
            const shown = (breathingLoader.item as BreathingWindow).visible
            root.breathingShown = shown
            if (Models.localBusiness)
                Models.localBusiness.setBreathingPresented(shown)
        }
    }

    Loader {
        id: simulationLoader
        active: false
        sourceComponent: SimulationWindow {}
    }

    PetQuickDock {
        id: quickDock
        objectName: "petQuickDock"
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        targetScreen: root.petSurface.screen
        presentationAllowed: !Models.uiCheckMode && root.petSurface.visible && !!root.player && !root.pagesDeferred
        breathingActive: root.breathingQuiet
        breathingCountdown: root.breathingQuiet && Models.localBusiness.breathing && Models.localBusiness.breathing.remainingText
                            ? String(Models.localBusiness.breathing.remainingText) : ""
        onNavigate: function(destination) {
            if (destination === "shortcuts")
                quickShortcuts.present()
            else
                root.navigate(destination)
        }
        onOpenBreathing: root.showBreathing()
    }

    QuickShortcutsWindow {
        id: quickShortcuts
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        screen: root.petSurface.screen
        onConfigureRequested: root.navigate("shortcuts")
    }

    Connections {
        target: root.petSurface
        function onVisibleChanged() {
            if (!root.petSurface.visible)
                quickShortcuts.hide()
        }
        function onSettingsRequested() {
            root.present()
        }
    }

    ProductReminderBubble {
        id: feedbackBubble
        objectName: "feedbackBubble"
        blended: DesktopCompositor.active
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        screen: root.petSurface.screen
        message: root.petFeedback
        presentationAllowed: !Models.uiCheckMode && root.petSurface.visible && !!root.player && !root.pagesDeferred && !reminderBubble.visible
                             && !(Models.socialSession && Models.socialSession.doNotDisturb === true)
                             && !(Models.petScene && Models.petScene.hasVisitor === true)
                             && !!Models.localBusiness && !root.breathingQuiet
        onDismissRequested: root.petFeedback = ""
    }

    ProductReminderBubble {
        id: invitationBubble
        objectName: "invitationBubble"
        blended: DesktopCompositor.active
        readonly property var invitation: Models.companionJourney && Models.companionJourney.invitation ? Models.companionJourney.invitation : ({})
        readonly property string invitationId: invitation.id !== undefined ? String(invitation.id) : ""
        readonly property string invitationGeneration: invitation.generation !== undefined ? String(invitation.generation) : ""
        readonly property var firstChoice: invitation.choices && invitation.choices.length > 0 ? invitation.choices[0] : null
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        screen: root.petSurface.screen
        title: "咪珀的邀请"
        kind: ""
        showActions: true
        message: invitation.text ? String(invitation.text) : ""
        presentationId: invitationId + ":" + invitationGeneration
        completeLabel: firstChoice && firstChoice.label ? String(firstChoice.label) : "一起待会儿"
        snoozeLabel: "稍后"
        presentationAllowed: !!Models.companionJourney && Models.companionJourney.desktopSurfaceAvailable === true
                             && invitation.visible === true
        onPresented: Models.companionJourney.invitationDisplayed(invitationId, invitationGeneration, "desktop")
        onCompleteRequested: Models.companionJourney.acceptInvitation(invitationId,
                                                               firstChoice && firstChoice.id ? String(firstChoice.id) : "",
                                                               invitationGeneration)
        onSnoozeRequested: Models.companionJourney.dismissInvitation()
        onDismissRequested: Models.companionJourney.dismissInvitation()
    }

    ProductReminderBubble {
        id: reminderBubble
        objectName: "reminderBubble"
        blended: DesktopCompositor.active
        readonly property bool previewing: root.reminderPreview.length > 0
        anchorX: root.petSurface.x
        anchorY: root.petSurface.y
        petSize: root.petSurface.width
        screen: root.petSurface.screen
        isPreview: previewing
        kind: previewing ? root.reminderPreview
            : Models.localReminders && Models.localReminders.pendingKind ? String(Models.localReminders.pendingKind) : ""
        presentationAllowed: !Models.uiCheckMode && (previewing
                             || (root.petSurface.visible && kind.length > 0 && !!Models.localReminders && Models.localReminders.paused !== true
                                 && !root.breathingQuiet && !(Models.socialSession && Models.socialSession.doNotDisturb === true)
                                 && !!root.player && root.player.action === "idle"
                                 && !(Models.petScene && Models.petScene.hasVisitor === true)))
        onPresented: function(reminderKind, preview) {
            if (!preview && Models.desktopActions)
                Models.desktopActions.reminderPresented(reminderKind)
        }
        onCompleteRequested: {
            if (previewing)
                root.reminderPreview = ""
            else if (Models.localReminders)
                Models.localReminders.complete(kind)
        }
        onSnoozeRequested: {
            if (previewing)
                root.reminderPreview = ""
            else if (Models.localReminders)
                Models.localReminders.snooze(kind)
        }
        onDismissRequested: {
            if (previewing)
                root.reminderPreview = ""
            else if (Models.localReminders)
                Models.localReminders.snooze(kind)
        }
    }
}
