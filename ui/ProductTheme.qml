import QtQuick

// The kit's palette and metrics; every component makes its own instance.
QtObject {
    readonly property color ink: "#33363b"
    readonly property color accent: "#f57524"
    readonly property color canvas: "#fbf9f4"
    readonly property color muted: "#857d6e"
    readonly property color paper: "#d4ffffff"
    readonly property color border: "#0b000000"
    readonly property color accentSoft: "#1ff57524"
    readonly property color accentFaint: "#1af57524"
    readonly property color softButton: "#0b000000"
    readonly property color softButtonPressed: "#17000000"
    readonly property int sidebarWidth: 100
    readonly property int pagePadding: 36
    readonly property int paperRadius: 19
    readonly property int pageTitleSize: 27
    readonly property int bodySize: 13
    readonly property int detailSize: 12
}
