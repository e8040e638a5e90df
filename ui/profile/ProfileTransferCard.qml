import QtQuick
import Mipo.Kit

// The settings page's card of the profile transfer panel.
ProductPaper {
    ProfileTransferPanel {
        objectName: "profileTransferPanel"
        width: parent.width
    }
}
