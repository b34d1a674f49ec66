# SPDX-License-Identifier: GPL-3.0-or-later
# Builds JUCE's plug-in wrappers from copies changed by the unified diffs under
# patches/juce-<version>/, in the order that folder's `series` file gives. Each format's wrapper
# is copied into the build folder at configure time (with JUCE's CRLF line ends made LF), its
# patches are applied with `patch` (no fuzz: a patch applies where it was written, or not at all),
# and the format's target compiles the copy.
#
# The patches keep hosts safe from what JUCE's wrappers would do with hostile states, so they fail
# closed: a JUCE without a patch set of its own, or a patch that does not apply, stops the
# configure with a message that names it. Only -DTARVIO_UNPATCHED_JUCE_WRAPPERS=ON builds from
# JUCE's own wrappers, and such a build says so when configured and when built. Either way the
# outcome is written to juce_wrappers/status.txt, which cmake/CheckJuceWrappers.cmake (the test
# JuceWrapperPatches, and the package build) holds against the series.

option(TARVIO_UNPATCHED_JUCE_WRAPPERS "Build the plug-ins from JUCE's own wrappers, without the changes under patches/ (unsafe)" OFF)

# The formats whose wrappers must be patched whenever they are built.
set(TARVIO_PATCHED_FORMATS LV2 VST3)

find_program(TARVIO_PATCH_PROGRAM patch REQUIRED)
set(tarvio_juce_wrappers_folder "${CMAKE_BINARY_DIR}/juce_wrappers")
set(TARVIO_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/../patches" CACHE PATH "The folder of the JUCE wrapper patch sets, one juce-<version> folder each")
set(tarvio_juce_patch_set "${TARVIO_JUCE_PATCHES_DIR}/juce-${JUCE_VERSION}")
get_filename_component(tarvio_juce_patch_set "${tarvio_juce_patch_set}" ABSOLUTE)
set(tarvio_juce_wrappers_status "${tarvio_juce_wrappers_folder}/status.txt")

# tarvio_patch_juce_wrapper(FORMAT WRAPPER PATCH...)
#   FORMAT   the format as JUCE names its client source (LV2, VST3)
#   WRAPPER  the wrapper's path below juce_audio_plugin_client: VST3/juce_VST3_Wrapper.cpp in
#            JUCE 7, the client source juce_audio_plugin_client_VST3.cpp itself in JUCE 8
#   PATCH    unified diffs with paths a/WRAPPER and b/WRAPPER, applied in this order
function(tarvio_patch_juce_wrapper format wrapper)
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(client_source "juce_audio_plugin_client_${format}.cpp")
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
            message(FATAL_ERROR "${patch} does not apply to ${client}/${wrapper} (JUCE ${JUCE_VERSION}).\n${output}\n"
                                "The ${format} plug-in is not built from JUCE's wrapper without it. Rebase the patch set "
                                "for this JUCE, or configure with -DTARVIO_UNPATCHED_JUCE_WRAPPERS=ON to build an "
                                "unpatched, unsafe plug-in.")
        endif()
    endforeach()

    # The format's client source includes the wrapper by a relative path (unless it is the wrapper),
    # and the wrapper its utilities: the copy keeps them where those paths lead. Files are replaced
    # only when they changed, so that configuring again rebuilds nothing.
    if(NOT EXISTS "${work}/${client_source}")
        file(COPY_FILE "${client}/${client_source}" "${work}/${client_source}")
    endif()

    foreach(file IN ITEMS "${client_source}" "${wrapper}")
        get_filename_component(destination "${folder}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${destination}")
        file(COPY_FILE "${work}/${file}" "${folder}/${file}" ONLY_IF_DIFFERENT)
    endforeach()

    if(EXISTS "${client}/utility" AND NOT EXISTS "${folder}/utility")
        file(CREATE_LINK "${client}/utility" "${folder}/utility" SYMBOLIC)
    endif()

    file(REMOVE_RECURSE "${work}")

    get_target_property(sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_${format}\\.cpp$"
         "${folder}/${client_source}" OUTPUT_VARIABLE patched)

    if(patched STREQUAL sources)
        message(FATAL_ERROR "juce_audio_plugin_client_${format} does not list ${client_source} (JUCE ${JUCE_VERSION}): "
                            "the ${format} plug-in cannot be built from the patched wrapper.")
    endif()

    set_target_properties(juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${patched}")
endfunction()

if(TARVIO_UNPATCHED_JUCE_WRAPPERS)
    message(WARNING "TARVIO_UNPATCHED_JUCE_WRAPPERS is on: the LV2 and VST3 plug-ins are built from JUCE ${JUCE_VERSION}'s "
                    "own wrappers, without the changes under patches/. Hostile states can crash or stall a host with them.")
    file(WRITE "${tarvio_juce_wrappers_status}" "unpatched JUCE ${JUCE_VERSION}\n")
    add_custom_target(tarvio_unpatched_wrappers_notice ALL
        COMMAND "${CMAKE_COMMAND}" -E echo "WARNING: the LV2 and VST3 plug-ins are built from JUCE's own, unpatched wrappers."
        VERBATIM)
    return()
endif()

if(NOT EXISTS "${tarvio_juce_patch_set}/series")
    message(FATAL_ERROR "There are no wrapper patches for JUCE ${JUCE_VERSION} (no ${tarvio_juce_patch_set}/series). "
                        "Make a patch set for this JUCE from another version's, or configure with "
                        "-DTARVIO_UNPATCHED_JUCE_WRAPPERS=ON to build an unpatched, unsafe plug-in.")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tarvio_juce_patch_set}/series")
file(STRINGS "${tarvio_juce_patch_set}/series" series REGEX "^[^#]")
set(formats "")

foreach(line IN LISTS series)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 format)
    list(GET fields 1 wrapper)
    list(GET fields 2 patch)
    list(APPEND formats ${format})
    set(wrapper_of_${format} "${wrapper}")
    list(APPEND patches_of_${format} "${tarvio_juce_patch_set}/${patch}")
endforeach()

# Every format whose wrapper reads a host's state is patched when it is built: a series with no
# active line for it (all commented out, say) stops the configure too.
list(APPEND formats ${TARVIO_PATCHED_FORMATS})
list(REMOVE_DUPLICATES formats)

foreach(format IN LISTS TARVIO_PATCHED_FORMATS)
    if(TARGET Tarvio_${format} AND NOT patches_of_${format})
        message(FATAL_ERROR "${tarvio_juce_patch_set}/series has no active line for the ${format} wrapper (JUCE ${JUCE_VERSION}): "
                            "the ${format} plug-in is not built from JUCE's wrapper without its patches. Restore the "
                            "series, or configure with -DTARVIO_UNPATCHED_JUCE_WRAPPERS=ON to build an unpatched, unsafe plug-in.")
    endif()
endforeach()

set(status "patched JUCE ${JUCE_VERSION}\n")

foreach(format IN LISTS formats)
    if(TARGET Tarvio_${format})
        tarvio_patch_juce_wrapper(${format} "${wrapper_of_${format}}" ${patches_of_${format}})

        foreach(patch IN LISTS patches_of_${format})
            get_filename_component(name "${patch}" NAME)
            string(APPEND status "applied ${name}\n")
        endforeach()
    else()
        string(APPEND status "not built ${format}\n")
    endif()
endforeach()

file(WRITE "${tarvio_juce_wrappers_status}" "${status}")
