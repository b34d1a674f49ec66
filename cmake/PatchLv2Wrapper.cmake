# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE 7.0.5's LV2 wrapper ignores a host's patch:Get, the message by which a host asks a plug-in
# for the values of all its properties (our parameters). This file builds the LV2 plug-in from a
# copy of the wrapper, made at configure time in the build folder, that answers it: on patch:Get
# every parameter is marked as changed, and the wrapper's own code sends a patch:Set for each at
# the end of the block. Marking is a store into the wrapper's lock-free flag cache, as a parameter
# change from the audio thread is. Nothing else in the wrapper changes.
#
# Each edit is made only where JUCE's text is exactly as expected; otherwise configuring stops with
# an error, so that a different JUCE can never build a half-edited wrapper.

set(tarvio_lv2_wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
set(tarvio_lv2_wrapper_folder "${CMAKE_BINARY_DIR}/lv2_wrapper")

file(READ "${tarvio_lv2_wrapper_source}" text)

# Replaces `anchor` (which must occur exactly once) by `replacement`.
function(tarvio_edit_lv2_wrapper anchor replacement)
    string(REPLACE "${anchor}" "" without "${text}")
    string(LENGTH "${text}" textLength)
    string(LENGTH "${without}" withoutLength)
    string(LENGTH "${anchor}" anchorLength)
    math(EXPR occurrences "(${textLength} - ${withoutLength}) / ${anchorLength}")

    if(NOT occurrences EQUAL 1)
        message(FATAL_ERROR "PatchLv2Wrapper: ${tarvio_lv2_wrapper_source} is not the JUCE 7.0.5 wrapper "
                            "this edit was written for (\"${anchor}\" found ${occurrences} times)")
    endif()

    string(REPLACE "${anchor}" "${replacement}" edited "${text}")
    set(text "${edited}" PARENT_SCOPE)
endfunction()

# 1. The parameter store learns to mark every parameter as changed.
tarvio_edit_lv2_wrapper(
"    template <typename Callback>
    void forEachChangedParameter (Callback&& callback)
"
"    // Added by Tarvio's build (cmake/PatchLv2Wrapper.cmake): every value is sent with the next block.
    void markAllChanged()
    {
        for (auto* param : legacyParameters)
            stateCache.setValueAndBits ((size_t) param->getParameterIndex(), param->getValue(), newClientValue);
    }

    template <typename Callback>
    void forEachChangedParameter (Callback&& callback)
")

# 2. A patch:Get among the input events marks them.
tarvio_edit_lv2_wrapper(
"            patchSetHelper.processPatchSet (event, Callback { *this });
"
"            patchSetHelper.processPatchSet (event, Callback { *this });

            // Added by Tarvio's build (cmake/PatchLv2Wrapper.cmake): answer patch:Get.
            if (event->body.type == mLV2_ATOM__Object || event->body.type == mLV2_ATOM__Blank)
                if (reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == mLV2_PATCH__Get)
                    parameters.markAllChanged();
")

# 3. The URIDs that takes.
tarvio_edit_lv2_wrapper(
"    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
"
"    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
    X (LV2_ATOM__Object)
    X (LV2_ATOM__Blank)
    X (LV2_PATCH__Get)
")

file(MAKE_DIRECTORY "${tarvio_lv2_wrapper_folder}/LV2")
file(WRITE "${tarvio_lv2_wrapper_folder}/LV2/juce_LV2_Client.cpp.new" "${text}")
file(COPY_FILE "${tarvio_lv2_wrapper_folder}/LV2/juce_LV2_Client.cpp.new"
               "${tarvio_lv2_wrapper_folder}/LV2/juce_LV2_Client.cpp" ONLY_IF_DIFFERENT)
file(REMOVE "${tarvio_lv2_wrapper_folder}/LV2/juce_LV2_Client.cpp.new")
configure_file("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
               "${tarvio_lv2_wrapper_folder}/juce_audio_plugin_client_LV2.cpp" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tarvio_lv2_wrapper_source}")

# The LV2 format target takes the wrapper from this interface library: point it at the copy.
get_target_property(tarvio_lv2_wrapper_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM tarvio_lv2_wrapper_sources REPLACE ".*/juce_audio_plugin_client_LV2\\.cpp$"
     "${tarvio_lv2_wrapper_folder}/juce_audio_plugin_client_LV2.cpp" OUTPUT_VARIABLE tarvio_lv2_patched_sources)

if(tarvio_lv2_patched_sources STREQUAL tarvio_lv2_wrapper_sources)
    message(FATAL_ERROR "PatchLv2Wrapper: juce_audio_plugin_client_LV2 does not list juce_audio_plugin_client_LV2.cpp")
endif()

set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${tarvio_lv2_patched_sources}")
