import QtQuick
import Mipo.Models

// A page or card built the first time it is shown and kept from then on: a user who only looks at one
// page does not pay for the others, and what was typed on a page stays. The self-check builds every
// one, so that each is loaded and checked. The page is made by createObject rather than by a Loader:
// Qt 6.4's Loader gives the page a context of its own, which a component bound to its file (pragma
// ComponentBehavior: Bound) refuses. The page takes this item's width and gives it its height.
Item {
    id: lazyPage

    property bool shown: false
    property bool built: Models.uiCheckMode === true
    property Component sourceComponent: null
    property Item item: null

    function build() {
        if (built && !item && sourceComponent)
            item = sourceComponent.createObject(lazyPage, { "width": Qt.binding(() => lazyPage.width) })
    }

    onShownChanged: if (shown) built = true
    onBuiltChanged: build()
    Component.onCompleted: {
        if (shown)
            built = true
        build()
    }
    implicitWidth: item ? item.width : 0
    implicitHeight: item ? item.height : 0
    visible: shown
}
