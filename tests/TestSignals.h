// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class TarvioAudioProcessor;

/** Small signal and processor helpers shared by the tests. */
namespace testing_helpers
{
/** A buffer of zeros with a 1 at `position` on every channel. */
juce::AudioBuffer<float> makeImpulse (int numChannels, int numSamples, int position);

/** Uniform noise in -0.5..0.5, different on every channel, repeatable from `seed`. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, juce::int64 seed);

/** A sine of `frequency` Hz at `sampleRate`, amplitude 0.5, on every channel. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate);

/** The reverb engine's parameters at the plug-in's defaults (room size 0.5, damping 0.4, width
    0.8), fully wet: what the effect gives its engine before it has been touched.
*/
juce::Reverb::Parameters defaultWetReverbParameters();

/** Sets a parameter to a plain value, the way a host does. */
void setParameter (TarvioAudioProcessor& processor, const char* id, float plainValue);

/** The parameter's current plain value. */
float parameterValue (TarvioAudioProcessor& processor, const char* id);

/** Runs `buffer` through the processor in place, in blocks of the given sizes (cycled). */
void processInBlocks (TarvioAudioProcessor& processor, juce::AudioBuffer<float>& buffer, const std::vector<int>& blockSizes);

/** Opens the processor's editor in a window on the desktop, as a host shows it. Null when there
    is no X display.
*/
std::unique_ptr<juce::AudioProcessorEditor> showEditor (TarvioAudioProcessor& processor);

/** Delivers the messages posted to this (the message) thread for about `milliseconds`.

    The framework's own loop for this, runDispatchLoopUntil, exists only where modal loops are
    permitted, and the plug-in's code is built as shipped, without them.
*/
void runMessageLoopFor (int milliseconds);

/** True when every sample is finite and not subnormal. */
bool allFiniteAndNormal (const juce::AudioBuffer<float>& buffer);

/** The largest second difference |y[n] - 2y[n-1] + y[n-2]| over every channel from sample `from`
    on: how sharply the output bends, which a click makes large. */
float largestSecondDifference (const juce::AudioBuffer<float>& buffer, int from);
} // namespace testing_helpers
