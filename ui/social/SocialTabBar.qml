pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit

// The social page's tabs: messages, friends, dancing together.
Rectangle {
    id: tabBar

    required property SocialPageState page

    height: 52
    radius: 16
    color: ProductTheme.tabBar
    Row {
        anchors.centerIn: parent
        spacing: 6
        Repeater {
            model: [{ tab: "messages", label: "捎话" }, { tab: "friends", label: "好友" }, { tab: "dance", label: "一起跳舞" }]
            delegate: PreviewButton {
                required property var modelData
                objectName: "tab-" + modelData.tab
                width: tabBar.width / 3 - 12
                height: 42
                radius: 12
                fontSize: 13
                label: modelData.label
                selected: tabBar.page.socialTab === modelData.tab
                color: selected ? ProductTheme.surface : ProductTheme.transparent
                onActivated: tabBar.page.socialTab = modelData.tab
            }
        }
    }
}
