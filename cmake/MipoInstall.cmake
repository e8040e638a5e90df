# `cmake --install <build folder>` lays the program out where its software update finds it: in the
# install base, $XDG_DATA_HOME/Programs/Ostranel/MipoQt (~/.local/share/Programs/... without
# XDG_DATA_HOME; `--prefix` names another base whose parent folders then stand for the data folder),
# the program, the update helper and the built-in content go into versions/<VersionDir>/ and
# install-state.ini beside versions/ names that folder. The base is read when the build is configured.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
        set(mipo_data_folder "$ENV{XDG_DATA_HOME}")
    else()
        set(mipo_data_folder "$ENV{HOME}/.local/share")
    endif()
    set(CMAKE_INSTALL_PREFIX "${mipo_data_folder}/Programs/Ostranel/MipoQt" CACHE PATH
        "Install base of the program, as its software update finds it" FORCE)
endif()
set(MIPO_INSTALL_SEQUENCE 1 CACHE STRING
    "Sequence number of this build's installation; a software release replaces it only with a larger one")

set(mipo_stage "versions/.stage")
install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${mipo_stage}\")")
install(TARGETS Mipo MipoUpdateHelper RUNTIME DESTINATION "${mipo_stage}")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/content/K7" "${CMAKE_SOURCE_DIR}/content/Rooms"
                  "${CMAKE_SOURCE_DIR}/content/Rest" "${CMAKE_SOURCE_DIR}/content/Accessories"
                  "${CMAKE_SOURCE_DIR}/content/dependency-notices"
        DESTINATION "${mipo_stage}")
install(CODE "set(MIPO_INSTALL_STAGE \"${mipo_stage}\")
set(MIPO_INSTALL_SEQUENCE \"${MIPO_INSTALL_SEQUENCE}\")
set(MIPO_BUSINESS_VERSION \"${MIPO_VERSION}/build${MIPO_BUILD_NUMBER}\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/MipoInstallState.cmake")
