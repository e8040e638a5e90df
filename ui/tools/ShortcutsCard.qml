pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Mipo.Kit
import Mipo.Models

// The shortcuts page: groups as filters, one page of shortcuts at a time, the group editor and the
// shortcut editor. The rows follow the tools' shortcut model, so a change elsewhere in the tools leaves
// a row as it is (an expanded row stays expanded).
Column {
    id: card

    property var tools: null
    // The page is on screen: the editor shows only then.
    property bool shown: true
    property string editId: ""
    property string editKind: "website"
    property string editGroup: ""
    property string editColor: "blue"
    property bool editPinned: true
    property string groupEditId: ""
    // The page shown, kept within the pages the filter and search fill.
    property alias shortcutPage: shortcutPages.page
    property bool shortcutEditorOpen: false
    property string shortcutEditorError: ""
    // The tools' text when the system could not open a shortcut (no program that opens it, for example).
    property string openFailure: ""
    property bool groupEditorOpen: false
    property string shortcutGroupFilter: "all"
    property string shortcutSearch: ""

    readonly property int pageSize: shortcutPages.pageSize
    readonly property var allGroups: tools && tools.groups ? tools.groups : []
    readonly property bool canUndo: !!tools && tools.canUndoShortcut === true
    // The shortcuts of the filter and search on every page.
    readonly property int matchCount: shortcutPages.matchCount
    readonly property var tagColors: ({
        "blue": ProductTheme.tagBlue, "red": ProductTheme.tagRed, "orange": ProductTheme.tagOrange,
        "yellow": ProductTheme.tagYellow, "green": ProductTheme.tagGreen, "purple": ProductTheme.tagPurple,
        "gray": ProductTheme.tagGray
    })

    ShortcutPageModel {
        id: shortcutPages
        sourceModel: card.tools && card.tools.shortcutModel ? card.tools.shortcutModel : null
        groupFilter: card.shortcutGroupFilter
        search: card.shortcutSearch
        pageSize: 12
    }

    spacing: 16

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
        const path = Models.desktopActions.chooseShortcut(editKind)
        if (!path || String(path).length === 0)
            return
        targetField.text = String(path)
        if (nameField.text.trim().length === 0) {
            const parts = String(path).split(/[\/\\]/)
            nameField.text = parts[parts.length - 1]
        }
    }

    function syncEditor() {
        if (shortcutEditorOpen && shown)
            editorPopup.open()
        else
            editorPopup.close()
    }

    function resetSession() {
        resetEditor()
        openFailure = ""
        groupEditId = ""
        groupNameField.text = ""
        shortcutPage = 0
        shortcutSearchField.text = ""
        shortcutSearch = ""
        shortcutGroupFilter = "all"
        groupEditorOpen = false
    }

    onShortcutEditorOpenChanged: {
        shortcutEditorError = ""
        syncEditor()
    }
    onShownChanged: syncEditor()

    Item {
        width: parent.width
        height: 40

        ProductText {
            textStyle: "pageTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "快捷方式"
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
                onTextChanged: card.shortcutSearch = text
            }
            PreviewButton {
                objectName: "shortcutEditorAddButton"
                primary: true
                label: "+ 添加"
                onActivated: {
                    card.resetEditor()
                    card.shortcutEditorOpen = true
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
                    selected: card.shortcutGroupFilter === modelData.key
                    onActivated: card.shortcutGroupFilter = modelData.key
                }
            }
            Rectangle {
                width: filterColumn.width
                height: 1
                color: ProductTheme.filterRule
            }
            Repeater {
                model: card.allGroups
                delegate: PreviewButton {
                    required property var modelData
                    objectName: "shortcutGroupFilter-" + modelData.id
                    width: filterColumn.width
                    alignLeft: true
                    label: String(modelData.name)
                    selected: card.shortcutGroupFilter === modelData.id
                    onActivated: card.shortcutGroupFilter = String(modelData.id)
                }
            }
            PreviewButton {
                objectName: "manageGroupsButton"
                textOnly: true
                alignLeft: true
                label: "管理分组…"
                onActivated: card.groupEditorOpen = !card.groupEditorOpen
            }
        }

        ProductPaper {
            id: listCard
            objectName: "shortcutListCard"
            width: parent.width - filterColumn.width - parent.spacing
            spacing: 8

            ProductText {
                textStyle: "title"
                text: card.shortcutGroupFilter === "pinned" ? "桌面置顶"
                    : card.shortcutGroupFilter === "none" ? "未分组" : "快捷方式"
            }
            ProductText {
                objectName: "shortcutOpenFailure"
                visible: card.openFailure.length > 0
                width: parent.width
                textStyle: "caption"
                color: ProductTheme.warning
                text: card.openFailure
                wrapMode: Text.Wrap
            }

            Repeater {
                model: card.tools && card.tools.shortcutModel ? card.tools.shortcutModel : 0
                // Every shortcut has a slot; the rows of the page shown are built. The slots follow the
                // tools' model rather than the page's: a filter model passes a move on as a new layout,
                // which would build every row again and close an expanded one.
                delegate: LazyPage {
                    id: slot
                    required property var modelData
                    readonly property int pageIndex: shortcutPages.pageIds.indexOf(String(modelData.id))
                    shown: pageIndex >= 0
                    keep: false
                    width: listCard.width - 2 * listCard.padding
                    sourceComponent: Column {
                        id: row
                        readonly property var modelData: slot.modelData
                        readonly property int index: slot.pageIndex
                        property bool expanded: false
                        readonly property string shortcutId: String(modelData.id)
                        readonly property bool hasTarget: !!modelData.target && String(modelData.target).length > 0
                        objectName: "shortcutRow-" + index
                        width: slot.width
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
                                color: card.tagColors[row.modelData.tagColor] || ProductTheme.muted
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
                                textColor: ProductTheme.ink
                                label: String(row.modelData.name) + (row.hasTarget ? "" : " · 请选择本机目标")
                                enabled: row.hasTarget
                                onActivated: card.openFailure = card.tools.openShortcut(row.shortcutId)
                                                                 ? "" : String(card.tools.status || "")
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
                                onActivated: card.tools.pinShortcut(row.shortcutId, row.modelData.pinned !== true)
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
                                    card.editShortcut(row.modelData)
                                }
                            }
                            PreviewButton {
                                objectName: "shortcutUp-" + row.shortcutId
                                label: "上移"
                                enabled: row.modelData.pinned === true
                                onActivated: card.tools.moveShortcut(row.shortcutId, -1)
                            }
                            PreviewButton {
                                objectName: "shortcutDown-" + row.shortcutId
                                label: "下移"
                                enabled: row.modelData.pinned === true
                                onActivated: card.tools.moveShortcut(row.shortcutId, 1)
                            }
                            PreviewButton {
                                objectName: "shortcutRemove-" + row.shortcutId
                                label: "删除"
                                onActivated: card.tools.removeShortcut(row.shortcutId)
                            }
                        }
                    }
                }
            }

            ProductText {
                objectName: "shortcutEmptyText"
                textStyle: "bodyMuted"
                visible: card.matchCount === 0
                width: parent.width
                text: shortcutPages.totalCount === 0 ? "把常用网页、软件或文件放在这里。" : "没有匹配的快捷方式。"
                wrapMode: Text.Wrap
            }
            Row {
                objectName: "shortcutPager"
                visible: card.matchCount > card.pageSize
                spacing: 10

                PreviewButton {
                    objectName: "shortcutPreviousPage"
                    label: "上一页"
                    enabled: card.shortcutPage > 0
                    onActivated: card.shortcutPage = card.shortcutPage - 1
                }
                ProductText {
                    objectName: "shortcutPageLabel"
                    textStyle: "body"
                    anchors.verticalCenter: parent.verticalCenter
                    text: (card.shortcutPage + 1) + " / " + shortcutPages.pageCount
                }
                PreviewButton {
                    objectName: "shortcutNextPage"
                    label: "下一页"
                    enabled: card.shortcutPage + 1 < shortcutPages.pageCount
                    onActivated: card.shortcutPage = card.shortcutPage + 1
                }
            }
            PreviewButton {
                objectName: "shortcutUndoButton"
                visible: card.canUndo
                label: "撤销删除"
                onActivated: card.tools.undoShortcut()
            }
        }
    }

    ProductPaper {
        objectName: "groupEditorCard"
        visible: card.groupEditorOpen
        width: parent.width

        ProductText {
            textStyle: "title"
            text: "分组"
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
                label: card.groupEditId.length > 0 ? "保存分组" : "新建分组"
                onActivated: {
                    if (card.tools.saveGroup(card.groupEditId, groupNameField.text)) {
                        card.groupEditId = ""
                        groupNameField.text = ""
                    }
                }
            }
            PreviewButton {
                objectName: "groupCancelButton"
                label: "取消编辑"
                onActivated: {
                    card.groupEditId = ""
                    groupNameField.text = ""
                }
            }
        }
        Repeater {
            model: card.allGroups
            delegate: Item {
                id: groupRow
                required property var modelData
                width: parent ? parent.width : 0
                height: 34

                ProductText {
                    textStyle: "body"
                    anchors.left: parent.left
                    anchors.right: groupActions.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(groupRow.modelData.name)
                    elide: Text.ElideRight
                }
                Row {
                    id: groupActions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    PreviewButton {
                        objectName: "groupRename-" + groupRow.modelData.id
                        label: "改分组名"
                        onActivated: {
                            card.groupEditId = String(groupRow.modelData.id)
                            groupNameField.text = String(groupRow.modelData.name)
                        }
                    }
                    PreviewButton {
                        objectName: "groupRemove-" + groupRow.modelData.id
                        label: "删除分组"
                        onActivated: card.tools.removeGroup(String(groupRow.modelData.id))
                    }
                }
            }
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
        onClosed: card.shortcutEditorOpen = false
        onOpened: nameField.focusInput()

        background: Rectangle {
            radius: 18
            color: ProductTheme.canvas
            border.width: 1
            border.color: ProductTheme.drawerBorder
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

                ProductText {
                    textStyle: "section"
                    text: card.editId.length > 0 ? "编辑快捷方式" : "添加快捷方式"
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
                            selected: card.editKind === modelData.kind
                            onActivated: card.editKind = modelData.kind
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
                        placeholder: card.editKind === "website" ? "https://example.com" : "选择一个本机项目"
                    }
                    PreviewButton {
                        id: chooseButton
                        objectName: "editorChooseButton"
                        visible: card.editKind !== "website"
                        height: 40
                        label: "选择项目"
                        // The file chooser belongs to the desktop actions; without them a path is typed.
                        enabled: !!Models.desktopActions
                        onActivated: card.chooseTarget()
                    }
                }
                PreviewButton {
                    objectName: "editorPinToggle"
                    iconName: "pin"
                    label: card.editPinned ? "已置顶" : "未置顶"
                    selected: card.editPinned
                    onActivated: card.editPinned = !card.editPinned
                }
                Flow {
                    width: parent.width
                    spacing: 6

                    PreviewButton {
                        objectName: "editorGroup-none"
                        label: "不分组"
                        selected: card.editGroup.length === 0
                        onActivated: card.editGroup = ""
                    }
                    Repeater {
                        model: card.allGroups
                        delegate: PreviewButton {
                            required property var modelData
                            readonly property string groupName: String(modelData.name)
                            objectName: "editorGroup-" + modelData.id
                            label: groupName.length > 8 ? groupName.substring(0, 8) + "…" : groupName
                            selected: card.editGroup === modelData.id
                            onActivated: card.editGroup = String(modelData.id)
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
                            textColor: card.tagColors[modelData.color]
                            selected: card.editColor === modelData.color
                            onActivated: card.editColor = modelData.color
                        }
                    }
                }
                ProductText {
                    objectName: "shortcutEditorErrorText"
                    textStyle: "warning"
                    visible: card.shortcutEditorError.length > 0
                    width: parent.width
                    text: card.shortcutEditorError
                    wrapMode: Text.Wrap
                }
                Row {
                    spacing: 8

                    PreviewButton {
                        objectName: "shortcutEditorSaveButton"
                        primary: true
                        label: card.editId.length > 0 ? "保存修改" : "添加快捷入口"
                        onActivated: card.saveEditor()
                    }
                    PreviewButton {
                        objectName: "shortcutEditorCancelButton"
                        label: "取消"
                        onActivated: card.resetEditor()
                    }
                    PreviewButton {
                        objectName: "editorUndoButton"
                        label: "撤销删除"
                        enabled: card.canUndo
                        onActivated: card.tools.undoShortcut()
                    }
                }
            }
        }
    }
}
