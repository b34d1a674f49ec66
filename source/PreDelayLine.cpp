#include "PreDelayLine.h"

namespace PreDelayLine
{
int delayLength (float milliseconds, double sampleRate) noexcept
{
    return juce::roundToInt ((double) milliseconds * 0.001 * sampleRate);
}

void size (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate)
{
    const auto oneSecond = (int) sampleRate;

    if (ring.getNumChannels() < numChannels || ring.getNumSamples() < oneSecond)
    {
        ring.setSize (numChannels, oneSecond, false, false, true);
        ring.clear();
    }
}

void reserve (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate)
{
    const auto channels = ring.getNumChannels();
    const auto samples = ring.getNumSamples();
    const auto wantedChannels = juce::jmax (channels, numChannels);
    const auto wantedSamples = juce::jmax (samples, (int) sampleRate);

    if (wantedChannels == channels && wantedSamples == samples)
        return;

    // Pass through the largest size, then back: setSize keeps the larger allocation when asked
    // to avoid reallocating. The contents are not kept; callers zero the ring right after.
    ring.setSize (wantedChannels, wantedSamples, false, false, true);
    ring.setSize (channels, samples, false, false, true);
}

void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              int delaySamples,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept
{
    if (delaySamples <= 0)
        return;

    const auto length = ring.getNumSamples();
    const auto numSamples = block.getNumSamples();
    const auto start = writeCount;
    jassert (delaySamples < length && numChannels <= ring.getNumChannels());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* stored = ring.getWritePointer (channel);
        auto* samples = block.getWritePointer (channel);

        // Positions are kept in 64 bits: a block may carry the count past the limit.
        auto writePos = (int) ((juce::int64) start % length);
        auto readPos = (int) (((juce::int64) start - delaySamples) % length);

        if (readPos < 0)
            readPos += length;

        for (int i = 0; i < numSamples; ++i)
        {
            stored[writePos] = samples[i];
            samples[i] = (juce::int64) start + i < delaySamples ? 0.0f : stored[readPos];

            if (++writePos == length)
                writePos = 0;

            if (++readPos == length)
                readPos = 0;
        }
    }

    auto count = (juce::int64) start + numSamples;

    if (count >= writeCountLimit)
        count = count % length + length;

    writeCount = (int) count;
}
} // namespace PreDelayLine
