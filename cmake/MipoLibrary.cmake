# A clean build parses the Qt headers once per batch of sources rather than once per source. The sources
# named after the target are compiled on their own.
function(mipo_compile_in_batches target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    if(ARGN)
        set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# What most library sources include: precompiled once for every library, as the test headers are for
# the tests. Only Qt Core, which every library links; no Qt module header names a definition that differs
# between libraries (QT_GUI_LIB and the like), so one set serves them all.
set(MIPO_LIBRARY_PCH_HEADERS
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray> <QtCore/QVariant>
    <QtCore/QVariantMap> <QtCore/QSet> <QtCore/QHash> <QtCore/QPointer> <QtCore/QTimer> <QtCore/QDateTime>
    <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QUrl> <QtCore/QRegularExpression>
    <QtCore/QCoreApplication> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray>
    <QtCore/QJsonValue> <algorithm> <cmath> <functional> <memory> <optional> <stdexcept>)

# One static library per folder: every .cpp/.h of the folder belongs to it.
# QML_TYPES: a QML module declares some of its types as foreign types (shell/qml/).
# UNBATCHED: sources compiled on their own, because a file-local name of theirs is also one of another
# source of the library, or a class of theirs holds a file-local type (GCC warns about that in any file
# but the one it compiles).
function(mipo_add_library folder)
    cmake_parse_arguments(ARG "QML_TYPES" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE;UNBATCHED" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    set(target mipo_${folder})
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC mipo_settings ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    mipo_compile_in_batches(${target} ${ARG_UNBATCHED})
    mipo_use_library_pch(${target})
    # Its types' descriptions, so that a QML module elsewhere can declare them as foreign types; only
    # where one does, since extracting them costs two steps per library.
    if(ARG_QML_TYPES)
        qt_extract_metatypes(${target})
    endif()
endfunction()

set(MIPO_TEST_PCH_HEADERS
    <QTest> <QSignalSpy> <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QVariantMap> <QtCore/QByteArray> <QtCore/QDir> <QtCore/QFile> <QtCore/QTemporaryDir>
    <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QTimer> <functional> <memory>)

# What every test links (mipo_qt_test is Qt Test, made in tests/CMakeLists.txt), whether it uses Qt Gui
# and Network or not: their definitions change what <QTest> declares, and so every test agrees with the
# precompiled headers of tests/CMakeLists.txt.
set(MIPO_TEST_QT mipo_qt_test Qt6::Gui Qt6::Network)

# Precompiled headers that other targets reuse, made with nothing but the definitions of LIBS; a user may
# define more of its own, as long as no precompiled header mentions them.
function(mipo_add_pch owner)
    cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
    add_library(${owner} OBJECT "${CMAKE_SOURCE_DIR}/cmake/empty_library.cpp")
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${owner} PRIVATE ${ARG_LIBS})
    target_precompile_headers(${owner} PRIVATE ${ARG_HEADERS})
endfunction()

# A program's moc output is mostly empty (its classes are in its .cpp files, which include their own
# .moc): no need to load the precompiled headers for it.
function(mipo_reuse_pch target owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# Test code (the Qt Test programs, the support libraries, harnesses and fixtures) starts from one set of
# precompiled headers, made with the Qt definitions that change what <QTest> declares; WIDGETS for code
# that links Qt Widgets, which changes it again (and QTEST_MAIN's application). Test code is compiled
# without optimisation, and so are these; tests/CMakeLists.txt makes them.
function(mipo_use_test_pch target)
    cmake_parse_arguments(ARG "WIDGETS" "" "" ${ARGN})
    set(owner mipo_test_pch)
    set(libs ${MIPO_TEST_QT})
    if(ARG_WIDGETS)
        set(owner mipo_test_widgets_pch)
        list(APPEND libs Qt6::Widgets)
    endif()
    target_link_libraries(${target} PRIVATE ${libs})
    mipo_reuse_pch(${target} ${owner})
endfunction()

# A library's sources (its moc output included) start from the libraries' precompiled headers, made in
# the top folder.
function(mipo_use_library_pch target)
    mipo_reuse_pch(${target} mipo_library_pch)
endfunction()

# One Qt Test executable per tst_*.cpp of a tests/<folder>; registered with ctest.
# The tests share the precompiled headers of mipo_use_test_pch, those with Qt Widgets when LIBS name it.
# XVFB runs every executable of the folder under a private X server; XVFB_TESTS only the named ones.
# WM_TESTS (X server tests) are registered again as <name>_openbox and <name>_xfwm4, run under openbox and
# under Xfce's xfwm4 without a compositor; COMPOSITOR_TESTS, a part of them, also as <name>_openbox_picom
# and <name>_xfwm4_compositor, with one. The test starts them itself (tests/support/windowmanager.h) when
# MIPO_TEST_WINDOW_MANAGER says so.
function(mipo_add_tests)
    cmake_parse_arguments(ARG "XVFB" "" "LIBS;SOURCES;ENVIRONMENT;XVFB_TESTS;WM_TESTS;COMPOSITOR_TESTS"
                          ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    # No test may reach the machine's system bus; tests that need one start a private bus.
    set(no_system_bus "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/mipo-tests-start-private-buses")
    set(test_definitions
        MIPO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        MIPO_SHARED_TESTDATA_DIR="${MIPO_TESTDATA_DIR}"
        MIPO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(widgets "")
    if(Qt6::Widgets IN_LIST ARG_LIBS)
        set(widgets WIDGETS)
    endif()
    foreach(test_source IN LISTS tests)
        get_filename_component(name "${test_source}" NAME_WE)
        set(target ${folder}_${name})
        add_executable(${target} ${test_source} ${ARG_SOURCES})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS})
        mipo_use_test_pch(${target} ${widgets})
        target_compile_definitions(${target} PRIVATE ${test_definitions})
        if(ARG_XVFB OR name IN_LIST ARG_XVFB_TESTS)
            add_test(NAME ${target} COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                $<TARGET_FILE:${target}>)
            set(platform "QT_QPA_PLATFORM=xcb")
        else()
            add_test(NAME ${target} COMMAND ${target})
            set(platform "QT_QPA_PLATFORM=offscreen")
        endif()
        set(environment "${platform};QT_QUICK_BACKEND=software;LC_ALL=C.UTF-8;${no_system_bus};${ARG_ENVIRONMENT}")
        set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
        set(desktops "")
        if(name IN_LIST ARG_WM_TESTS)
            list(APPEND desktops openbox xfwm4)
        endif()
        if(name IN_LIST ARG_COMPOSITOR_TESTS)
            list(APPEND desktops openbox+picom xfwm4+compositor)
        endif()
        foreach(desktop IN LISTS desktops)
            string(REPLACE "+" "_" suffix "${desktop}")
            add_test(NAME ${target}_${suffix} COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                $<TARGET_FILE:${target}>)
            set_tests_properties(${target}_${suffix} PROPERTIES
                ENVIRONMENT "${environment};MIPO_TEST_WINDOW_MANAGER=${desktop}" TIMEOUT 300)
        endforeach()
    endforeach()
endfunction()
