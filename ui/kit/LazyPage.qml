import QtQuick
import Mipo.Models

// A page or card built the first time it is shown and kept from then on: a user who only looks at one
// page does not pay for the others, and what was typed on a page stays. A slot that does not keep its
// item (a row of a list's page) lets it go when hidden and builds it anew when shown. The self-check builds every
// one, so that each is loaded and checked. The page is made by createObject rather than by a Loader:
// Qt 6.4's Loader gives the page a context of its own, which a component bound to its file (pragma
// ComponentBehavior: Bound) refuses. The page takes this item's width and gives it its height.
Item {
    id: lazyPage

    property bool shown: false
    property bool built: Models.uiCheckMode === true
    property Component sourceComponent: null
    // Or the page's own file, made with the given properties.
    property url source
    property var sourceProperties: ({})
    property bool keep: true
    property Item item: null

    function build() {
        if (!built || item)
            return
        const component = sourceComponent ? sourceComponent
                                          : String(source).length > 0 ? Qt.createComponent(source) : null
        if (!component)
            return
        const properties = Object.assign({}, sourceProperties)
        properties.width = Qt.binding(() => lazyPage.width)
        item = component.createObject(lazyPage, properties)
    }

    onShownChanged: {
        if (shown) {
            built = true
            build()
        } else if (!keep && item) {
            item.destroy()
            item = null
        }
    }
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
