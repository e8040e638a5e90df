import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Models

// The transparent pet window with the sprite and its mouse handling. Start-up builds and shows it
// before the rest of the shell, so it reads the models itself rather than through the settings window.
Window {
    id: petWindow
    objectName: "petWindow"

    property alias spriteItem: petSprite
    readonly property int petScale: Models.previewPreferences && isFinite(Number(Models.previewPreferences.scalePercent))
                                    ? Number(Models.previewPreferences.scalePercent) : 100

    // A right click on the pet; the settings window answers by coming to the front.
    signal settingsRequested()

    readonly property int side: Math.floor(254 * petScale / 100 + 0.5)
    property bool completed: false

    // A new size keeps the left edge (8 px inside the screen) and the feet. Position and size are
    // asked for in the order that keeps the window on the screen at every step, since a window manager
    // pushes a window that outgrows the screen back onto it.
    function applySide() {
        const nextX = Math.max(Screen.virtualX + 8, Math.min(x, Screen.virtualX + Screen.desktopAvailableWidth - side - 8))
        const nextY = Math.max(Screen.virtualY + 8,
                               Math.min(y + height - side, Screen.virtualY + Screen.desktopAvailableHeight - side - 8))
        if (side > width) {
            x = nextX
            y = nextY
            width = side
            height = side
        } else {
            width = side
            height = side
            x = nextX
            y = nextY
        }
    }

    onSideChanged: {
        if (completed) {
            applySide()
        } else {
            width = side
            height = side
        }
    }
    Component.onCompleted: {
        width = side
        height = side
        completed = true
    }
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    // Declared inside the settings window it would become its transient child: shown only once that
    // window shows (the pet comes first) and hidden or minimised with it.
    transientParent: null
    onTransientParentChanged: function(parentWindow) {
        if (parentWindow)
            petWindow.transientParent = null
    }
    visible: false
    title: Models.applicationPetWindowTitle

    PetSprite {
        id: petSprite
        objectName: "petSprite"
        anchors.fill: parent
        controller: Models.previewApp ? Models.previewApp.player : null
    }

    MouseArea {
        id: petMouse
        property point pressPoint: Qt.point(0, 0)
        property string pressGeneration: ""
        property bool touchCandidate: false

        function movedTooFar(mouse) {
            const global = petMouse.mapToGlobal(mouse.x, mouse.y)
            return Math.abs(global.x - pressPoint.x) + Math.abs(global.y - pressPoint.y) > 6
        }

        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function(mouse) {
            if (!Models.petWindowController || !Models.petWindowController.acceptsPress(mouse.x, mouse.y)) {
                mouse.accepted = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                petWindow.settingsRequested()
                return
            }
            pressPoint = petMouse.mapToGlobal(mouse.x, mouse.y)
            pressGeneration = Models.localBusiness ? String(Models.localBusiness.generation) : ""
            touchCandidate = true
            if (!Models.petWindowController.beginDrag())
                touchCandidate = false
        }
        onPositionChanged: function(mouse) {
            if (movedTooFar(mouse))
                touchCandidate = false
            if (Models.petWindowController)
                Models.petWindowController.updateDrag()
        }
        onReleased: function(mouse) {
            if (movedTooFar(mouse))
                touchCandidate = false
            if (Models.petWindowController)
                Models.petWindowController.endDrag()
            if (mouse.button === Qt.LeftButton && touchCandidate && Models.localBusiness
                    && String(Models.localBusiness.generation) === pressGeneration)
                Models.localBusiness.touch()
            touchCandidate = false
        }
        onCanceled: {
            touchCandidate = false
            if (Models.petWindowController)
                Models.petWindowController.endDrag()
        }
    }
}
