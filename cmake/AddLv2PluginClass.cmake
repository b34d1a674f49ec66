# SPDX-License-Identifier: GPL-3.0-or-later
# Adds a plug-in class to the LV2 bundle that JUCE's helper has just written, in manifest.ttl and
# dsp.ttl: the plug-in's own statement `a lv2:Plugin ;` becomes `a lv2:Plugin, <class> ;`.
#
#   cmake -D BUNDLE_DIR=<bundle> -D PLUGIN_URI=<uri> -D PLUGIN_CLASS=lv2:ReverbPlugin
#         [-D STATUS_FILE=<file>] -P AddLv2PluginClass.cmake
#
# A file is changed only when the plug-in's statement holds that type declaration exactly once and
# the file declares the lv2: prefix; otherwise it is left as it is, with a warning recorded in
# STATUS_FILE (JuceOutputFallback.cmake), so that a change in JUCE's output can never lead to a
# broken description, nor pass unnoticed.

foreach(variable BUNDLE_DIR PLUGIN_URI PLUGIN_CLASS)
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
        message(FATAL_ERROR "AddLv2PluginClass: ${variable} is not set")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/JuceOutputFallback.cmake")

set(declaration "a lv2:Plugin ;")
set(replacement "a lv2:Plugin, ${PLUGIN_CLASS} ;")

foreach(name manifest.ttl dsp.ttl)
    set(file "${BUNDLE_DIR}/${name}")

    if(NOT EXISTS "${file}")
        tarvio_fall_back("AddLv2PluginClass: ${file} does not exist; no class added")
        continue()
    endif()

    file(READ "${file}" text)

    # The plug-in's statement: from its subject at the start of a line to the next line that ends it.
    string(FIND "${text}" "\n<${PLUGIN_URI}>\n" start)

    if(start EQUAL -1)
        tarvio_fall_back("AddLv2PluginClass: no statement about <${PLUGIN_URI}> in ${file}; no class added")
        continue()
    endif()

    string(SUBSTRING "${text}" ${start} -1 tail)
    string(FIND "${tail}" " .\n" end)

    if(end EQUAL -1)
        tarvio_fall_back("AddLv2PluginClass: the statement about <${PLUGIN_URI}> in ${file} does not end; no class added")
        continue()
    endif()

    string(SUBSTRING "${tail}" 0 ${end} statement)

    if(statement MATCHES "[ \t,]${PLUGIN_CLASS}[ \t,;]")
        continue()
    endif()

    string(REPLACE "${declaration}" "" withoutDeclaration "${statement}")
    string(LENGTH "${statement}" statementLength)
    string(LENGTH "${withoutDeclaration}" withoutLength)
    string(LENGTH "${declaration}" declarationLength)
    math(EXPR occurrences "(${statementLength} - ${withoutLength}) / ${declarationLength}")

    if(NOT occurrences EQUAL 1 OR NOT text MATCHES "@prefix lv2: +<http://lv2plug.in/ns/lv2core#> \\.")
        tarvio_fall_back("AddLv2PluginClass: ${file} is not laid out as expected; no class added")
        continue()
    endif()

    string(REPLACE "${declaration}" "${replacement}" newStatement "${statement}")
    string(SUBSTRING "${text}" 0 ${start} head)
    string(SUBSTRING "${tail}" ${end} -1 rest)
    file(WRITE "${file}" "${head}${newStatement}${rest}")
endforeach()

tarvio_record_fallbacks()
