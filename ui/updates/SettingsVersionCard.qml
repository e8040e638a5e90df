import QtQuick
import Mipo.Kit
import Mipo.Models

// Settings page: the version and the content and software updates.
ProductPaper {
    id: versionCard
    property PreviewPreferences preferences: null
    property string applicationVersion: ""

    readonly property bool softwareAvailable: !!Models.softwareUpdates && Models.softwareUpdates.available === true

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
            enabled: !!Models.resourceUpdates && Models.resourceUpdates.available === true && Models.resourceUpdates.busy !== true
            onActivated: Models.resourceUpdates.check()
        }
        PreviewButton {
            objectName: "softwareUpdateButton"
            visible: versionCard.softwareAvailable
            label: "检查软件更新"
            enabled: !!Models.softwareUpdates && Models.softwareUpdates.busy !== true
            onActivated: Models.softwareUpdates.check()
        }
        PreviewButton {
            objectName: "softwareUpdateFocusButton"
            visible: !!Models.softwareUpdates && Models.softwareUpdates.canShowUpdateWindow === true
            label: "显示更新窗口"
            onActivated: Models.softwareUpdates.showUpdateWindow()
        }
        PreviewButton {
            objectName: "softwareUpdateCancelButton"
            visible: !!Models.softwareUpdates && Models.softwareUpdates.busy === true
            label: "取消软件更新"
            onActivated: Models.softwareUpdates.cancel()
        }
        PreviewButton {
            objectName: "softwareUpdateInstallButton"
            visible: !!Models.softwareUpdates && Models.softwareUpdates.canInstall === true
            primary: true
            label: "退出并安装更新"
            onActivated: Models.softwareUpdates.install()
        }
    }
    ProductText {
        readonly property string status: Models.resourceUpdates && Models.resourceUpdates.status
                                         ? String(Models.resourceUpdates.status) : ""
        textStyle: "detail"
        visible: status.length > 0
        width: parent.width
        text: status
        wrapMode: Text.Wrap
    }
    ProductText {
        readonly property string status: versionCard.softwareAvailable && Models.softwareUpdates.status
                                         ? String(Models.softwareUpdates.status) : ""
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
