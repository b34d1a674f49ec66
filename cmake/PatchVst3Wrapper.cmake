# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE 7.0.5's VST3 wrapper calls the host's restartComponent (kParamValuesChanged) from inside
# IEditController::setComponentState, on the host's own thread. Ardour 7.3 loads a .vstpreset
# holding a lock of its plug-in object (VST3Plugin::load_preset), calls setComponentState under it,
# and its restartComponent takes that same, non-recursive lock: its GUI thread waits on itself for
# ever. patches/juce-7.0.5-vst3-deferred-restart.patch sends that restart from the message thread
# once the call has returned, which every host can take; nothing else in the wrapper changes.
#
# The VST3 plug-in is built from a copy of the wrapper in the build folder with the patch applied
# (GNU patch, no fuzz). Should the patch not apply to this JUCE, configuring warns and the VST3 is
# built from JUCE's own wrapper; the host check Vst3Restart then fails where the fault remains.

set(tarvio_vst3_wrapper_folder "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
set(tarvio_vst3_wrapper_source "${tarvio_vst3_wrapper_folder}/juce_VST3_Wrapper.cpp")
set(tarvio_vst3_wrapper_patch "${PROJECT_SOURCE_DIR}/patches/juce-7.0.5-vst3-deferred-restart.patch")
set(tarvio_vst3_wrapper_copy "${CMAKE_BINARY_DIR}/vst3_wrapper")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${tarvio_vst3_wrapper_source}" "${tarvio_vst3_wrapper_patch}")

set(TARVIO_VST3_WRAPPER_PATCHED OFF)
find_program(TARVIO_PATCH_PROGRAM patch)

if(TARVIO_PATCH_PROGRAM)
    # The patch is written with Unix line ends; JUCE's file has Windows ones.
    file(READ "${tarvio_vst3_wrapper_source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(MAKE_DIRECTORY "${tarvio_vst3_wrapper_copy}/VST3")
    file(WRITE "${tarvio_vst3_wrapper_copy}/juce_VST3_Wrapper.orig.cpp" "${text}")

    execute_process(
        COMMAND "${TARVIO_PATCH_PROGRAM}" --batch --silent --fuzz=0 --reject-file=-
                --output "${tarvio_vst3_wrapper_copy}/juce_VST3_Wrapper.new.cpp"
                "${tarvio_vst3_wrapper_copy}/juce_VST3_Wrapper.orig.cpp" "${tarvio_vst3_wrapper_patch}"
        RESULT_VARIABLE tarvio_patch_result
        OUTPUT_VARIABLE tarvio_patch_output
        ERROR_VARIABLE tarvio_patch_output)

    if(tarvio_patch_result EQUAL 0)
        set(TARVIO_VST3_WRAPPER_PATCHED ON)
    else()
        set(tarvio_patch_problem "the patch does not apply to ${tarvio_vst3_wrapper_source}: ${tarvio_patch_output}")
    endif()
else()
    set(tarvio_patch_problem "the program patch is missing")
endif()

if(TARVIO_VST3_WRAPPER_PATCHED)
    file(COPY_FILE "${tarvio_vst3_wrapper_copy}/juce_VST3_Wrapper.new.cpp"
                   "${tarvio_vst3_wrapper_copy}/VST3/juce_VST3_Wrapper.cpp" ONLY_IF_DIFFERENT)
    file(WRITE "${tarvio_vst3_wrapper_copy}/juce_audio_plugin_client_VST3.cpp.new"
         "// Written by cmake/PatchVst3Wrapper.cmake: JUCE's VST3 wrapper with Tarvio's patch.\n"
         "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")
    file(COPY_FILE "${tarvio_vst3_wrapper_copy}/juce_audio_plugin_client_VST3.cpp.new"
                   "${tarvio_vst3_wrapper_copy}/juce_audio_plugin_client_VST3.cpp" ONLY_IF_DIFFERENT)

    # The format target takes the wrapper from this interface library: point it at the copy.
    get_target_property(tarvio_vst3_wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM tarvio_vst3_wrapper_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
         "${tarvio_vst3_wrapper_copy}/juce_audio_plugin_client_VST3.cpp" OUTPUT_VARIABLE tarvio_vst3_patched_sources)

    if(tarvio_vst3_patched_sources STREQUAL tarvio_vst3_wrapper_sources)
        message(FATAL_ERROR "PatchVst3Wrapper: juce_audio_plugin_client_VST3 does not list juce_audio_plugin_client_VST3.cpp")
    endif()

    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${tarvio_vst3_patched_sources}")
    # The wrapper includes its neighbours as "../utility/...": they are found from JUCE's folder.
    set_source_files_properties("${tarvio_vst3_wrapper_copy}/juce_audio_plugin_client_VST3.cpp"
                                PROPERTIES INCLUDE_DIRECTORIES "${tarvio_vst3_wrapper_folder}")
    message(STATUS "PatchVst3Wrapper: the VST3 is built from JUCE's wrapper with ${tarvio_vst3_wrapper_patch}")
else()
    message(WARNING "PatchVst3Wrapper: ${tarvio_patch_problem}\n"
                    "The VST3 is built from JUCE's own wrapper: Ardour 7.3 may freeze when it loads one of "
                    "its presets. The host check Vst3Restart tells whether this JUCE needs the patch.")
endif()
