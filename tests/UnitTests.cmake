# SPDX-License-Identifier: GPL-3.0-or-later
# The unit tests of the plug-in's code, one program for the Linux build (tests/CMakeLists.txt) and
# the Windows one (cmake/Windows.cmake), from one list of sources: the signal chain against its
# reference, the state, the parameters, the presets, the editor with its zoom, keys and settings.
# (The allocation tests replace glibc's malloc and the reverb engine's have flags of their own:
# they are programs of their own, on Linux.)
add_executable(tarvio_tests
    ${CMAKE_CURRENT_LIST_DIR}/TestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestSignals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalChainTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChangeFadeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WrapperStateCheckTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorZoomAndKeysTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorPresetsAndUndoTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandaloneDialogTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostHabitsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LifecycleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StateNamesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresetFileTests.cpp)
target_link_libraries(tarvio_tests PRIVATE tarvio_plugin_code tarvio_preset_files GTest::gtest)
target_compile_definitions(tarvio_tests PRIVATE TARVIO_PRESETS_DIR="${TARVIO_PRESETS_DIR}")
add_dependencies(tarvio_tests tarvio_presets)
if(WIN32)
    target_sources(tarvio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/windows/TestPlatform.cpp)
endif()
