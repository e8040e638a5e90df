#include "updatehelper/updatehelper.h"

#include "buildsettings.h"

// A build of this program for tests names its own key; the shipped one has the built-in key.
#ifndef MIPO_HELPER_RELEASE_KEY
#define MIPO_HELPER_RELEASE_KEY MipoBuild::softwareReleaseKey
#endif

int main(int argc, char **argv)
{
    return PetSoftware::updateHelperMain(argc, argv, QByteArray(MIPO_HELPER_RELEASE_KEY));
}
