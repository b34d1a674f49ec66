# SPDX-License-Identifier: GPL-3.0-or-later
# Proves that a build's plug-ins were compiled from the patched JUCE wrappers: every patch that
# patches/juce-<version>/series lists for a format the build has was applied, as the configure
# recorded it in juce_wrappers/status.txt (cmake/PatchJuceWrappers.cmake), and the LV2 and VST3
# wrappers, when built, have patches at all. Fails, naming what is missing, for an unpatched build
# or any patch not applied.
#   cmake -D BUILD_DIR=build -D SOURCE_DIR=. -P cmake/CheckJuceWrappers.cmake

cmake_minimum_required(VERSION 3.22)

set(status_file "${BUILD_DIR}/juce_wrappers/status.txt")

if(NOT EXISTS "${status_file}")
    message(FATAL_ERROR "${status_file} is missing: the build did not patch JUCE's wrappers.")
endif()

file(STRINGS "${status_file}" status)
list(GET status 0 first)

if(NOT first MATCHES "^patched JUCE (.+)$")
    message(FATAL_ERROR "The plug-ins in ${BUILD_DIR} are built from JUCE's own wrappers: ${first}")
endif()

set(version "${CMAKE_MATCH_1}")
set(series_file "${SOURCE_DIR}/patches/juce-${version}/series")
file(STRINGS "${series_file}" series REGEX "^[^#]")
set(missing "")
set(patched_formats "")

foreach(line IN LISTS series)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 format)
    list(GET fields 2 patch)
    list(APPEND patched_formats ${format})

    if(NOT "applied ${patch}" IN_LIST status AND NOT "not built ${format}" IN_LIST status)
        list(APPEND missing "${patch}")
    endif()
endforeach()

# A format whose wrapper reads a host's state is patched, or not built at all.
foreach(format IN ITEMS LV2 VST3)
    if(NOT format IN_LIST patched_formats AND NOT "not built ${format}" IN_LIST status)
        list(APPEND missing "every patch of the ${format} wrapper (the series has none)")
    endif()
endforeach()

if(missing)
    message(FATAL_ERROR "Not applied to the wrappers in ${BUILD_DIR}: ${missing}")
endif()

message(STATUS "Every wrapper patch for JUCE ${version} is applied in ${BUILD_DIR}.")
