# SPDX-License-Identifier: GPL-3.0-or-later
# The two steps that change JUCE's LV2 description, run on small bundles: laid out as JUCE 7.0.5
# writes them they do their work and record nothing; laid out any other way they leave every file
# byte for byte as it was and record why, so that a build against another JUCE still works and
# says so.
#
#   cmake -D SOURCE_DIR=<checkout> -D WORK_DIR=<scratch folder> -P JuceOutputFallbackTest.cmake

foreach(variable SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(uri "urn:example:verb")
set(prefixes "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n")
set(plugin "\n<${uri}>\n\ta lv2:Plugin ;\n\tlv2:binary <libverb.so> ;\n\trdfs:seeAlso <dsp.ttl> .\n")
set(nameless "\n<${uri}:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <${uri}> ;\n\trdfs:label \"\" ;\n\tstate:state [ <${uri}:Program> \"0\"^^xsd:int ; ] .\n")
set(named "\n<${uri}:preset2>\n\ta pset:Preset ;\n\tlv2:appliesTo <${uri}> ;\n\trdfs:label \"Hall\" ;\n\tstate:state [ <${uri}:Program> \"1\"^^xsd:int ; ] .\n")
set(dsp "${prefixes}\n<${uri}>\n\tdoap:name \"Verb\" ;\n\ta lv2:Plugin ;\n\tlv2:port [ ] .\n")
set(failures 0)

# run_step(<case> <script> <manifest text or -> <dsp text or -> <expected manifest or SAME>
#          <expected dsp or SAME> <status: EMPTY or RECORDED>); "-": the bundle has no such file.
function(run_step name script manifest dspText expectedManifest expectedDsp status)
    set(bundle "${WORK_DIR}/${name}")
    file(REMOVE_RECURSE "${bundle}")
    file(MAKE_DIRECTORY "${bundle}")
    if(NOT manifest STREQUAL "-")
        file(WRITE "${bundle}/manifest.ttl" "${manifest}")
    endif()
    if(NOT dspText STREQUAL "-")
        file(WRITE "${bundle}/dsp.ttl" "${dspText}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -D "BUNDLE_DIR=${bundle}" -D "PLUGIN_URI=${uri}"
                            -D "PLUGIN_CLASS=lv2:ReverbPlugin" -D "STATUS_FILE=${bundle}.status"
                            -P "${SOURCE_DIR}/cmake/${script}.cmake"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    set(problems "")
    if(NOT result EQUAL 0)
        string(APPEND problems " the step failed (${result});")
    endif()
    if(expectedManifest STREQUAL "SAME")
        set(expectedManifest "${manifest}")
    endif()
    if(NOT manifest STREQUAL "-")
        file(READ "${bundle}/manifest.ttl" gotManifest)
        if(NOT gotManifest STREQUAL expectedManifest)
            string(APPEND problems " manifest.ttl is\n${gotManifest}\n;")
        endif()
    elseif(EXISTS "${bundle}/manifest.ttl")
        string(APPEND problems " a manifest.ttl appeared;")
    endif()
    if(NOT dspText STREQUAL "-")
        if(expectedDsp STREQUAL "SAME")
            set(expectedDsp "${dspText}")
        endif()
        file(READ "${bundle}/dsp.ttl" gotDsp)
        if(NOT gotDsp STREQUAL expectedDsp)
            string(APPEND problems " dsp.ttl is\n${gotDsp}\n;")
        endif()
    endif()
    if(NOT EXISTS "${bundle}.status")
        string(APPEND problems " no status file;")
    else()
        file(READ "${bundle}.status" recorded)
        if(status STREQUAL "EMPTY" AND NOT recorded STREQUAL "")
            string(APPEND problems " recorded: ${recorded};")
        elseif(status STREQUAL "RECORDED" AND recorded STREQUAL "")
            string(APPEND problems " nothing recorded;")
        endif()
    endif()
    if(problems STREQUAL "")
        message(STATUS "ok   ${name}")
    else()
        message(STATUS "FAIL ${name}:${problems}")
        math(EXPR count "${failures} + 1")
        set(failures ${count} PARENT_SCOPE)
    endif()
endfunction()

string(REPLACE "a lv2:Plugin ;" "a lv2:Plugin, lv2:ReverbPlugin ;" classified "${plugin}")
string(REPLACE "a lv2:Plugin ;" "a lv2:Plugin, lv2:ReverbPlugin ;" classifiedDsp "${dsp}")

# The class: JUCE's layout, a second run, and layouts it must not guess at.
run_step(class-juce-layout AddLv2PluginClass "${prefixes}${plugin}" "${dsp}" "${prefixes}${classified}" "${classifiedDsp}" EMPTY)
run_step(class-already-there AddLv2PluginClass "${prefixes}${classified}" "${classifiedDsp}" SAME SAME EMPTY)
string(REPLACE "a lv2:Plugin ;" "a lv2:Plugin;" tight "${plugin}")
run_step(class-other-spacing AddLv2PluginClass "${prefixes}${tight}" "${dsp}" SAME "${classifiedDsp}" RECORDED)
string(REPLACE "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n" "" noPrefix "${prefixes}")
run_step(class-no-lv2-prefix AddLv2PluginClass "${noPrefix}${plugin}" "${dsp}" SAME "${classifiedDsp}" RECORDED)
run_step(class-declared-twice AddLv2PluginClass "${prefixes}${plugin}" "${prefixes}\n<${uri}>\n\ta lv2:Plugin ;\n\ta lv2:Plugin ;\n\tlv2:port [ ] .\n" "${prefixes}${classified}" SAME RECORDED)
run_step(class-other-subject AddLv2PluginClass "${prefixes}${plugin}" "${prefixes}\n<urn:example:other>\n\ta lv2:Plugin ;\n\tlv2:port [ ] .\n" "${prefixes}${classified}" SAME RECORDED)
run_step(class-no-dsp-file AddLv2PluginClass "${prefixes}${plugin}" - "${prefixes}${classified}" SAME RECORDED)

# The nameless preset: removed as JUCE writes it, a named one kept, any other layout kept and told.
run_step(presets-juce-layout RemoveNamelessLv2Presets "${prefixes}${plugin}${nameless}${named}" - "${prefixes}${plugin}${named}" SAME EMPTY)
run_step(presets-only-named RemoveNamelessLv2Presets "${prefixes}${plugin}${named}" - SAME SAME EMPTY)
string(REPLACE "\t" "  " spaced "${nameless}")
run_step(presets-other-layout RemoveNamelessLv2Presets "${prefixes}${plugin}${spaced}${named}" - SAME SAME RECORDED)
run_step(presets-no-manifest RemoveNamelessLv2Presets - - SAME SAME RECORDED)
run_step(class-no-manifest AddLv2PluginClass - "${dsp}" SAME "${classifiedDsp}" RECORDED)

if(NOT failures EQUAL 0)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
