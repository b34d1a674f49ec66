# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows x86-64 build, cross-built on Debian with MinGW-w64 (cmake/MinGW-w64.cmake,
# scripts/build-windows.sh): everything that only Windows needs, in one place.
#   - the libraries Debian's JUCE leaves out (zlib, libpng, libjpeg), linked statically;
#   - Tarvio.exe's manifest and icon (JUCE writes the version resource itself);
#   - the zip a Windows user unpacks, and the setup program that installs the same files;
#   - with TARVIO_BUILD_TESTS, the unit tests and the VST3 host check, run under Wine by
#     scripts/test-windows.sh.

# zlib is Debian's libz-mingw-w64-dev; libpng and libjpeg are cross-built from Debian's sources
# into TARVIO_WINDOWS_DEPS by scripts/build-windows.sh.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(Tarvio PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# Object files name their sources relative to the checkout, wherever it lies, and carry no build
# folder: two builds of the same sources give the same bytes.
target_compile_options(Tarvio PUBLIC
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

# The application's manifest (the invoker's privilege level, common controls 6) and icon, in a
# resource script beside JUCE's, which holds the version resource.
set(tarvio_windows_resources "${PROJECT_BINARY_DIR}/windows")
set(tarvio_icon "${tarvio_windows_resources}/Tarvio.ico")
add_custom_command(OUTPUT "${tarvio_icon}"
    COMMAND juce::juceaide winicon "${tarvio_icon}" "${PROJECT_SOURCE_DIR}/packaging/com.mavri.tarvio-256.png"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/com.mavri.tarvio-256.png"
    VERBATIM)
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/Tarvio.exe.manifest.in"
    "${tarvio_windows_resources}/Tarvio.exe.manifest" @ONLY)
file(WRITE "${tarvio_windows_resources}/TarvioApp.rc"
    "// Written by cmake/Windows.cmake\n"
    "#include <winuser.h>\n"
    "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${tarvio_windows_resources}/Tarvio.exe.manifest\"\n"
    "IDI_TARVIO ICON \"${tarvio_icon}\"\n")
set_source_files_properties("${tarvio_windows_resources}/TarvioApp.rc" PROPERTIES
    OBJECT_DEPENDS "${tarvio_icon};${tarvio_windows_resources}/Tarvio.exe.manifest")
target_sources(Tarvio_Standalone PRIVATE "${tarvio_windows_resources}/TarvioApp.rc")

# The VST3 module carries the same version resource as the application, for hosts and Explorer.
get_target_property(tarvio_juce_generated Tarvio JUCE_GENERATED_SOURCES_DIRECTORY)
target_sources(Tarvio_VST3 PRIVATE "${tarvio_juce_generated}/resources.rc")

# The time of the build: TARVIO_SOURCE_DATE_EPOCH, the last commit's (scripts/build-windows.sh
# passes it, and sets SOURCE_DATE_EPOCH to it for the compilers). GCC takes it for __DATE__ and
# __TIME__, which only JUCE's juce_core uses: that is compiled again when the time moves.
set(TARVIO_SOURCE_DATE_EPOCH "315532800" CACHE STRING "Time of the build, in seconds since 1970")
file(CONFIGURE OUTPUT "${tarvio_windows_resources}/build-time" CONTENT "${TARVIO_SOURCE_DATE_EPOCH}\n")
set_source_files_properties("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp" PROPERTIES
    OBJECT_DEPENDS "${tarvio_windows_resources}/build-time")

# Tarvio-<version>-win64.zip: the application, the VST3 bundle, the factory presets as state
# files, the licence and a README for Windows users. The zip is written in a fixed order, every
# entry with the time of the build, so the same inputs give the same bytes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARVIO_WINDOWS_ZIP "${PROJECT_BINARY_DIR}/Tarvio-${PROJECT_VERSION}-win64.zip")
add_custom_command(OUTPUT "${TARVIO_WINDOWS_ZIP}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/packaging/windows/make_zip.py"
        --output "${TARVIO_WINDOWS_ZIP}" --time "${TARVIO_SOURCE_DATE_EPOCH}"
        --top "Tarvio-${PROJECT_VERSION}-win64"
        "Tarvio.exe=$<TARGET_FILE:Tarvio_Standalone>"
        "Tarvio.vst3=$<GENEX_EVAL:$<TARGET_PROPERTY:Tarvio_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        "Presets=${TARVIO_PRESETS_DIR}/state"
        "LICENSE.txt=${PROJECT_SOURCE_DIR}/LICENSE"
        "README.txt=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt"
    DEPENDS Tarvio_Standalone Tarvio_VST3 tarvio_presets
        "${PROJECT_SOURCE_DIR}/packaging/windows/make_zip.py"
        "${PROJECT_SOURCE_DIR}/packaging/windows/README.txt"
        "${PROJECT_SOURCE_DIR}/LICENSE"
        "${tarvio_windows_resources}/build-time"
    COMMENT "Packing ${TARVIO_WINDOWS_ZIP}"
    VERBATIM)
add_custom_target(tarvio_windows_zip ALL DEPENDS "${TARVIO_WINDOWS_ZIP}")

# Tarvio-<version>-win64-setup.exe: the setup program (packaging/windows/Tarvio.nsi), built by
# Debian's makensis from the same files as the zip, staged with the time of the build.
find_program(TARVIO_MAKENSIS makensis REQUIRED)
set(TARVIO_WINDOWS_SETUP "${PROJECT_BINARY_DIR}/Tarvio-${PROJECT_VERSION}-win64-setup.exe")
set(tarvio_installer_stage "${tarvio_windows_resources}/installer")
file(MAKE_DIRECTORY "${tarvio_installer_stage}")
add_custom_command(OUTPUT "${TARVIO_WINDOWS_SETUP}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/packaging/windows/stage_installer.py"
        --stage "${tarvio_installer_stage}" --time "${TARVIO_SOURCE_DATE_EPOCH}"
        --licence "${PROJECT_SOURCE_DIR}/LICENSE"
        "app:Tarvio.exe=$<TARGET_FILE:Tarvio_Standalone>"
        "app:LICENSE.txt=${PROJECT_SOURCE_DIR}/LICENSE"
        "app:presets=${TARVIO_PRESETS_DIR}/state"
        "vst3:Tarvio.vst3=$<GENEX_EVAL:$<TARGET_PROPERTY:Tarvio_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        "vst3presets:.=${TARVIO_PRESETS_DIR}/vst3"
    COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${TARVIO_SOURCE_DATE_EPOCH}"
        "${TARVIO_MAKENSIS}" -V2 -WX -NOCD -INPUTCHARSET UTF8
        "-DVERSION=${PROJECT_VERSION}" "-DICON=${tarvio_icon}"
        "-DOUTFILE=${TARVIO_WINDOWS_SETUP}" "${PROJECT_SOURCE_DIR}/packaging/windows/Tarvio.nsi"
    WORKING_DIRECTORY "${tarvio_installer_stage}"
    DEPENDS Tarvio_Standalone Tarvio_VST3 tarvio_presets "${tarvio_icon}"
        "${PROJECT_SOURCE_DIR}/packaging/windows/stage_installer.py"
        "${PROJECT_SOURCE_DIR}/packaging/windows/Tarvio.nsi"
        "${PROJECT_SOURCE_DIR}/LICENSE"
        "${tarvio_windows_resources}/build-time"
    COMMENT "Building ${TARVIO_WINDOWS_SETUP}"
    VERBATIM)
add_custom_target(tarvio_windows_setup ALL DEPENDS "${TARVIO_WINDOWS_SETUP}")

if(TARVIO_BUILD_TESTS)
    # GoogleTest from Debian's sources (googletest), built for Windows.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

    # The unit tests, the same program as on Linux.
    include("${PROJECT_SOURCE_DIR}/tests/UnitTests.cmake")

    # The impulse response, rendered as tarvio-render renders it, to compare the two builds' sound.
    add_executable(tarvio_impulse_response tests/windows/ImpulseResponse.cpp)
    target_link_libraries(tarvio_impulse_response PRIVATE tarvio_plugin_code)

    # The VST3 loaded by JUCE's own VST3 hosting, compiled for Windows apart from the plug-in.
    include("${PROJECT_SOURCE_DIR}/cmake/JuceHost.cmake")
    tarvio_add_juce_host(LV2 0 IMAGE_LIBRARIES PNG::PNG JPEG::JPEG ZLIB::ZLIB)

    add_executable(tarvio_juce_host_check tests/TestMain.cpp tests/hosts/JuceHostCheck.cpp)
    target_compile_definitions(tarvio_juce_host_check PRIVATE
        TARVIO_LV2_BUNDLE=""
        TARVIO_VST3_MODULE_FOLDER="$<TARGET_FILE_DIR:Tarvio_VST3>")
    target_link_libraries(tarvio_juce_host_check PRIVATE tarvio_juce_host_code GTest::gtest)
    add_dependencies(tarvio_juce_host_check Tarvio_VST3)
endif()
