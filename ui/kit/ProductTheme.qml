pragma Singleton
import QtQuick

// The kit's palette and metrics, one instance for the whole interface. Pages and components take their
// colours, font sizes and corner radii from here only.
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

    // Shared surfaces and states.
    readonly property color surface: "#ffffff"
    readonly property color transparent: "transparent"
    readonly property color warning: "#a44638"
    readonly property color inkSoft: "#9e33363b"
    readonly property color frost: "#d9ffffff"
    readonly property color divider: "#0f000000"
    readonly property color accentTint: "#17f57524"
    readonly property color accentPressed: "#bff57524"
    readonly property color accentBlush: "#fce8d9"
    readonly property color selection: "#40f57524"
    readonly property color fieldDisabled: "#eeeeea"
    readonly property color fieldBorder: "#e1dbd1"
    readonly property color popupBorder: "#e9dfd0"
    readonly property color drawerBorder: "#187d6e55"
    readonly property color tile: "#e6ffffff"
    readonly property color sliderTrack: "#e4ded3"
    readonly property color sliderKnobBorder: "#cfc6b7"
    readonly property color switchOff: "#30000000"

    // Home panel, diary and reminders.
    readonly property color diaryPaper: "#dbffffff"
    readonly property color routineStrip: "#faf6ee"
    readonly property color roomCard: "#e9e3d7"
    readonly property color moodStrip: "#ccffffff"
    readonly property color water: "#5791ab"
    readonly property color movement: "#78945c"

    // Social page.
    readonly property color danger: "#93482d"
    readonly property color tabBar: "#09000000"
    readonly property color friendCard: "#f4eee4"

    // Quick dock beside the pet.
    readonly property color dockPill: "#fffbf2"
    readonly property color countdownPill: "#f2ffffff"
    readonly property color countdownText: "#555555"
    readonly property color dockToggle: "#cc917a59"
    readonly property color shortcutsAccent: "#738f45"
    readonly property color breathingAccent: "#ff9500"
    readonly property color clipboardAccent: "#007aff"

    // Room window, and the frosted bar under the buttons over the room on the home page.
    readonly property color roomSky: "#c7d3d9"
    readonly property color roomCardFill: "#e8faf7f0"

    // Room card of the tools page: the preview of the atmosphere by phase.
    readonly property color roomPreviewDay: "#d2e5d8"
    readonly property color roomPreviewDusk: "#e0b68d"
    readonly property color roomPreviewNight: "#293952"
    readonly property color roomPreviewNightText: "#f8f2e9"

    // Practice desk window.
    readonly property color deskCanvas: "#faf7f0"
    readonly property color deskInk: "#284a3a"
    readonly property color deskMuted: "#687565"
    readonly property color deskFloor: "#e4ebe0"
    readonly property color deskNote: "#f8efc6"
    readonly property color deskNoteBorder: "#9b9169"
    readonly property color deskLabel: "#53634f"

    // Breathing window (dark).
    readonly property color night: "#000000"
    readonly property color breathingText: "#ebffffff"
    readonly property color breathingCaption: "#949494"
    readonly property color breathingPanel: "#171717"
    readonly property color breathingMint: "#94e6d6"
    readonly property color breathingMintText: "#a8efde"
    readonly property color breathingDim: "#9e9e9e"
    readonly property color breathingChip: "#121212"
    readonly property color breathingChipIdle: "#1b1b1b"
    readonly property color breathingChipSelected: "#172e29"
    readonly property color breathingChipBorder: "#6666c4ab"
    readonly property color breathingChipBorderIdle: "#1fffffff"
    readonly property color breathingGlow: Qt.rgba(0.01, 0.38, 1, 0.72)
    readonly property color breathingGlowNear: Qt.rgba(0.02, 0.69, 1, 0.40)
    readonly property color breathingCoreGlow: Qt.rgba(0.68, 0.96, 1, 1)

    // Companion journey on the pet-life page.
    readonly property color journeyTemperament: "#f0efe6"
    readonly property color journeyCardTitle: "#6a7048"
    readonly property color journeyMemory: "#f4f0e8"
    readonly property color journeyInvitation: "#fff0e3"

    // Shortcuts of the tools page: the tag colours and the rule under the fixed filters.
    readonly property color tagBlue: "#3478f6"
    readonly property color tagRed: "#e5484d"
    readonly property color tagOrange: "#f57524"
    readonly property color tagYellow: "#e6b400"
    readonly property color tagGreen: "#3f9b54"
    readonly property color tagPurple: "#8e4ec6"
    readonly property color tagGray: "#8b8d98"
    readonly property color filterRule: "#14000000"

    // A window that draws nothing behind its content.
    readonly property color clear: "transparent"

    // Font sizes in pixels.
    readonly property int tinySize: 9
    readonly property int smallSize: 10
    readonly property int captionSize: 11
    readonly property int labelSize: 14
    readonly property int leadSize: 15
    readonly property int headingSize: 16
    readonly property int sectionSize: 18
    readonly property int cardTitleSize: 19
    readonly property int windowTitleSize: 20
    readonly property int figureSize: 22
    readonly property int largeFigureSize: 23
    readonly property int clockSize: 26
    readonly property int greetingSize: 28

    // Corner radii.
    readonly property real dotRadius: 1.5
    readonly property real trackRadius: 2.5
    readonly property int tinyRadius: 4
    readonly property int smallRadius: 6
    readonly property real switchKnobRadius: 6.5
    readonly property int sliderKnobRadius: 8
    readonly property real switchRadius: 8.5
    readonly property int fieldRadius: 9
    readonly property int cellRadius: 10
    readonly property int tileRadius: 12
    readonly property int pillRadius: 13
    readonly property int stripRadius: 14
    readonly property int launcherRadius: 15
    readonly property int popupRadius: 16
    readonly property int buttonRadius: 18
    readonly property int routineRadius: 20
    readonly property int navRadius: 22
    readonly property int haloRadius: 24
    readonly property int roomRadius: 25
    readonly property int diaryRadius: 26
    readonly property int portraitRadius: 37
}
