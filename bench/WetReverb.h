// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

/** Prepares a reverb (the framework's or the plug-in's engine, which share this interface) for
    stereo blocks of up to `blockSize` at `sampleRate`, at the plug-in's default room size, damping
    and width, fully wet as the plug-in runs it, and empties it.
*/
template <typename Reverb>
void setUpWetAtDefaults (Reverb& reverb, double sampleRate, int blockSize)
{
    reverb.prepare (juce::dsp::ProcessSpec { sampleRate, (juce::uint32) blockSize, 2 });

    typename Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.4f;
    parameters.width = 0.8f;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    reverb.setParameters (parameters);
    reverb.reset();
}
