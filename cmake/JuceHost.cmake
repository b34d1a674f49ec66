# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE as a plug-in host, for the host checks: a configuration of its own (format hosting on), so
# it is compiled apart from the plug-in's code, once, into the library tarvio_juce_host.
# tarvio_juce_host_code is what a program hosting through it compiles against: the module headers
# and the configuration the library was compiled with.
#
#   tarvio_add_juce_host(LV2 <0|1> IMAGE_LIBRARIES <targets>...)
#
# LV2: whether JUCE hosts LV2 too (the Windows build does not). IMAGE_LIBRARIES: the libpng and
# libjpeg JUCE reads images with (Debian's JUCE takes the system's).
function(tarvio_add_juce_host)
    cmake_parse_arguments(host "" "LV2" "IMAGE_LIBRARIES" ${ARGN})

    add_library(tarvio_juce_host STATIC)

    target_compile_definitions(tarvio_juce_host
        PUBLIC
            JUCE_PLUGINHOST_VST3=1
            JUCE_PLUGINHOST_LV2=${host_LV2}
            JUCE_PLUGINHOST_VST=0
            JUCE_PLUGINHOST_LADSPA=0
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_USE_FLAC=0
            JUCE_USE_OGGVORBIS=0
            JUCE_USE_MP3AUDIOFORMAT=0
            JUCE_JACK=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=1)

    target_link_libraries(tarvio_juce_host
        PRIVATE
            juce::juce_audio_processors
            juce::juce_audio_utils
            juce::juce_dsp
        PUBLIC
            ${host_IMAGE_LIBRARIES}
            juce::juce_recommended_config_flags)

    add_library(tarvio_juce_host_code INTERFACE)
    target_include_directories(tarvio_juce_host_code INTERFACE
        $<TARGET_PROPERTY:tarvio_juce_host,INCLUDE_DIRECTORIES>)
    target_compile_definitions(tarvio_juce_host_code INTERFACE
        $<TARGET_PROPERTY:tarvio_juce_host,COMPILE_DEFINITIONS>)
    target_link_libraries(tarvio_juce_host_code INTERFACE tarvio_juce_host)
endfunction()
