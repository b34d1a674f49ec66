# SPDX-License-Identifier: GPL-3.0-or-later
# Runs lv2_validate on the LV2 bundle and fails on any error other than those in the files JUCE
# 7.0.5 generates, which the plug-in's own code cannot change:
#   - doap:maintainer and doap:release on a plug-in that is not declared a doap:Project;
#   - the UI's ui:noUserResize given as extension data and opts:interface as a feature;
#   - the program preset's <...:Program> property, which is neither defined nor labelled.
#
#   cmake -D BUNDLE_DIR=<bundle> [-D PRESETS_DIR=<preset bundle>] -P Lv2Validate.cmake
# With PRESETS_DIR, the preset bundle is checked together with the plug-in it applies to.

cmake_minimum_required(VERSION 3.22)

find_program(LV2_VALIDATE lv2_validate)
find_program(SORD_VALIDATE sord_validate)

if(NOT LV2_VALIDATE OR NOT SORD_VALIDATE)
    message(FATAL_ERROR "lv2_validate and sord_validate are needed (Debian packages lv2-dev and sordi)")
endif()

file(GLOB ttl_files "${BUNDLE_DIR}/*.ttl")

if(PRESETS_DIR)
    file(GLOB preset_files "${PRESETS_DIR}/*.ttl")
    list(APPEND ttl_files ${preset_files})
endif()

if(NOT ttl_files)
    message(FATAL_ERROR "no .ttl files in ${BUNDLE_DIR}")
endif()

execute_process(COMMAND "${LV2_VALIDATE}" ${ttl_files}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE result)

message("${output}")

# One finding: the 'error:' line and the three lines (subject, predicate, object) after it.
string(REPLACE ";" "," output "${output}")
string(REPLACE "\n" ";" lines "${output}")
list(LENGTH lines numLines)

set(known
    "Subject not in domain <http://usefulinc.com/ns/doap#Project>.*http://usefulinc.com/ns/doap#maintainer"
    "Subject not in domain <http://usefulinc.com/ns/doap#Project>.*http://usefulinc.com/ns/doap#release"
    "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>.*:UI .*lv2core#extensionData .*ui#noUserResize"
    "Object not in range <http://lv2plug.in/ns/lv2core#Feature>.*:UI .*lv2core#optionalFeature .*options#interface"
    "Use of undefined property .*:Program "
    "Property <[^>]*:Program> has no label")

set(unexpected "")
set(numErrors 0)
math(EXPR last "${numLines} - 1")

foreach(index RANGE ${last})
    list(GET lines ${index} line)

    if(NOT line MATCHES "^error: ")
        continue()
    endif()

    math(EXPR numErrors "${numErrors} + 1")
    set(finding "${line}")

    foreach(offset 1 2 3 4)
        math(EXPR next "${index} + ${offset}")

        if(next LESS numLines)
            list(GET lines ${next} following)

            if(following MATCHES "^error: " OR following MATCHES "^Found ")
                break()
            endif()

            string(STRIP "${following}" following)
            string(APPEND finding " ${following}")
        endif()
    endforeach()

    set(isKnown FALSE)

    foreach(pattern IN LISTS known)
        if(finding MATCHES "${pattern}")
            set(isKnown TRUE)
        endif()
    endforeach()

    if(NOT isKnown)
        string(APPEND unexpected "  ${finding}\n")
    endif()
endforeach()

if(NOT output MATCHES "Found [0-9]+ errors? among")
    message(FATAL_ERROR "lv2_validate did not finish (exit ${result})")
endif()

if(unexpected)
    message(FATAL_ERROR "lv2_validate found errors outside JUCE's generated files:\n${unexpected}")
endif()

message("lv2_validate: ${numErrors} errors, all in what JUCE generates")
