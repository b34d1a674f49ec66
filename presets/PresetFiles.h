// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "state/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The factory presets in the file formats users meet them in: the application's saved state,
    an LV2 preset bundle and VST3 preset files. Every one of them holds the room size, the damping,
    the width and the pre-delay and no mix, so that a preset leaves the mix where the user has it.
*/
namespace PresetFiles
{
/** The URI of the LV2 plug-in the presets apply to. */
inline constexpr auto pluginUri = "urn:mavri:tarvio";

/** The saved state of a preset, as the processor's setStateInformation reads it. */
juce::MemoryBlock stateBlock (const FactoryPresets::Preset& preset);

/** The preset's name as a file name stem: lower case, words joined by hyphens ("large-hall"). */
juce::String slug (const FactoryPresets::Preset& preset);

/** The URI of a preset's LV2 description. */
juce::String lv2PresetUri (const FactoryPresets::Preset& preset);

/** The manifest of the LV2 preset bundle: every preset, its label and the file describing it. */
juce::String lv2Manifest (const std::vector<FactoryPresets::Preset>& presets);

/** The Turtle file of one LV2 preset: its state in the form the framework's LV2 wrapper reads
    back, the saved state as Base64 text under the plug-in's state key.
*/
juce::String lv2PresetTtl (const FactoryPresets::Preset& preset);

/** A VST3 preset file: the header, the processor component's state and the chunk list. */
juce::MemoryBlock vstPreset (const FactoryPresets::Preset& preset);

/** Writes every preset into `folder`: state/NAME.tarvio, lv2/Tarvio-presets.lv2/ and
    vst3/NAME.vstpreset, plus presets.tsv (name and values, one preset a line) for the checks.
    Returns an error message, or an empty string.
*/
juce::String writeAll (const juce::File& folder);
} // namespace PresetFiles
