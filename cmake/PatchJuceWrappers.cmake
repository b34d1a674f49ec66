# SPDX-License-Identifier: GPL-3.0-or-later
# Builds JUCE's plug-in wrappers from copies changed by the unified diffs under patches/. Each
# format's wrapper is copied into the build folder at configure time (with JUCE's CRLF line ends
# made LF), its patches are applied with `patch` (no fuzz: a patch applies where it was written,
# or not at all), and the format's target compiles the copy.
#
# A patch that does not apply to this JUCE leaves that format on JUCE's own wrapper, with a
# warning: the other formats, and the format itself, still build. The test JuceWrapperPatches
# fails then, so that on the JUCE we build against the fallback never goes unnoticed.

find_program(TARVIO_PATCH_PROGRAM patch REQUIRED)
set(tarvio_juce_wrappers_folder "${CMAKE_BINARY_DIR}/juce_wrappers")
set(tarvio_juce_patches_missed "")

# tarvio_patch_juce_wrapper(FORMAT WRAPPER PATCH...)
#   FORMAT   the format as JUCE names its client source (LV2, VST3)
#   WRAPPER  the wrapper's path below juce_audio_plugin_client (VST3/juce_VST3_Wrapper.cpp)
#   PATCH    unified diffs with paths a/WRAPPER and b/WRAPPER
function(tarvio_patch_juce_wrapper format wrapper)
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(folder "${tarvio_juce_wrappers_folder}/${format}")
    set(work "${folder}.new")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${client}/${wrapper}" ${ARGN})

    file(REMOVE_RECURSE "${work}")
    file(READ "${client}/${wrapper}" text)
    string(REPLACE "\r" "" text "${text}")
    file(WRITE "${work}/${wrapper}" "${text}")

    foreach(patch IN LISTS ARGN)
        execute_process(COMMAND "${TARVIO_PATCH_PROGRAM}" --batch --forward --silent --fuzz=0 -p1 -d "${work}" -i "${patch}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

        if(NOT result EQUAL 0)
            message(WARNING "${patch} does not apply to ${client}/${wrapper}; the ${format} plug-in is built "
                            "from JUCE's own wrapper, without it.\n${output}")
            file(REMOVE_RECURSE "${work}")
            set(tarvio_juce_patches_missed ${tarvio_juce_patches_missed} "${patch}" PARENT_SCOPE)
            return()
        endif()
    endforeach()

    # The format's client source includes the wrapper by a relative path, and the wrapper its
    # utilities: the copy keeps them where those paths lead. Files are replaced only when they
    # changed, so that configuring again rebuilds nothing.
    file(COPY_FILE "${client}/juce_audio_plugin_client_${format}.cpp" "${work}/juce_audio_plugin_client_${format}.cpp")

    foreach(file IN ITEMS "juce_audio_plugin_client_${format}.cpp" "${wrapper}")
        get_filename_component(destination "${folder}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${destination}")
        file(COPY_FILE "${work}/${file}" "${folder}/${file}" ONLY_IF_DIFFERENT)
    endforeach()

    if(NOT EXISTS "${folder}/utility")
        file(CREATE_LINK "${client}/utility" "${folder}/utility" SYMBOLIC)
    endif()

    file(REMOVE_RECURSE "${work}")

    get_target_property(sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_${format}\\.cpp$"
         "${folder}/juce_audio_plugin_client_${format}.cpp" OUTPUT_VARIABLE patched)

    if(patched STREQUAL sources)
        message(WARNING "juce_audio_plugin_client_${format} does not list its client source; the ${format} "
                        "plug-in is built from JUCE's own wrapper.")
        set(tarvio_juce_patches_missed ${tarvio_juce_patches_missed} ${ARGN} PARENT_SCOPE)
        return()
    endif()

    set_target_properties(juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${patched}")
endfunction()

set(tarvio_patches "${CMAKE_CURRENT_LIST_DIR}/../patches")
if(TARGET Tarvio_LV2)
    tarvio_patch_juce_wrapper(LV2 LV2/juce_LV2_Client.cpp
                              "${tarvio_patches}/juce-lv2-answer-patch-get.patch"
                              "${tarvio_patches}/juce-lv2-resizable-ui.patch")
endif()

tarvio_patch_juce_wrapper(VST3 VST3/juce_VST3_Wrapper.cpp
                          "${tarvio_patches}/juce-vst3-private-data-bounds.patch"
                          "${tarvio_patches}/juce-vst3-deferred-restart.patch")
