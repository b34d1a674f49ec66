# SPDX-License-Identifier: GPL-3.0-or-later
# debian/changelog's newest entry packages the version that CMakeLists.txt's project() numbers:
# its upstream part (without an epoch or a Debian revision) is that version, or that version with
# a repack (+dfsg) or pre-release (~rc1) suffix. Tried first on small changelogs, each of which
# must be judged as the table says, then on the project's own.
#
#   cmake -D SOURCE_DIR=<checkout> -D WORK_DIR=<scratch folder> -D VERSION=<project version>
#         -P ChangelogVersionTest.cmake

foreach(variable SOURCE_DIR WORK_DIR VERSION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)

# Sets `out` to the empty string when the newest entry of `changelog` packages `version`, else to
# why not.
function(changelog_mismatch changelog version out)
    execute_process(COMMAND "${DPKG_PARSECHANGELOG}" -l "${changelog}" -S Version
        OUTPUT_VARIABLE packaged OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_VARIABLE errors)

    if(NOT status EQUAL 0 OR packaged STREQUAL "")
        set(${out} "${changelog}: dpkg-parsechangelog reads no version: ${errors}" PARENT_SCOPE)
        return()
    endif()

    # [epoch:]upstream[-revision]: the revision follows the last hyphen.
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${packaged}")
    string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
    string(REPLACE "." "\\." pattern "${version}")

    if(upstream MATCHES "^${pattern}([+~].*)?$")
        set(${out} "" PARENT_SCOPE)
    else()
        set(${out} "${changelog}: packages ${packaged}, whose upstream version ${upstream} is not ${version} (CMakeLists.txt)" PARENT_SCOPE)
    endif()
endfunction()

# { the newest entry's version, whether it packages 1.0.0 }
set(cases
    "1.0.0" yes
    "1.0.0-1" yes
    "1:1.0.0-2ubuntu1" yes
    "1.0.0+dfsg-1" yes
    "1.0.0~rc1" yes
    "1.0.1" no
    "1.0.0.1-1" no
    "1.0-1" no
    "1a0a0" no
    "11.0.0" no)

file(REMOVE_RECURSE "${WORK_DIR}")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
set(failures "")

foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET cases ${index} packaged)
    list(GET cases ${next} expected)
    set(changelog "${WORK_DIR}/${index}/changelog")
    file(WRITE "${changelog}" "tarvio (${packaged}) unstable; urgency=medium\n\n  * A release.\n\n -- Mavri <packages@mavri.example.com>  Wed, 16 Dec 2026 00:00:00 +0000\n")
    changelog_mismatch("${changelog}" 1.0.0 why)

    if(expected STREQUAL "yes" AND NOT why STREQUAL "")
        string(APPEND failures "  ${packaged} should package 1.0.0: ${why}\n")
    elseif(expected STREQUAL "no" AND why STREQUAL "")
        string(APPEND failures "  ${packaged} should not package 1.0.0\n")
    endif()
endforeach()

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "the check judges these changelogs wrongly:\n${failures}")
endif()

changelog_mismatch("${SOURCE_DIR}/debian/changelog" "${VERSION}" why)

if(NOT why STREQUAL "")
    message(FATAL_ERROR "${why}")
endif()

message(STATUS "debian/changelog packages ${VERSION}")
