import QtQuick

// A rounded card; its children stack in an inner column.
Rectangle {
    id: paper

    default property alias content: column.data
    property int padding: 20
    property alias spacing: column.spacing

    radius: ProductTheme.paperRadius
    color: ProductTheme.paper
    border.color: ProductTheme.border
    border.width: 1
    implicitHeight: column.height + 2 * padding

    Column {
        id: column
        x: paper.padding
        y: paper.padding
        width: Math.max(0, paper.width - 2 * paper.padding)
        spacing: 12
    }
}
