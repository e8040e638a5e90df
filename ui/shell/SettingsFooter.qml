import QtQuick
import Mipo.Kit
import Mipo.Models

// Settings page footer: the dependency notices, the version and quitting.
Row {
    id: footer
    property string applicationVersion: ""

    spacing: 12

    // Where no program opens the notices file, its place is shown instead.
    property bool noticesUnopened: false

    PreviewButton {
        objectName: "dependencyNoticesButton"
        visible: String(Models.dependencyNoticesURL).length > 0
        label: "第三方软件声明"
        onActivated: footer.noticesUnopened = !Qt.openUrlExternally(Models.dependencyNoticesURL)
    }
    ProductText {
        objectName: "dependencyNoticesUnopened"
        visible: footer.noticesUnopened
        textStyle: "caption"
        color: ProductTheme.warning
        anchors.verticalCenter: parent.verticalCenter
        text: "系统未能打开声明文件，可在此查看：" + decodeURIComponent(String(Models.dependencyNoticesURL).replace(/^file:\/\//, ""))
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
