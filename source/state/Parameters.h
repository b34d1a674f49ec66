// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The parameter IDs: the one vocabulary shared by the layout, the processor, the editor and the saved state. */
namespace ParamIDs
{
inline constexpr auto roomSize = "roomSize";
inline constexpr auto damping = "damping";
inline constexpr auto width = "width";
inline constexpr auto mix = "mix";
inline constexpr auto predelay = "predelay";
} // namespace ParamIDs

/** The type of the parameter state tree, which is also the root element of the saved state. */
inline constexpr auto parameterStateType = "PARAMETERS";

/** Shows a 0..1 fraction as a whole percentage ("50" for 0.5); the maximum length is ignored. */
juce::String percentText (float value, int maximumStringLength);

/** Shows a value as a whole number ("20" for 20.0); the maximum length is ignored. */
juce::String wholeNumberText (float value, int maximumStringLength);

/** Reads a typed percentage ("50", " 50 % ") back as a 0..1 fraction, clamped to 0..1. */
float percentValue (const juce::String& text);
