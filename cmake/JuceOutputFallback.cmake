# SPDX-License-Identifier: GPL-3.0-or-later
# The rule for the scripts that change what JUCE's helpers write: when JUCE's output is not laid
# out as a script expects, it leaves the output as JUCE wrote it, warns, and records the warning
# in STATUS_FILE (the file is written empty when the script did all of its work). The test
# JuceLv2OutputChanged reads these files, so that on the JUCE we build against the fallback never
# goes unnoticed.
#
#   include(JuceOutputFallback.cmake)
#   tarvio_fall_back("<what was left as it was>")   as often as needed
#   tarvio_record_fallbacks()                       at the end, and before any return()

set(tarvio_fallbacks "")

macro(tarvio_fall_back text)
    message(WARNING "${text}")
    string(APPEND tarvio_fallbacks "${text}\n")
endmacro()

macro(tarvio_record_fallbacks)
    if(DEFINED STATUS_FILE AND NOT STATUS_FILE STREQUAL "")
        file(WRITE "${STATUS_FILE}" "${tarvio_fallbacks}")
    endif()
endmacro()
