import QtQuick
import Mipo.Kit

// Settings page: the version and the content and software updates.
ProductPaper {
    id: versionCard
    property var preferences: null
    property string applicationVersion: ""

    readonly property bool softwareAvailable: !!softwareUpdates && softwareUpdates.available === true

    ProductText {
        textStyle: "title"
        text: "版本与更新"
    }
    ProductText {
        textStyle: "body"
        text: "咪珀 · " + versionCard.applicationVersion
    }
    Flow {
        width: parent.width
        spacing: 8

        PreviewButton {
            objectName: "resourceUpdateButton"
            label: "检查资源更新"
            enabled: !!resourceUpdates && resourceUpdates.available === true && resourceUpdates.busy !== true
            onActivated: resourceUpdates.check()
        }
        PreviewButton {
            objectName: "softwareUpdateButton"
            visible: versionCard.softwareAvailable
            label: "检查软件更新"
            enabled: !!softwareUpdates && softwareUpdates.busy !== true
            onActivated: softwareUpdates.check()
        }
        PreviewButton {
            objectName: "softwareUpdateFocusButton"
            visible: !!softwareUpdates && softwareUpdates.canShowUpdateWindow === true
            label: "显示更新窗口"
            onActivated: softwareUpdates.showUpdateWindow()
        }
        PreviewButton {
            objectName: "softwareUpdateCancelButton"
            visible: !!softwareUpdates && softwareUpdates.busy === true
            label: "取消软件更新"
            onActivated: softwareUpdates.cancel()
        }
        PreviewButton {
            objectName: "softwareUpdateInstallButton"
            visible: !!softwareUpdates && softwareUpdates.canInstall === true
            primary: true
            label: "退出并安装更新"
            onActivated: softwareUpdates.install()
        }
    }
    ProductText {
        readonly property string status: resourceUpdates && resourceUpdates.status
                                         ? String(resourceUpdates.status) : ""
        textStyle: "detail"
        visible: status.length > 0
        width: parent.width
        text: status
        wrapMode: Text.Wrap
    }
    ProductText {
        readonly property string status: versionCard.softwareAvailable && softwareUpdates.status
                                         ? String(softwareUpdates.status) : ""
        textStyle: "detail"
        visible: status.length > 0
        width: parent.width
        text: status
        wrapMode: Text.Wrap
    }
    ProductText {
        objectName: "preferencesError"
        readonly property string message: versionCard.preferences && versionCard.preferences.healthy === false
                                          && versionCard.preferences.errorText
                                          ? String(versionCard.preferences.errorText) : ""
        textStyle: "warning"
        visible: message.length > 0
        width: parent.width
        text: message
        wrapMode: Text.Wrap
    }
}
