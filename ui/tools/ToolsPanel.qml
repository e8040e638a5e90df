pragma ComponentBehavior: Bound
import QtQuick
import Mipo.Kit
import Mipo.Profile
import Mipo.Models

// The tools page of the settings window: the cards of the page shown, one column. A card is built the
// first time its page is shown and kept from then on. Every outcome is the model's own status; the
// cards keep only view state, which a new tools session resets.
Item {
    id: panel

    property string section: "all"
    property var tools: Models.localTools ? Models.localTools : standBy
    property string lastGeneration: ""

    implicitHeight: content.height
    height: implicitHeight

    function shows(name) {
        return section === "all" || section === name
    }

    Component.onCompleted: lastGeneration = tools && tools.sessionGeneration ? String(tools.sessionGeneration) : ""

    Connections {
        target: panel.tools
        ignoreUnknownSignals: true
        function onChanged() {
            const generation = panel.tools.sessionGeneration ? String(panel.tools.sessionGeneration) : ""
            if (generation === panel.lastGeneration)
                return
            panel.lastGeneration = generation
            for (let i = 0; i < content.children.length; ++i) {
                const card = content.children[i].item
                if (card && typeof card.resetSession === "function")
                    card.resetSession()
            }
        }
    }

    QtObject {
        id: standBy
        readonly property string sessionGeneration: ""
        readonly property var groups: []
        readonly property var shortcuts: []
        readonly property var trashReceipts: []
        readonly property var clipboardItems: []
        readonly property var room: ({})
        readonly property var atmosphere: ({})
        readonly property var volume: ({})
        readonly property var desktopStatus: ({})
        readonly property var deviceTasks: ({})
        readonly property var configurationPreview: ({})
        readonly property string status: ""
        readonly property bool healthy: false
        readonly property bool canUndoShortcut: false
        readonly property bool clipboardEnabled: false
        readonly property bool clipboardPaused: false
        readonly property bool configurationRecoveryRequired: false
    }

    // One slot per card: the pages it belongs to and the card itself.
    component CardSlot: LazyPage {
        property var pages: []
        shown: panel.section === "all" || pages.indexOf(panel.section) >= 0
        width: content.width
    }

    Column {
        id: content
        width: panel.width
        spacing: 18

        CardSlot {
            pages: ["shortcuts"]
            sourceComponent: ShortcutsCard {
                objectName: "shortcutsCard"
                tools: panel.tools
                shown: panel.shows("shortcuts")
            }
        }
        CardSlot {
            pages: ["clipboard"]
            sourceComponent: ClipboardCard {
                objectName: "clipboardCard"
                tools: panel.tools
            }
        }
        CardSlot {
            pages: ["settings"]
            sourceComponent: ProfileTransferCard {
                objectName: "profileTransferCard"
            }
        }
        CardSlot {
            pages: ["settings"]
            sourceComponent: FileFeedingCard {
                objectName: "fileFeedingCard"
                tools: Models.localTools ? Models.localTools : null
            }
        }
        CardSlot {
            pages: ["room"]
            sourceComponent: RoomCard {
                objectName: "roomCard"
                tools: panel.tools
            }
        }
        CardSlot {
            pages: ["computer"]
            sourceComponent: VolumeCard {
                objectName: "volumeCard"
                tools: panel.tools
            }
        }
        CardSlot {
            pages: ["computer"]
            sourceComponent: DeviceTasksCard {
                objectName: "deviceTasksCard"
                tasks: panel.tools.deviceTasks ? panel.tools.deviceTasks : ({})
                receiptModel: panel.tools.deviceReceiptModel ? panel.tools.deviceReceiptModel : null
            }
        }
        CardSlot {
            pages: ["computer"]
            sourceComponent: DesktopIconsCard {
                objectName: "desktopIconsCard"
                tools: Models.localTools ? Models.localTools : null
            }
        }
        CardSlot {
            pages: ["settings"]
            sourceComponent: ConfigurationSharingCard {
                objectName: "configurationSharingCard"
                tools: Models.localTools ? Models.localTools : null
            }
        }
        CardSlot {
            pages: ["settings"]
            sourceComponent: CloudCard {
                objectName: "cloudCard"
            }
        }
    }
}
