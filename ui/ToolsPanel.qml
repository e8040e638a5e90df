import QtQuick
import QtQuick.Controls

// The tools page of the settings window: one column of cards, shown by section. Every outcome is the
// model's own status; the panel keeps only view state, which a new tools session resets.
Item {
    id: panel

    property string section: "all"
    property var tools: localTools ? localTools : standBy
    property string editId: ""
    property string editKind: "website"
    property string editGroup: ""
    property string editColor: "blue"
    property bool editPinned: true
    property string groupEditId: ""
    property string lastGeneration: ""
    property int clipboardCount: 10
    property int shortcutPage: 0
    property bool shortcutEditorOpen: false
    property string shortcutEditorError: ""
    property bool groupEditorOpen: false
    property string shortcutGroupFilter: "all"
    property string shortcutSearch: ""
    property string clipboardSearch: ""

    readonly property int pageSize: 12
    readonly property var allShortcuts: tools && tools.shortcuts ? tools.shortcuts : []
    readonly property var allGroups: tools && tools.groups ? tools.groups : []
    readonly property var allClipboard: tools && tools.clipboardItems ? tools.clipboardItems : []
    readonly property bool canUndo: !!tools && tools.canUndoShortcut === true
    readonly property var filteredShortcuts: {
        const search = shortcutSearch.toLowerCase()
        const filter = shortcutGroupFilter
        return allShortcuts.filter(function(entry) {
            if (filter === "pinned" && entry.pinned !== true)
                return false
            if (filter === "none" && !!entry.groupID)
                return false
            if (filter !== "all" && filter !== "pinned" && filter !== "none" && entry.groupID !== filter)
                return false
            const haystack = (String(entry.name) + " " + (entry.target ? String(entry.target) : "")).toLowerCase()
            return haystack.indexOf(search) >= 0
        })
    }
    readonly property int pageCount: Math.max(1, Math.ceil(filteredShortcuts.length / pageSize))
    readonly property var pageShortcuts: filteredShortcuts.slice(shortcutPage * pageSize, (shortcutPage + 1) * pageSize)
    readonly property var filteredClipboard: {
        const search = clipboardSearch.toLowerCase()
        return allClipboard.filter(function(entry) {
            return String(entry.text).toLowerCase().indexOf(search) >= 0
        })
    }
    readonly property var room: tools && tools.room ? tools.room : ({})
    readonly property var atmosphere: tools && tools.atmosphere ? tools.atmosphere : ({})
    readonly property var volume: tools && tools.volume ? tools.volume : ({})
    readonly property string roomMode: room.mode ? String(room.mode) : ""
    readonly property var phaseCaptions: ({ "day": "白天", "dusk": "黄昏", "night": "夜晚" })
    readonly property var weatherCaptions: ({
        "clear": "晴天", "cloudy": "多云", "rain": "雨天", "rainstorm": "暴雨", "snow": "雪天", "fog": "雾天"
    })
    readonly property var cityPresets: [
        { name: "北京", latitude: 39.9, longitude: 116.4 }, { name: "上海", latitude: 31.2, longitude: 121.5 },
        { name: "广州", latitude: 23.1, longitude: 113.3 }, { name: "深圳", latitude: 22.5, longitude: 114.1 },
        { name: "杭州", latitude: 30.3, longitude: 120.2 }, { name: "成都", latitude: 30.7, longitude: 104.1 }
    ]
    readonly property bool volumeFieldValid: /^[0-9]{1,3}$/.test(volumeField.text) && Number(volumeField.text) <= 100
    readonly property var tagColors: ({
        "blue": "#3478f6", "red": "#e5484d", "orange": "#f57524", "yellow": "#e6b400",
        "green": "#3f9b54", "purple": "#8e4ec6", "gray": "#8b8d98"
    })

    implicitHeight: content.height
    height: implicitHeight

    function shows(name) {
        return section === "all" || section === name
    }

    function lastPage(count) {
        return Math.max(0, Math.ceil(count / pageSize) - 1)
    }

    function resetEditor() {
        shortcutEditorError = ""
        editId = ""
        editGroup = ""
        editKind = "website"
        editColor = "blue"
        editPinned = true
        nameField.text = ""
        targetField.text = ""
        shortcutEditorOpen = false
    }

    function editShortcut(entry) {
        editId = String(entry.id)
        editKind = String(entry.kind)
        editGroup = entry.groupID ? String(entry.groupID) : ""
        editColor = entry.tagColor ? String(entry.tagColor) : "blue"
        editPinned = entry.pinned === true
        nameField.text = String(entry.name)
        targetField.text = entry.target ? String(entry.target) : ""
        shortcutEditorOpen = true
    }

    function saveEditor() {
        shortcutEditorError = ""
        const saved = editId.length > 0
            ? tools.updateShortcut(editId, nameField.text, editKind, targetField.text, editPinned, editGroup, editColor)
            : tools.addShortcut(nameField.text, editKind, targetField.text, editPinned, editGroup, editColor)
        if (saved)
            resetEditor()
        else
            shortcutEditorError = tools.status ? String(tools.status) : "快捷方式未能保存，请检查后重试。"
    }

    function chooseTarget() {
        const path = desktopActions.chooseShortcut(editKind)
        if (!path || String(path).length === 0)
            return
        targetField.text = String(path)
        if (nameField.text.trim().length === 0) {
            const parts = String(path).split(/[\/\\]/)
            nameField.text = parts[parts.length - 1]
        }
    }

    function syncEditor() {
        if (shortcutEditorOpen && shows("shortcuts"))
            editorPopup.open()
        else
            editorPopup.close()
    }

    // Sets one key of the room and passes the current values of the others.
    function roomChange(key, value) {
        const next = {
            mode: room.mode ? String(room.mode) : "",
            fixedWeather: room.fixedWeather ? String(room.fixedWeather) : "",
            fixedPhase: room.fixedPhase ? String(room.fixedPhase) : "",
            motion: room.motion ? String(room.motion) : ""
        }
        next[key] = value
        tools.setRoom(next.mode, next.fixedWeather, next.fixedPhase, next.motion)
    }

    function fillCityFields() {
        const location = room.location
        cityField.text = location && location.name !== undefined ? String(location.name) : ""
        latitudeField.text = location && location.latitude !== undefined ? String(location.latitude) : ""
        longitudeField.text = location && location.longitude !== undefined ? String(location.longitude) : ""
    }

    function chooseCity(city) {
        cityField.text = city.name
        latitudeField.text = String(city.latitude)
        longitudeField.text = String(city.longitude)
        tools.setWeatherLocation(city.name, city.latitude, city.longitude)
    }

    function resetSession() {
        resetEditor()
        fillCityFields()
        groupEditId = ""
        groupNameField.text = ""
        clipboardCount = 10
        shortcutPage = 0
        shortcutSearchField.text = ""
        clipboardSearchField.text = ""
        shortcutSearch = ""
        clipboardSearch = ""
        shortcutGroupFilter = "all"
        groupEditorOpen = false
    }

    onShortcutEditorOpenChanged: {
        shortcutEditorError = ""
        syncEditor()
    }
    onSectionChanged: syncEditor()
    onFilteredShortcutsChanged: shortcutPage = Math.min(shortcutPage, lastPage(filteredShortcuts.length))
    Component.onCompleted: {
        lastGeneration = tools && tools.sessionGeneration ? String(tools.sessionGeneration) : ""
        fillCityFields()
    }

    Connections {
        target: panel.tools
        ignoreUnknownSignals: true
        function onChanged() {
            panel.shortcutPage = Math.min(panel.shortcutPage, panel.lastPage(panel.allShortcuts.length))
            const generation = panel.tools.sessionGeneration ? String(panel.tools.sessionGeneration) : ""
            if (generation !== panel.lastGeneration) {
                panel.lastGeneration = generation
                panel.resetSession()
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
        readonly property var room: ({ "mode": "daylight", "fixedWeather": "clear", "fixedPhase": "day", "motion": "standard" })
        readonly property var atmosphere: ({ "phase": "day", "weather": "cloudy" })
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

    ProductTheme { id: theme }

    Column {
        id: content
        width: panel.width
        spacing: 18

        Column {
            id: shortcutsCard
            objectName: "shortcutsCard"
            visible: panel.shows("shortcuts")
            width: parent.width
            spacing: 16

            Item {
                width: parent.width
                height: 40

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "快捷方式"
                    textFormat: Text.PlainText
                    font.pixelSize: 27
                    font.weight: Font.DemiBold
                    color: theme.ink
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    PreviewField {
                        id: shortcutSearchField
                        objectName: "shortcutSearchField"
                        width: 220
                        placeholder: "搜索"
                        onTextChanged: panel.shortcutSearch = text
                    }
                    PreviewButton {
                        objectName: "shortcutEditorAddButton"
                        primary: true
                        label: "+ 添加"
                        onActivated: {
                            panel.resetEditor()
                            panel.shortcutEditorOpen = true
                        }
                    }
                }
            }

            Row {
                width: parent.width
                spacing: 16

                Column {
                    id: filterColumn
                    width: 150
                    spacing: 6

                    Repeater {
                        model: [{ key: "all", label: "全部" }, { key: "pinned", label: "桌面置顶" }, { key: "none", label: "未分组" }]
                        delegate: PreviewButton {
                            required property var modelData
                            objectName: "shortcutFilter-" + modelData.key
                            width: filterColumn.width
                            alignLeft: true
                            label: modelData.label
                            selected: panel.shortcutGroupFilter === modelData.key
                            onActivated: panel.shortcutGroupFilter = modelData.key
                        }
                    }
                    Rectangle {
                        width: filterColumn.width
                        height: 1
                        color: "#14000000"
                    }
                    Repeater {
                        model: panel.allGroups
                        delegate: PreviewButton {
                            required property var modelData
                            objectName: "shortcutGroupFilter-" + modelData.id
                            width: filterColumn.width
                            alignLeft: true
                            label: String(modelData.name)
                            selected: panel.shortcutGroupFilter === modelData.id
                            onActivated: panel.shortcutGroupFilter = String(modelData.id)
                        }
                    }
                    PreviewButton {
                        objectName: "manageGroupsButton"
                        textOnly: true
                        alignLeft: true
                        label: "管理分组…"
                        onActivated: panel.groupEditorOpen = !panel.groupEditorOpen
                    }
                }

                ProductPaper {
                    id: listCard
                    objectName: "shortcutListCard"
                    width: parent.width - filterColumn.width - parent.spacing
                    spacing: 8

                    Text {
                        text: panel.shortcutGroupFilter === "pinned" ? "桌面置顶"
                            : panel.shortcutGroupFilter === "none" ? "未分组" : "快捷方式"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: theme.ink
                    }

                    Repeater {
                        model: panel.pageShortcuts
                        delegate: Column {
                            id: row
                            required property var modelData
                            required property int index
                            property bool expanded: false
                            readonly property string shortcutId: String(modelData.id)
                            readonly property bool hasTarget: !!modelData.target && String(modelData.target).length > 0
                            objectName: "shortcutRow-" + index
                            width: listCard.width - 2 * listCard.padding
                            spacing: 6

                            Item {
                                width: parent.width
                                height: 34

                                ProductIcon {
                                    id: kindIcon
                                    width: 18
                                    height: 18
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "shortcuts"
                                    color: panel.tagColors[row.modelData.tagColor] || theme.muted
                                }
                                PreviewButton {
                                    objectName: "shortcutOpen-" + row.shortcutId
                                    anchors.left: kindIcon.right
                                    anchors.leftMargin: 8
                                    anchors.right: pinButton.left
                                    anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    textOnly: true
                                    alignLeft: true
                                    textColor: theme.ink
                                    label: String(row.modelData.name) + (row.hasTarget ? "" : " · 请选择本机目标")
                                    enabled: row.hasTarget
                                    onActivated: panel.tools.openShortcut(row.shortcutId)
                                }
                                PreviewButton {
                                    id: pinButton
                                    objectName: "shortcutPin-" + row.shortcutId
                                    anchors.right: moreButton.left
                                    anchors.rightMargin: 6
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 32
                                    iconName: "pin"
                                    selected: row.modelData.pinned === true
                                    Accessible.name: row.modelData.pinned === true ? "取消置顶" : "置顶"
                                    onActivated: panel.tools.pinShortcut(row.shortcutId, row.modelData.pinned !== true)
                                }
                                PreviewButton {
                                    id: moreButton
                                    objectName: "shortcutMore-" + row.shortcutId
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 40
                                    label: "•••"
                                    Accessible.name: "快捷方式操作"
                                    selected: row.expanded
                                    onActivated: row.expanded = !row.expanded
                                }
                            }
                            Flow {
                                visible: row.expanded
                                width: parent.width
                                spacing: 6

                                PreviewButton {
                                    objectName: "shortcutEdit-" + row.shortcutId
                                    label: "编辑"
                                    onActivated: {
                                        row.expanded = false
                                        panel.editShortcut(row.modelData)
                                    }
                                }
                                PreviewButton {
                                    objectName: "shortcutUp-" + row.shortcutId
                                    label: "上移"
                                    enabled: row.modelData.pinned === true
                                    onActivated: panel.tools.moveShortcut(row.shortcutId, -1)
                                }
                                PreviewButton {
                                    objectName: "shortcutDown-" + row.shortcutId
                                    label: "下移"
                                    enabled: row.modelData.pinned === true
                                    onActivated: panel.tools.moveShortcut(row.shortcutId, 1)
                                }
                                PreviewButton {
                                    objectName: "shortcutRemove-" + row.shortcutId
                                    label: "删除"
                                    onActivated: panel.tools.removeShortcut(row.shortcutId)
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "shortcutEmptyText"
                        visible: panel.filteredShortcuts.length === 0
                        width: parent.width
                        text: panel.allShortcuts.length === 0 ? "把常用网页、软件或文件放在这里。" : "没有匹配的快捷方式。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: theme.muted
                    }
                    Row {
                        objectName: "shortcutPager"
                        visible: panel.filteredShortcuts.length > panel.pageSize
                        spacing: 10

                        PreviewButton {
                            objectName: "shortcutPreviousPage"
                            label: "上一页"
                            enabled: panel.shortcutPage > 0
                            onActivated: panel.shortcutPage = panel.shortcutPage - 1
                        }
                        Text {
                            objectName: "shortcutPageLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: (panel.shortcutPage + 1) + " / " + panel.pageCount
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: theme.ink
                        }
                        PreviewButton {
                            objectName: "shortcutNextPage"
                            label: "下一页"
                            enabled: panel.shortcutPage + 1 < panel.pageCount
                            onActivated: panel.shortcutPage = panel.shortcutPage + 1
                        }
                    }
                    PreviewButton {
                        objectName: "shortcutUndoButton"
                        visible: panel.canUndo
                        label: "撤销删除"
                        onActivated: panel.tools.undoShortcut()
                    }
                }
            }

            ProductPaper {
                objectName: "groupEditorCard"
                visible: panel.groupEditorOpen
                width: parent.width

                Text {
                    text: "分组"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: theme.ink
                }
                Row {
                    spacing: 8

                    PreviewField {
                        id: groupNameField
                        objectName: "groupNameField"
                        width: 240
                        placeholder: "分组名称"
                    }
                    PreviewButton {
                        objectName: "groupSaveButton"
                        label: panel.groupEditId.length > 0 ? "保存分组" : "新建分组"
                        onActivated: {
                            if (panel.tools.saveGroup(panel.groupEditId, groupNameField.text)) {
                                panel.groupEditId = ""
                                groupNameField.text = ""
                            }
                        }
                    }
                    PreviewButton {
                        objectName: "groupCancelButton"
                        label: "取消编辑"
                        onActivated: {
                            panel.groupEditId = ""
                            groupNameField.text = ""
                        }
                    }
                }
                Repeater {
                    model: panel.allGroups
                    delegate: Item {
                        required property var modelData
                        width: parent ? parent.width : 0
                        height: 34

                        Text {
                            anchors.left: parent.left
                            anchors.right: groupActions.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: String(modelData.name)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: theme.ink
                        }
                        Row {
                            id: groupActions
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6

                            PreviewButton {
                                objectName: "groupRename-" + modelData.id
                                label: "改分组名"
                                onActivated: {
                                    panel.groupEditId = String(modelData.id)
                                    groupNameField.text = String(modelData.name)
                                }
                            }
                            PreviewButton {
                                objectName: "groupRemove-" + modelData.id
                                label: "删除分组"
                                onActivated: panel.tools.removeGroup(String(modelData.id))
                            }
                        }
                    }
                }
            }
        }

        Column {
            objectName: "clipboardCard"
            visible: panel.shows("clipboard")
            width: parent.width
            spacing: 14

            Row {
                spacing: 12

                ProductSwitch {
                    objectName: "clipboardSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 130
                    label: "记录剪贴板"
                    checked: panel.tools.clipboardEnabled === true
                    onToggleRequested: function(next) { panel.tools.setClipboardEnabled(next) }
                }
                PreviewButton {
                    objectName: "clipboardPauseButton"
                    visible: panel.tools.clipboardEnabled === true
                    label: panel.tools.clipboardPaused === true ? "继续记录" : "暂停记录"
                    onActivated: panel.tools.setClipboardPaused(panel.tools.clipboardPaused !== true)
                }
                PreviewButton {
                    objectName: "clipboardClearButton"
                    label: "清空历史"
                    enabled: panel.allClipboard.length > 0
                    onActivated: panel.tools.clearClipboardHistory()
                }
            }
            PreviewField {
                id: clipboardSearchField
                objectName: "clipboardSearchField"
                width: Math.min(parent.width, 420)
                placeholder: "搜索复制过的文字"
                onTextChanged: panel.clipboardSearch = text
            }

            ProductPaper {
                objectName: "clipboardEmptyCard"
                visible: panel.filteredClipboard.length === 0
                width: parent.width

                ProductIcon {
                    width: 28
                    height: 28
                    name: "clipboard"
                    color: theme.muted
                }
                Text {
                    width: parent.width
                    text: panel.allClipboard.length === 0 ? "给那些一闪而过的文字，留个位置。" : "没有找到这段文字"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: theme.ink
                }
                Text {
                    width: parent.width
                    text: panel.tools.clipboardEnabled === true ? "去任意应用复制一段文字，这里就会出现。"
                                                                : "开启后开始记录；不会读取之前的剪贴板内容。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: theme.muted
                }
                PreviewButton {
                    objectName: "clipboardEnableButton"
                    visible: panel.tools.clipboardEnabled !== true
                    primary: true
                    label: "开启文字历史"
                    onActivated: panel.tools.setClipboardEnabled(true)
                }
            }

            Repeater {
                model: panel.filteredClipboard.slice(0, panel.clipboardCount)
                delegate: ProductPaper {
                    required property var modelData
                    required property int index
                    objectName: "clipboardEntry-" + index
                    width: parent ? parent.width : 0
                    padding: 14
                    spacing: 8

                    Item {
                        width: parent.width
                        height: Math.max(entryText.height, 32)

                        Text {
                            id: entryText
                            anchors.left: parent.left
                            anchors.right: entryActions.left
                            anchors.rightMargin: 10
                            text: String(modelData.text)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: theme.ink
                        }
                        Row {
                            id: entryActions
                            anchors.right: parent.right
                            spacing: 6

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: Qt.formatTime(new Date(String(modelData.capturedAt)), "hh:mm")
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: theme.muted
                            }
                            PreviewButton {
                                objectName: "clipboardCopy-" + index
                                label: "复制"
                                onActivated: panel.tools.copyClipboardEntry(String(modelData.id))
                            }
                            PreviewButton {
                                objectName: "clipboardRemove-" + index
                                width: 32
                                iconName: "close"
                                Accessible.name: "移除这条历史"
                                onActivated: panel.tools.deleteClipboardEntry(String(modelData.id))
                            }
                        }
                    }
                }
            }

            PreviewButton {
                objectName: "clipboardShowAll"
                visible: panel.filteredClipboard.length > panel.clipboardCount
                label: "显示全部"
                onActivated: panel.clipboardCount = 50
            }
            Text {
                objectName: "clipboardFooter"
                width: parent.width
                text: "跳过带有密码／临时内容标记的剪贴板。可随时暂停或清空；切换账号会清空记录。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: theme.muted
            }
        }

        ProfileTransferCard {
            objectName: "profileTransferCard"
            visible: panel.shows("settings")
            width: parent.width
        }

        FileFeedingCard {
            objectName: "fileFeedingCard"
            visible: panel.shows("settings")
            width: parent.width
            tools: localTools ? localTools : null
        }

        ProductPaper {
            id: roomCard
            objectName: "roomCard"
            visible: panel.shows("room")
            width: parent.width
            spacing: 12

            Text {
                text: "房间氛围"
                textFormat: Text.PlainText
                font.pixelSize: theme.labelSize
                font.weight: Font.DemiBold
                color: theme.ink
            }
            Flow {
                width: parent.width
                spacing: 6

                Repeater {
                    model: [{ value: "daylight", label: "跟随昼夜" }, { value: "fixed", label: "固定氛围" },
                            { value: "weather", label: "跟随天气" }]
                    delegate: PreviewButton {
                        required property var modelData
                        objectName: "roomMode-" + modelData.value
                        label: modelData.label
                        selected: panel.roomMode === modelData.value
                        onActivated: panel.roomChange("mode", modelData.value)
                    }
                }
            }
            Flow {
                visible: panel.roomMode === "fixed"
                width: parent.width
                spacing: 6

                Repeater {
                    model: [{ value: "day", label: "白天" }, { value: "dusk", label: "黄昏" }, { value: "night", label: "夜晚" }]
                    delegate: PreviewButton {
                        required property var modelData
                        objectName: "roomPhase-" + modelData.value
                        label: modelData.label
                        selected: panel.room.fixedPhase === modelData.value
                        onActivated: panel.roomChange("fixedPhase", modelData.value)
                    }
                }
            }
            Flow {
                visible: panel.roomMode === "fixed"
                width: parent.width
                spacing: 6

                Repeater {
                    model: [{ value: "clear", label: "晴天" }, { value: "cloudy", label: "阴天" },
                            { value: "rain", label: "雨天" }, { value: "rainstorm", label: "暴雨" },
                            { value: "snow", label: "雪天" }, { value: "fog", label: "雾天" }]
                    delegate: PreviewButton {
                        required property var modelData
                        objectName: "roomWeather-" + modelData.value
                        label: modelData.label
                        selected: panel.room.fixedWeather === modelData.value
                        onActivated: panel.roomChange("fixedWeather", modelData.value)
                    }
                }
            }
            Flow {
                width: parent.width
                spacing: 6

                Repeater {
                    model: [{ value: "standard", label: "标准动态" }, { value: "light", label: "轻量动态" },
                            { value: "off", label: "关闭动态" }]
                    delegate: PreviewButton {
                        required property var modelData
                        objectName: "roomMotion-" + modelData.value
                        label: modelData.label
                        selected: panel.room.motion === modelData.value
                        onActivated: panel.roomChange("motion", modelData.value)
                    }
                }
            }
            Rectangle {
                objectName: "roomPreview"
                readonly property string phase: panel.atmosphere.phase ? String(panel.atmosphere.phase) : ""
                width: parent.width
                height: 56
                radius: theme.tileRadius
                color: phase === "night" ? theme.roomPreviewNight : phase === "dusk" ? theme.roomPreviewDusk : theme.roomPreviewDay

                Text {
                    objectName: "roomPreviewText"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 16
                    width: parent.width - 32
                    text: (panel.phaseCaptions[parent.phase] || "") + " · "
                          + (panel.weatherCaptions[panel.atmosphere.weather] || "")
                    textFormat: Text.PlainText
                    font.pixelSize: theme.labelSize
                    font.weight: Font.DemiBold
                    color: parent.phase === "night" ? theme.roomPreviewNightText : theme.ink
                }
            }
            Column {
                objectName: "roomWeatherSettings"
                visible: panel.roomMode === "weather"
                width: parent.width
                spacing: 10

                Text {
                    width: parent.width
                    text: "填写城市的大致坐标，或使用下面的常用城市。仅保存到 0.1 度；天气不可用时保持本地昼夜。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: theme.detailSize
                    color: theme.muted
                }
                Flow {
                    width: parent.width
                    spacing: 6

                    Repeater {
                        model: panel.cityPresets
                        delegate: PreviewButton {
                            required property var modelData
                            objectName: "roomCity-" + modelData.name
                            label: modelData.name
                            onActivated: panel.chooseCity(modelData)
                        }
                    }
                }
                Row {
                    spacing: 8

                    PreviewField {
                        id: cityField
                        objectName: "roomCityField"
                        width: 160
                        placeholder: "城市"
                        maximumLength: 60
                    }
                    PreviewField {
                        id: latitudeField
                        objectName: "roomLatitudeField"
                        width: 100
                        placeholder: "纬度"
                    }
                    PreviewField {
                        id: longitudeField
                        objectName: "roomLongitudeField"
                        width: 100
                        placeholder: "经度"
                    }
                }
                Row {
                    spacing: 8

                    PreviewButton {
                        objectName: "roomSaveCity"
                        label: "保存城市"
                        enabled: cityField.text.trim().length > 0 && latitudeField.text.trim().length > 0
                                 && longitudeField.text.trim().length > 0
                        onActivated: panel.tools.setWeatherLocation(cityField.text, Number(latitudeField.text),
                                                                    Number(longitudeField.text))
                    }
                    PreviewButton {
                        objectName: "roomUpdateWeather"
                        primary: true
                        label: panel.room.busy === true ? "更新中…" : "更新天气"
                        enabled: panel.room.networkAvailable === true && panel.room.busy !== true
                        onActivated: panel.tools.requestWeather()
                    }
                }
                Text {
                    objectName: "roomWeatherUnavailable"
                    visible: panel.room.networkAvailable !== true
                    width: parent.width
                    text: "天气服务暂不可用，本地房间仍可使用。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: theme.detailSize
                    color: theme.muted
                }
            }
        }

        ProductPaper {
            id: volumeCard
            objectName: "volumeCard"
            visible: panel.shows("computer")
            width: parent.width
            spacing: 12

            Text {
                text: "系统音量"
                textFormat: Text.PlainText
                font.pixelSize: theme.labelSize
                font.weight: Font.DemiBold
                color: theme.ink
            }
            Text {
                width: parent.width
                text: "只在你允许后调节当前输出设备。切换账号或声音设备后，需要重新允许。此设置与桌宠自身的声音开关分开。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: theme.detailSize
                color: theme.muted
            }
            Text {
                objectName: "volumeDevice"
                width: parent.width
                text: panel.volume.name ? String(panel.volume.name)
                                          + (panel.volume.percent !== undefined ? " · " + panel.volume.percent + "%" : "")
                                          + (panel.volume.muted === true ? " · 已静音" : "")
                                        : "尚未查看输出设备"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: theme.bodySize
                color: theme.ink
            }
            Flow {
                width: parent.width
                spacing: 6

                PreviewButton {
                    objectName: "volumeRefresh"
                    label: "查看当前输出"
                    enabled: panel.volume.busy !== true
                    onActivated: panel.tools.refreshVolume()
                }
                PreviewButton {
                    objectName: "volumeGrant"
                    label: panel.volume.authorized === true ? "已允许当前设备" : "允许控制当前设备"
                    enabled: !!panel.volume.id && panel.volume.authorized !== true && panel.volume.busy !== true
                    onActivated: panel.tools.grantVolume()
                }
                PreviewButton {
                    objectName: "volumeRevoke"
                    label: "撤销允许"
                    enabled: panel.volume.authorized === true
                    onActivated: panel.tools.revokeVolume()
                }
            }
            Flow {
                width: parent.width
                spacing: 6

                PreviewField {
                    id: volumeField
                    objectName: "volumeField"
                    width: 90
                    placeholder: "0–100"
                    text: "50"
                }
                PreviewButton {
                    objectName: "volumeSet"
                    height: 40
                    label: "设置音量"
                    enabled: panel.volume.authorized === true && panel.volume.volumeWritable === true
                             && panel.volume.busy !== true && panel.volumeFieldValid
                    onActivated: panel.tools.setSystemVolume(Number(volumeField.text))
                }
                PreviewButton {
                    objectName: "volumeMute"
                    height: 40
                    label: panel.volume.muted === true ? "取消静音" : "静音"
                    enabled: panel.volume.authorized === true && panel.volume.muteWritable === true
                             && panel.volume.busy !== true
                    onActivated: panel.tools.setSystemMuted(panel.volume.muted !== true)
                }
                PreviewButton {
                    objectName: "volumeRestore"
                    height: 40
                    label: "恢复上次"
                    enabled: panel.volume.canRestore === true && panel.volume.busy !== true
                    onActivated: panel.tools.restoreVolume()
                }
            }
            Text {
                objectName: "volumeMessage"
                visible: text.length > 0
                width: parent.width
                text: panel.volume.message ? String(panel.volume.message) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: theme.detailSize
                color: theme.muted
            }
        }

        DeviceTasksCard {
            objectName: "deviceTasksCard"
            visible: panel.shows("computer")
            width: parent.width
            tasks: panel.tools.deviceTasks ? panel.tools.deviceTasks : ({})
        }

        DesktopIconsCard {
            objectName: "desktopIconsCard"
            visible: panel.shows("computer")
            width: parent.width
            tools: localTools ? localTools : null
        }

        ConfigurationSharingCard {
            objectName: "configurationSharingCard"
            visible: panel.shows("settings")
            width: parent.width
            tools: localTools ? localTools : null
        }
    }

    Popup {
        id: editorPopup
        objectName: "shortcutEditorPopup"
        readonly property Item overlay: Overlay.overlay
        anchors.centerIn: overlay
        width: Math.max(0, Math.min(640, (overlay ? overlay.width : 704) - 64))
        height: Math.min(editorColumn.height + topPadding + bottomPadding, (overlay ? overlay.height : 700) - 48)
        modal: true
        dim: true
        padding: 22
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: panel.shortcutEditorOpen = false
        onOpened: nameField.focusInput()

        background: Rectangle {
            radius: 18
            color: theme.canvas
            border.width: 1
            border.color: "#187d6e55"
        }

        // A plain child of the popup: an id inside a deferred contentItem would defeat the deferral.
        Flickable {
            anchors.fill: parent
            clip: true
            contentHeight: editorColumn.height
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: editorColumn
                width: parent.width
                spacing: 12

                Text {
                    text: panel.editId.length > 0 ? "编辑快捷方式" : "添加快捷方式"
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: theme.ink
                }
                Row {
                    spacing: 6

                    Repeater {
                        model: [{ kind: "website", label: "网页" }, { kind: "application", label: "软件" },
                                { kind: "folder", label: "文件夹" }, { kind: "file", label: "文件" }]
                        delegate: PreviewButton {
                            required property var modelData
                            objectName: "editorKind-" + modelData.kind
                            label: modelData.label
                            selected: panel.editKind === modelData.kind
                            onActivated: panel.editKind = modelData.kind
                        }
                    }
                }
                PreviewField {
                    id: nameField
                    objectName: "shortcutEditorNameField"
                    width: parent.width
                    placeholder: "显示名称"
                }
                Row {
                    width: parent.width
                    spacing: 8

                    PreviewField {
                        id: targetField
                        objectName: "shortcutEditorTargetField"
                        width: parent.width - (chooseButton.visible ? chooseButton.width + parent.spacing : 0)
                        placeholder: panel.editKind === "website" ? "https://example.com" : "选择一个本机项目"
                    }
                    PreviewButton {
                        id: chooseButton
                        objectName: "editorChooseButton"
                        visible: panel.editKind !== "website"
                        height: 40
                        label: "选择项目"
                        // The file chooser belongs to the desktop actions; without them a path is typed.
                        enabled: !!desktopActions
                        onActivated: panel.chooseTarget()
                    }
                }
                PreviewButton {
                    objectName: "editorPinToggle"
                    iconName: "pin"
                    label: panel.editPinned ? "已置顶" : "未置顶"
                    selected: panel.editPinned
                    onActivated: panel.editPinned = !panel.editPinned
                }
                Flow {
                    width: parent.width
                    spacing: 6

                    PreviewButton {
                        objectName: "editorGroup-none"
                        label: "不分组"
                        selected: panel.editGroup.length === 0
                        onActivated: panel.editGroup = ""
                    }
                    Repeater {
                        model: panel.allGroups
                        delegate: PreviewButton {
                            required property var modelData
                            readonly property string groupName: String(modelData.name)
                            objectName: "editorGroup-" + modelData.id
                            label: groupName.length > 8 ? groupName.substring(0, 8) + "…" : groupName
                            selected: panel.editGroup === modelData.id
                            onActivated: panel.editGroup = String(modelData.id)
                        }
                    }
                }
                Flow {
                    width: parent.width
                    spacing: 6

                    Repeater {
                        model: [{ color: "blue", label: "蓝色" }, { color: "red", label: "红色" },
                                { color: "orange", label: "橙色" }, { color: "yellow", label: "黄色" },
                                { color: "green", label: "绿色" }, { color: "purple", label: "紫色" },
                                { color: "gray", label: "灰色" }]
                        delegate: PreviewButton {
                            required property var modelData
                            objectName: "editorColor-" + modelData.color
                            label: modelData.label
                            textColor: panel.tagColors[modelData.color]
                            selected: panel.editColor === modelData.color
                            onActivated: panel.editColor = modelData.color
                        }
                    }
                }
                Text {
                    objectName: "shortcutEditorErrorText"
                    visible: panel.shortcutEditorError.length > 0
                    width: parent.width
                    text: panel.shortcutEditorError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: "#a44638"
                }
                Row {
                    spacing: 8

                    PreviewButton {
                        objectName: "shortcutEditorSaveButton"
                        primary: true
                        label: panel.editId.length > 0 ? "保存修改" : "添加快捷入口"
                        onActivated: panel.saveEditor()
                    }
                    PreviewButton {
                        objectName: "shortcutEditorCancelButton"
                        label: "取消"
                        onActivated: panel.resetEditor()
                    }
                    PreviewButton {
                        objectName: "editorUndoButton"
                        label: "撤销删除"
                        enabled: panel.canUndo
                        onActivated: panel.tools.undoShortcut()
                    }
                }
            }
        }
    }
}
