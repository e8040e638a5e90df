import QtQuick
import Mipo.Home
import Mipo.Shell

// The whole shell as one file: the settings window, which declares every other window, with the pet
// window among them. Start-up itself shows PetWindow.qml first and then loads Shell.qml around it.
Shell {
    petSurface: ownPet

    PetWindow {
        id: ownPet
    }
}
