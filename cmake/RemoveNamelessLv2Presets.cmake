# SPDX-License-Identifier: GPL-3.0-or-later
# Removes from the LV2 bundle's manifest.ttl every preset that JUCE's helper wrote with an empty
# label. The helper lists each program as a preset named by getProgramName; a program without a
# name would show in hosts' preset menus as a blank entry. Presets with a name are kept.
#
#   cmake -D BUNDLE_DIR=<bundle> -D PLUGIN_URI=<uri> [-D STATUS_FILE=<file>] -P RemoveNamelessLv2Presets.cmake
#
# Only statements laid out exactly as the helper writes them are removed; anything else is left
# as it is, so that a change in JUCE's output can never lead to a broken description. A nameless
# preset left behind that way is warned about and recorded in STATUS_FILE (JuceOutputFallback.cmake).

foreach(variable BUNDLE_DIR PLUGIN_URI)
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
        message(FATAL_ERROR "RemoveNamelessLv2Presets: ${variable} is not set")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/JuceOutputFallback.cmake")
set(file "${BUNDLE_DIR}/manifest.ttl")

if(NOT EXISTS "${file}")
    tarvio_fall_back("RemoveNamelessLv2Presets: ${file} does not exist")
    tarvio_record_fallbacks()
    return()
endif()

file(READ "${file}" text)

# <uri:presetN>, a pset:Preset of this plug-in, labelled "", holding a program number.
string(REGEX REPLACE
    "<${PLUGIN_URI}:preset[0-9]+>\n\ta pset:Preset ;\n\tlv2:appliesTo <${PLUGIN_URI}> ;\n\trdfs:label \"\" ;\n\tstate:state \\[ <${PLUGIN_URI}:Program> \"[0-9]+\"\\^\\^xsd:int ; \\] \\.\n\n?"
    "" newText "${text}")

if(NOT newText STREQUAL text)
    file(WRITE "${file}" "${newText}")
endif()

# Whatever still has an empty label was written differently: it stays, and is reported.
if(newText MATCHES "rdfs:label \"\"")
    tarvio_fall_back("RemoveNamelessLv2Presets: ${file} holds a nameless preset laid out differently; it stays")
endif()

tarvio_record_fallbacks()
