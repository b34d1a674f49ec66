#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The steps of the signal chain around the reverb, each driven by buffers alone. */
namespace SignalChain
{
/** Sets `wet` to `numChannels` channels of `numSamples` and fills it from the first channels of
    `input` (zeros for a buffer flagged as cleared). Non-finite samples become 0, so that one NaN
    or Inf cannot latch the reverb's feedback. Keeps `wet`'s memory when it is large enough.
*/
void makeWorkingCopy (const juce::AudioBuffer<float>& input,
                      juce::AudioBuffer<float>& wet,
                      int numChannels,
                      int numSamples);

/** Zeroes the processed channels that have no input channel behind them. */
void clearChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels, int numChannels);

/** out = (1 - mix) * out + mix * wet over the first `numChannels` channels, in single precision. */
void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, float mixFraction) noexcept;
} // namespace SignalChain
