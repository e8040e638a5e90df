import QtQuick
import Mipo.Kit
import Mipo.Models

// Settings page footer: the dependency notices, the version and quitting.
Row {
    id: footer
    property string applicationVersion: ""

    spacing: 12

    PreviewButton {
        objectName: "dependencyNoticesButton"
        visible: String(Models.dependencyNoticesURL).length > 0
        label: "第三方软件声明"
        onActivated: Qt.openUrlExternally(Models.dependencyNoticesURL)
    }
    ProductText {
        textStyle: "caption"
        anchors.verticalCenter: parent.verticalCenter
        text: "咪珀 · " + footer.applicationVersion
    }
    PreviewButton {
        objectName: "quitButton"
        label: "退出"
        onActivated: Qt.quit()
    }
}
