pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Mipo.Playback 1.0
import Mipo.Kit
import Mipo.Models

// The practice desk: demo icons on a green arena that the pet may kick about and carry back.
Window {
    id: simulation

    objectName: "simulationWindow"

    readonly property var sim: Models.localBusiness && Models.localBusiness.simulation ? Models.localBusiness.simulation : ({})
    readonly property var stage: sim.stage ? sim.stage : ({})
    readonly property bool busy: sim.busy === true
    readonly property string previewId: sim.previewId ? String(sim.previewId) : ""
    readonly property string recoveryPreviewId: sim.recoveryPreviewId ? String(sim.recoveryPreviewId) : ""
    readonly property bool facesLeft: stage.facesLeft === true
    // Desk size, arena margins, sprite and icon sizes come from the pet life, which the plans match.
    readonly property var geometry: Models.localBusiness ? Models.localBusiness.deskGeometry : ({})
    readonly property real spriteSize: geometry.spriteSize || 0

    function px(x) {
        return geometry.deskWidth ? geometry.originX + x / geometry.deskWidth * (arena.width - geometry.marginX) : 0
    }
    function py(y) {
        return geometry.deskHeight ? geometry.originY + y / geometry.deskHeight * (arena.height - geometry.marginY) : 0
    }
    function configure() {
        if (Models.desktopActions)
            Models.desktopActions.configureSimulation(arena.width, arena.height)
    }

    width: 800
    height: 650
    minimumWidth: 680
    minimumHeight: 590
    color: ProductTheme.deskCanvas
    title: "咪珀 · 图标互动练习"
    visible: false

    onClosing: {
        if (Models.localBusiness)
            Models.localBusiness.stopMischief()
    }

    Column {
        x: 16
        y: 16
        width: simulation.width - 32
        spacing: 10

        Text {
            text: "练习桌面"
            textFormat: Text.PlainText
            font.pixelSize: ProductTheme.figureSize
            font.bold: true
            color: ProductTheme.deskInk
        }
        Text {
            width: parent.width
            text: "这里的图标是练习用图标。你的真实桌面保持原样。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ProductTheme.deskMuted
        }

        Rectangle {
            id: arena
            objectName: "simulationArena"
            width: parent.width
            height: Math.max(290, simulation.height - 245)
            radius: ProductTheme.stripRadius
            color: ProductTheme.deskFloor
            clip: true

            onWidthChanged: simulation.configure()
            onHeightChanged: simulation.configure()
            Component.onCompleted: simulation.configure()

            Repeater {
                model: simulation.sim.icons ? simulation.sim.icons : []
                delegate: Item {
                    id: icon
                    required property var modelData
                    readonly property bool carried: simulation.busy && simulation.stage.iconId !== undefined
                                                    && simulation.stage.iconId === modelData.id
                    objectName: "simulationIcon-" + modelData.id
                    x: simulation.px(carried ? Number(simulation.stage.iconX) : Number(modelData.x))
                       - simulation.geometry.iconOffsetX
                    y: simulation.py(carried ? Number(simulation.stage.iconY) : Number(modelData.y))
                       - simulation.geometry.iconOffsetY
                    z: 2
                    width: simulation.geometry.iconWidth
                    height: simulation.geometry.iconHeight

                    Rectangle {
                        width: icon.width
                        height: icon.height
                        radius: ProductTheme.tinyRadius
                        color: ProductTheme.deskNote
                        border.color: ProductTheme.deskNoteBorder
                        border.width: 1
                    }
                    Text {
                        x: (icon.width - width) / 2
                        y: icon.height + 2
                        width: 110
                        horizontalAlignment: Text.AlignHCenter
                        text: icon.modelData.name ? String(icon.modelData.name) : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: ProductTheme.smallSize
                        color: ProductTheme.deskLabel
                    }
                }
            }

            PetSprite {
                objectName: "simulationPet"
                // Under reduced motion a running pass publishes no stage: the pet then stays where it rests.
                readonly property bool staged: simulation.busy && simulation.stage.petX !== undefined
                                               && simulation.stage.petY !== undefined
                readonly property real deskX: staged ? Number(simulation.stage.petX) : (Number(simulation.sim.petX) || 600)
                readonly property real deskY: staged ? Number(simulation.stage.petY) : (Number(simulation.sim.petY) || 650)
                width: simulation.spriteSize
                height: simulation.spriteSize
                x: simulation.px(deskX) - width / 2
                y: simulation.py(deskY) - height / 2
                z: 1
                controller: Models.petScene && Models.petScene.simulationPlayer ? Models.petScene.simulationPlayer
                          : Models.previewApp ? Models.previewApp.player : null
                transform: Scale {
                    origin.x: simulation.spriteSize / 2
                    origin.y: simulation.spriteSize / 2
                    xScale: simulation.facesLeft ? -1 : 1
                }
            }
            PetSprite {
                objectName: "simulationHands"
                width: simulation.spriteSize
                height: simulation.spriteSize
                x: simulation.px(Number(simulation.stage.petX) || 0) - width / 2
                y: simulation.py(Number(simulation.stage.petY) || 0) - height / 2
                z: 3
                controller: Models.petScene && Models.petScene.simulationHands ? Models.petScene.simulationHands : null
                transform: Scale {
                    origin.x: simulation.spriteSize / 2
                    origin.y: simulation.spriteSize / 2
                    xScale: simulation.facesLeft ? -1 : 1
                }
            }
        }

        Flow {
            width: parent.width
            spacing: 8

            PreviewButton {
                objectName: "deskPreview"
                width: 136
                label: "预览练习范围"
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.previewMischief()
                }
            }
            PreviewButton {
                objectName: "deskAuthorize"
                width: 164
                label: "允许练习 30 分钟"
                enabled: simulation.previewId.length > 0
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.authorizeMischief(simulation.previewId)
                }
            }
            PreviewButton {
                objectName: "deskTease"
                label: "逗逗咪"
                enabled: !!Models.localBusiness && !!Models.localBusiness.development && Models.localBusiness.development.canTease === true
                onActivated: Models.localBusiness.tease()
            }
            PreviewButton {
                objectName: "deskSoothe"
                width: 120
                label: "安抚并搬回"
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.soothe()
                }
            }
            PreviewButton {
                objectName: "deskStop"
                label: "停止动作"
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.stopMischief()
                }
            }
            PreviewButton {
                objectName: "deskRevoke"
                label: "撤销授权"
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.revokeMischief()
                }
            }
            PreviewButton {
                objectName: "deskPreviewRecovery"
                label: "预览恢复"
                enabled: simulation.sim.hasRecovery === true
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.previewRecovery()
                }
            }
            PreviewButton {
                objectName: "deskRecover"
                label: "恢复原位"
                enabled: simulation.recoveryPreviewId.length > 0
                onActivated: {
                    if (Models.localBusiness)
                        Models.localBusiness.recoverMischief(simulation.recoveryPreviewId)
                }
            }
        }

        Text {
            objectName: "deskStatus"
            width: parent.width
            text: simulation.sim.status ? String(simulation.sim.status) : "先预览和允许练习；生气时才会踢动图标。"
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ProductTheme.deskMuted
        }
    }
}
