import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0

// The desktop face of a visit: the visiting pet beside the user's pet.
Item {
    id: visitors

    property real anchorX: 500
    property real anchorY: 400
    property real petSize: 360
    property real mainSize: 360
    readonly property var event: petScene ? petScene.visit : ({})
    property alias surface: visitorWindow
    property alias sprite: guestSprite

    signal respond(string messageId)

    Window {
        id: visitorWindow
        width: visitors.petSize
        height: width
        color: "transparent"
        x: Math.max(Screen.virtualX, Math.min(visitors.anchorX - width + 45, Screen.virtualX + Screen.width - width))
        y: visitors.anchorY
        visible: !uiCheckMode && !!petScene && petScene.hasVisitor
        flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
        title: "好友的咪珀"

        PetSprite {
            id: guestSprite
            anchors.fill: parent
            controller: petScene ? petScene.visitor : null
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: function(mouse) {
                mouse.accepted = !!visitorWindowController
                        && visitorWindowController.acceptsPress(mouse.x, mouse.y)
            }
            onClicked: {
                if (petScene)
                    petScene.close()
            }
        }
    }
}
