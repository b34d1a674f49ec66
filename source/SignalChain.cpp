/*
 * Stateless buffer steps: one takes a sanitised copy of the input, one silences channels that lack
 * an input, and one blends the wet buffer over the dry signal still held in the output buffer.
 */
#include "SignalChain.h"

namespace SignalChain
{
void makeWorkingCopy (const juce::AudioBuffer<float>& input,
                      juce::AudioBuffer<float>& wet,
                      int numChannels,
                      int numSamples)
{
    wet.setSize (numChannels, numSamples, false, false, true);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        wet.copyFrom (channel, 0, input, channel, 0, numSamples);

        // The copy of a cleared input is already zero, and getWritePointer would drop the cleared
        // flag of `wet`.
        if (input.hasBeenCleared())
            continue;

        auto* samples = wet.getWritePointer (channel);

        // x - x is 0 for every finite x and NaN for NaN and infinities; unlike a call to
        // std::isfinite, the comparison vectorises.
        for (int i = 0; i < numSamples; ++i)
            samples[i] = samples[i] - samples[i] == 0.0f ? samples[i] : 0.0f;
    }
}

void clearChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels, int numChannels)
{
    // With 1 input and 2 channels, only channel 1 is cleared; a negative input count starts at
    // channel 0.
    for (int channel = juce::jmax (0, numInputChannels); channel < numChannels; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, float mixFraction) noexcept
{
    const auto dryGain = 1.0f - mixFraction;
    // `wet` must hold at least this many samples.
    const auto numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);
        const auto* in = wet.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            out[i] = dryGain * out[i] + mixFraction * in[i];
    }
}
} // namespace SignalChain
