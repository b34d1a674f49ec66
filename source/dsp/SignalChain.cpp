// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/SignalChain.h"

#include <functional>

namespace SignalChain
{
// Prepares the buffers around the reverb and blends its result back. The input is copied into a
// wet buffer with faulty samples zeroed, channels without an input are filled, and the wet signal
// is then mixed into the dry one or a gain applied. Changes glide through a MixRamp: setTarget
// aims it, and the mix or gain step reads it and moves it on by one block. Each such call advances
// the ramp, so a ramp serves one step per block.
int changeFadeLength (double sampleRate) noexcept
{
    return juce::jmax (0, juce::roundToInt (changeFadeSeconds * sampleRate));
}

void makeWorkingCopy (const juce::AudioBuffer<float>& input,
                      juce::AudioBuffer<float>& wet,
                      int numChannels,
                      int numSamples)
{
    // The last argument keeps the memory when it suffices, and old samples may remain; the loop
    // below overwrites every channel in full.
    wet.setSize (numChannels, numSamples, false, false, true);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (input.hasBeenCleared())
        {
            wet.copyFrom (channel, 0, input, channel, 0, numSamples);
            continue;
        }

        const auto* source = input.getReadPointer (channel);
        auto* samples = wet.getWritePointer (channel);

        // Copied and checked in one pass. One comparison that is false for NaN as well; unlike a
        // call to std::isfinite, it vectorises.
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::abs (source[i]) <= largestInput ? source[i] : 0.0f;
    }
}

void fillChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels, int numChannels)
{
    // With one input and two channels, the loop starts at 1 and copies channel 0 there. A negative
    // input count starts at 0 and clears.
    for (int channel = juce::jmax (0, numInputChannels); channel < numChannels; ++channel)
    {
        if (numInputChannels == 1)
            buffer.copyFrom (channel, 0, buffer, 0, 0, buffer.getNumSamples());
        else
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
}

namespace
{
// out = (1 - mix) * out + mix * wet from sample `start` on, the fraction constant.
void mixFrom (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, int start, float mixFraction) noexcept
{
    const auto dryGain = 1.0f - mixFraction;
    const auto numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);
        const auto* in = wet.getReadPointer (channel);

        for (int i = start; i < numSamples; ++i)
            out[i] = dryGain * out[i] + mixFraction * in[i];
    }
}
} // namespace

void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, float mixFraction) noexcept
{
    mixFrom (buffer, wet, numChannels, 0, mixFraction);
}

namespace
{
// Needs a length above 0, which callers ensure by asking only while done is below length. From 0
// to 1 over 4 samples, k = 1 gives 0.25 and k = 4 exactly the target.
float rampValue (const MixRamp& ramp, int k) noexcept
{
    const auto gain = (float) k / (float) ramp.length;
    return (1.0f - gain) * ramp.start + gain * ramp.target;
}
} // namespace

float MixRamp::current() const noexcept
{
    return done < length ? rampValue (*this, done) : target;
}

bool MixRamp::isAt (float mixFraction) const noexcept
{
    // The target alone is not enough: while a ramp runs it already equals the new setting, though
    // the samples have not reached it.
    return done >= length && std::equal_to<float>() (target, mixFraction);
}

// An unchanged target leaves a running ramp alone, so calling this for each block does not restart
// it. Turning back to 0 halfway from 0 to 1 starts the new ramp at 0.5, without a jump.
void MixRamp::setTarget (float mixFraction, int rampLength) noexcept
{
    if (! settled || rampLength <= 0)
    {
        *this = { mixFraction, mixFraction, 0, 0, true };
        return;
    }

    // A new target, however small the change (std::equal_to: a plain != is flagged by -Wfloat-equal).
    if (! std::equal_to<float>() (mixFraction, target))
        *this = { current(), mixFraction, 0, rampLength, true };
}

void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, MixRamp& ramp) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    // With 80 of 100 ramp samples done, a block of 64 ramps over 20 and holds the target for 44.
    // Once the ramp has ended this is 0.
    const auto rampSamples = juce::jmin (numSamples, ramp.length - ramp.done);

    if (rampSamples > 0)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            const auto* in = wet.getReadPointer (channel);

            for (int i = 0; i < rampSamples; ++i)
            {
                const auto m = rampValue (ramp, ramp.done + i + 1);
                out[i] = (1.0f - m) * out[i] + m * in[i];
            }
        }

        // Advanced only after the channel loop, so that all channels get the same fraction at the
        // same sample.
        ramp.done += rampSamples;
    }

    // The rest of the block at the target, exactly as a fixed mix.
    mixFrom (buffer, wet, numChannels, juce::jmax (0, rampSamples), ramp.target);
}

void applyGain (juce::AudioBuffer<float>& buffer, int numChannels, MixRamp& ramp) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto rampSamples = juce::jmin (numSamples, ramp.length - ramp.done);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < juce::jmax (0, rampSamples); ++i)
            samples[i] *= rampValue (ramp, ramp.done + i + 1);

        // Starts where the ramp stopped; when the ramp fills the block, the count is 0.
        juce::FloatVectorOperations::multiply (samples + juce::jmax (0, rampSamples), ramp.target, numSamples - juce::jmax (0, rampSamples));
    }

    ramp.done += juce::jmax (0, rampSamples);
}
} // namespace SignalChain
