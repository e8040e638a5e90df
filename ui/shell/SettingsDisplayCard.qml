import QtQuick
import Mipo.Kit
import Mipo.Models

// Settings page: the pet's size, reduced motion and sound.
ProductPaper {
    id: card
    // The host passes what it derives from the preferences, so both read the same values.
    property PreviewPreferences preferences: null
    property int petScale: 100
    property bool settingsAvailable: false
    property bool gentleMotion: false
    property bool soundOn: true

    Item {
        width: parent.width
        height: 22

        ProductText {
            textStyle: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: "桌宠大小"
        }
        ProductText {
            objectName: "petScaleValue"
            textStyle: "bodyMuted"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: card.petScale + "%"
        }
    }
    ProductSlider {
        objectName: "petScaleSlider"
        width: parent.width
        minimum: card.preferences ? card.preferences.smallestScale : 0
        maximum: card.preferences ? card.preferences.largestSharedScale : 0
        sourceValue: card.petScale
        enabled: card.settingsAvailable
        onValueRequested: function(next) {
            if (card.preferences)
                card.preferences.scalePercent = next
        }
    }
    ProductText {
        objectName: "petScaleWarning"
        textStyle: "warning"
        visible: !!card.preferences && card.petScale > card.preferences.largestSharedScale
        width: parent.width
        text: card.preferences ? card.preferences.largeSizeWarning : ""
        wrapMode: Text.Wrap
    }
    Rectangle {
        width: parent.width
        height: 1
        color: ProductTheme.divider
    }
    ProductSwitch {
        objectName: "reduceMotionSwitch"
        width: parent.width
        label: "减少动态效果"
        checked: card.gentleMotion
        enabled: card.settingsAvailable
        onToggleRequested: function(next) {
            if (card.preferences)
                card.preferences.reduceMotion = next
        }
    }
    ProductSwitch {
        objectName: "soundSwitch"
        width: parent.width
        label: "音效"
        checked: card.soundOn
        enabled: card.settingsAvailable
        onToggleRequested: function(next) {
            if (card.preferences)
                card.preferences.soundEnabled = next
        }
    }
}
