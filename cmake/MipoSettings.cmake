# Build settings fixed when the program is built: one generated header.
set(MIPO_VERSION "0.8.4" CACHE STRING "Application version")
set(MIPO_BUILD_NUMBER 38 CACHE STRING "Running build number handed to the software update")
set(MIPO_SOCIAL_BASE_URL "https://social.mipo.example" CACHE STRING "Social service base address")
set(MIPO_SOCIAL_SCOPE_URL "https://social-preview.mipo.example" CACHE STRING
    "Social scope address: scopes local data in place of the built-in social address")
set(MIPO_SOCIAL_ENTROPY_PREFIX "mipo-qt-session-1:" CACHE STRING
    "18 ASCII characters ending in a colon that bind the stored social session to this program")
string(LENGTH "${MIPO_SOCIAL_ENTROPY_PREFIX}" prefix_length)
if(NOT prefix_length EQUAL 18 OR NOT MIPO_SOCIAL_ENTROPY_PREFIX MATCHES "^[ -~]*:$")
    message(FATAL_ERROR "MIPO_SOCIAL_ENTROPY_PREFIX must be 18 ASCII characters ending in a colon")
endif()
set(MIPO_RELEASE_BASE_URL "https://releases.mipo.example" CACHE STRING "Release service base address")
set(MIPO_WEATHER_BASE_URL "https://weather.mipo.example" CACHE STRING "Weather service base address")
set(MIPO_CONTENT_RELEASE_KEY "ioGrYt1gZPDA7N8Ad9kim7TvqTo1HTM6bmPVwF5ifXs=" CACHE STRING "Content-release Ed25519 public key, 44 characters of base64")
set(MIPO_INSTALLER_ID "6C1F3A52-8B0E-4D27-9A4C-37E5B2D91F08" CACHE STRING
    "The installer's application GUID: 36 characters, upper-case hex in groups 8-4-4-4-12")
string(REPEAT "[0-9A-F]" 4 hex4)
if(NOT MIPO_INSTALLER_ID MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
    message(FATAL_ERROR "MIPO_INSTALLER_ID must be an upper-case GUID of 36 characters")
endif()
set(MIPO_SOFTWARE_RELEASE_KEY "j83vp6zhXej3sll/1/QgsJ527YoVQfMO/1WzoWNgzEg=" CACHE STRING "Software-release Ed25519 public key, 44 characters of base64")

# Digests of the built-in content, computed from the files in the tree.
set(MIPO_CONTENT_DIR "${CMAKE_SOURCE_DIR}/content")
set(MIPO_BUILTIN_PACK_SHA256 "")
set(MIPO_BUILTIN_ROOM_SHA256 "")
foreach(pair "K7/manifest.json;PACK" "Rooms/scene.json;ROOM")
    list(GET pair 0 rel)
    list(GET pair 1 kind)
    set(path "${MIPO_CONTENT_DIR}/${rel}")
    if(EXISTS "${path}")
        file(SHA256 "${path}" digest)
        set(MIPO_BUILTIN_${kind}_SHA256 "${digest}")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endif()
endforeach()

set(MIPO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/buildsettings.h.in" "${MIPO_GENERATED_DIR}/buildsettings.h" @ONLY)

add_library(mipo_settings INTERFACE)
# Includes name their folder from the top of the tree ("device/tasks.h").
target_include_directories(mipo_settings INTERFACE "${MIPO_GENERATED_DIR}" "${CMAKE_SOURCE_DIR}")
target_link_libraries(mipo_settings INTERFACE Qt6::Core)

