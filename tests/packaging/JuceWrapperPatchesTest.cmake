# SPDX-License-Identifier: GPL-3.0-or-later
# cmake/PatchJuceWrappers.cmake fails closed: configured against a small stand-in for JUCE (one
# wrapper, one client target), a patch set that applies is applied and passes
# cmake/CheckJuceWrappers.cmake; a patch that does not apply, a JUCE without a patch set, or a
# series with no active line for a format that is built, stops the configure with a message naming it; only TARVIO_UNPATCHED_JUCE_WRAPPERS=ON configures then,
# with a warning, and the check refuses that build.
#
#   cmake -D SOURCE_DIR=<checkout> -D WORK_DIR=<scratch folder> -P JuceWrapperPatchesTest.cmake

foreach(variable SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(juce "${WORK_DIR}/juce")
set(wrapper "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
file(WRITE "${juce}/${wrapper}" "// one\r\n// two\r\n// three\r\n")
file(WRITE "${juce}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")

# The stand-in project: what the module needs of JUCE's CMake support, and nothing to compile.
file(WRITE "${WORK_DIR}/project/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.22)
project(Standin NONE)
set(JUCE_MODULES_DIR \"${juce}\")
add_library(juce_audio_plugin_client_VST3 INTERFACE)
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES
    INTERFACE_SOURCES \"${juce}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp\")
add_custom_target(Tarvio_VST3)
include(\"${SOURCE_DIR}/cmake/PatchJuceWrappers.cmake\")
")

set(applies "--- a/VST3/juce_VST3_Wrapper.cpp\n+++ b/VST3/juce_VST3_Wrapper.cpp\n@@ -1,3 +1,3 @@\n // one\n-// two\n+// patched\n // three\n")
string(REPLACE "// two" "// moved" misses "${applies}")
set(failures 0)

# configure(<case> <JUCE version> <patch text or -> <extra option or -> <expected: CONFIGURES,
#           STOPS or UNPATCHED> <words the output must hold: CMake wraps long messages>)
function(configure name version patchText option expected needle)
    set(patches "${WORK_DIR}/${name}/patches")
    if(NOT patchText STREQUAL "-")
        # "#" before a patch's text comments its line out of the series.
        set(comment "")
        if(patchText MATCHES "^#")
            set(comment "# ")
            string(SUBSTRING "${patchText}" 1 -1 patchText)
        endif()
        file(WRITE "${patches}/juce-7.0.5/series" "# format wrapper patch\n${comment}VST3 VST3/juce_VST3_Wrapper.cpp  one.patch\n")
        file(WRITE "${patches}/juce-7.0.5/one.patch" "${patchText}")
    endif()
    set(options -D "JUCE_VERSION=${version}" -D "TARVIO_JUCE_PATCHES_DIR=${patches}")
    if(NOT option STREQUAL "-")
        list(APPEND options -D "${option}")
    endif()
    set(build "${WORK_DIR}/${name}/build")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/project" -B "${build}" ${options}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    execute_process(COMMAND "${CMAKE_COMMAND}" -D "BUILD_DIR=${build}" -D "SOURCE_DIR=${WORK_DIR}/${name}"
                            -P "${SOURCE_DIR}/cmake/CheckJuceWrappers.cmake"
                    RESULT_VARIABLE checked OUTPUT_QUIET ERROR_QUIET)
    # The check finds the series beside its SOURCE_DIR's patches/.
    set(problems "")
    if(expected STREQUAL "STOPS" AND result EQUAL 0)
        list(APPEND problems "the configure went on")
    elseif(NOT expected STREQUAL "STOPS" AND NOT result EQUAL 0)
        list(APPEND problems "the configure stopped")
    endif()
    if(expected STREQUAL "CONFIGURES" AND NOT checked EQUAL 0)
        list(APPEND problems "the check refused a patched build")
    elseif(NOT expected STREQUAL "CONFIGURES" AND checked EQUAL 0)
        list(APPEND problems "the check passed a build that is not patched")
    endif()
    if(expected STREQUAL "CONFIGURES")
        file(READ "${build}/juce_wrappers/VST3/VST3/juce_VST3_Wrapper.cpp" copy)
        if(NOT copy STREQUAL "// one\n// patched\n// three\n")
            list(APPEND problems "the wrapper's copy is not the patched text: ${copy}")
        endif()
    endif()
    foreach(word IN LISTS needle)
        string(FIND "${output}" "${word}" found)
        if(found EQUAL -1)
            list(APPEND problems "the output does not say \"${word}\"")
        endif()
    endforeach()
    if(problems)
        message(SEND_ERROR "${name}: ${problems}\n${output}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

configure(applies 7.0.5 "${applies}" - CONFIGURES "")
configure(does-not-apply 7.0.5 "${misses}" - STOPS "one.patch;apply")
configure(another-juce 7.0.6 "${applies}" - STOPS "patches;7.0.6")
configure(series-commented-out 7.0.5 "#${applies}" - STOPS "series;VST3")
configure(unpatched-on-request 7.0.5 "${misses}" TARVIO_UNPATCHED_JUCE_WRAPPERS=ON UNPATCHED "TARVIO_UNPATCHED_JUCE_WRAPPERS;wrappers")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
