pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Models

// The outbox: what waits to be sent, and the failed entries the user may remove.
Column {
    spacing: 24

    Repeater {
        model: Models.socialSession ? Models.socialSession.operationModel : 0
        delegate: Row {
            id: operation
            // The operation's id.
            required property string key
            required property string kind
            required property var failure
            readonly property string failureText: failure ? String(failure) : ""
            objectName: "operation-" + key
            spacing: 12
            ProductText {
                objectName: "operationText"
                textStyle: "detail"
                anchors.verticalCenter: parent.verticalCenter
                text: operation.kind + " · " + (operation.failureText.length > 0 ? operation.failureText : "等待送达")
            }
            PreviewButton {
                objectName: "cancelOperation"
                width: 132
                label: "取消失败项"
                visible: operation.failureText.length > 0
                onActivated: Models.socialSession.cancelOperation(operation.key)
            }
        }
    }
}
