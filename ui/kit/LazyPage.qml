import QtQuick
import Mipo.Models

// A page or card built the first time it is shown and kept from then on: a user who only looks at one
// page does not pay for the others, and what was typed on a page stays. The self-check builds every
// one, so that each is loaded and checked.
Loader {
    property bool shown: false
    property bool built: typeof Models.uiCheckMode !== "undefined" && Models.uiCheckMode === true

    onShownChanged: if (shown) built = true
    Component.onCompleted: if (shown) built = true
    active: built || shown
    visible: shown
}
